#include "acciones/zip/zip_seguro.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zip.h>

namespace quendra {

namespace {

// The window a walk of the directory reads through.
constexpr std::size_t kTrozo = std::size_t{1} << 20;

std::uint64_t le(const unsigned char* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

bool leer_en(int fd, std::uint64_t pos, std::size_t n, unsigned char* destino) {
    std::size_t hecho = 0;
    while (hecho < n) {
        const ssize_t r = ::pread(fd, destino + hecho, n - hecho, static_cast<off_t>(pos + hecho));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        hecho += static_cast<std::size_t>(r);
    }
    return true;
}

// The bytes of a file read on through a window of its own, so a walk of many small records makes
// few system calls.
class LectorVentana final {
public:
    LectorVentana(int fd, std::uint64_t tamano) : fd_(fd), tamano_(tamano) {}
    // The `n` bytes at `pos` (n at most kTrozo), or none where the file ends first.
    const unsigned char* en(std::uint64_t pos, std::size_t n) {
        if (pos > tamano_ || tamano_ - pos < n) return nullptr;
        if (pos < inicio_ || pos + n > inicio_ + bytes_.size()) {
            bytes_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kTrozo, tamano_ - pos)));
            if (!leer_en(fd_, pos, bytes_.size(), bytes_.data())) return nullptr;
            inicio_ = pos;
        }
        return bytes_.data() + (pos - inicio_);
    }

private:
    int fd_;
    std::uint64_t tamano_;
    std::uint64_t inicio_ = 0;
    std::vector<unsigned char> bytes_;
};

// What the ZIP reader keeps of each extra field of an entry besides its bytes: a record of its
// own, so a directory of empty four-byte fields takes many times its size.
constexpr std::uint64_t kCosteCampo = 64;

// One end record the ZIP reader may take: the directory it names.
struct FinDirectorio {
    std::uint64_t entradas = 0;  // charged: the largest count any of its records declares
    std::uint64_t inicio = 0;
    std::uint64_t bytes = 0;
    std::uint64_t leidas = 0;  // the count the reader takes (the ZIP64 record's, when there is one)
};

// The end records in the archive's tail that the ZIP reader would try, each with the directory it
// names: every one whose directory ends before it, and every one that names a ZIP64 record (taken
// as it stands). A count is charged as declared, as the reader makes room for it.
std::vector<FinDirectorio> finales_directorio(int fd, std::uint64_t tamano) {
    constexpr std::size_t kFin = 22;
    constexpr std::size_t kLocalizador = 20;
    constexpr std::size_t kFin64 = 56;
    const std::size_t cola = static_cast<std::size_t>(std::min<std::uint64_t>(tamano, 65535 + kFin + kLocalizador));
    const std::uint64_t base = tamano - cola;
    std::string bytes(cola, '\0');
    auto* b = reinterpret_cast<unsigned char*>(bytes.data());
    std::vector<FinDirectorio> r;
    if (!leer_en(fd, base, cola, b)) return r;  // the reader reports what it finds
    for (std::size_t i = 0; i + kFin <= cola; ++i) {
        if (b[i] != 'P' || b[i + 1] != 'K' || b[i + 2] != 5 || b[i + 3] != 6) continue;
        // The counts of this disk and of all, whichever the reader takes.
        const std::uint64_t entradas = std::max(le(b + i + 8, 2), le(b + i + 10, 2));
        FinDirectorio f{entradas, le(b + i + 16, 4), le(b + i + 12, 4), le(b + i + 10, 2)};
        const unsigned char* loc = i >= kLocalizador ? b + i - kLocalizador : nullptr;
        if (loc != nullptr && loc[0] == 'P' && loc[1] == 'K' && loc[2] == 6 && loc[3] == 7) {
            const std::uint64_t pos = le(loc + 8, 8);
            unsigned char fin64[kFin64];
            if (pos <= tamano && tamano - pos >= kFin64 && leer_en(fd, pos, kFin64, fin64) && fin64[0] == 'P' &&
                fin64[1] == 'K' && fin64[2] == 6 && fin64[3] == 6) {
                f = {std::max({f.entradas, le(fin64 + 24, 8), le(fin64 + 32, 8)}), le(fin64 + 48, 8), le(fin64 + 40, 8),
                     le(fin64 + 32, 8)};
            }
        } else if (f.inicio + f.bytes > base + i) {
            continue;  // a directory that runs past its own end record: the reader passes it by
        }
        r.push_back(f);
    }
    return r;
}

// What the ZIP reader does with one end record's directory: what it keeps (COSTE_ENTRADA_ZIP per
// entry declared, the bytes of each entry it reads, and kCosteCampo and its bytes per extra field),
// and whether it reads the directory whole (every entry where the one before ends, each with its
// signature; it reads no further than the first that is not). The walk stops once past `tope`.
struct RecorridoDirectorio {
    std::uint64_t coste = 0;
    bool entero = false;
};

RecorridoDirectorio recorrer_directorio(int fd, std::uint64_t tamano, const FinDirectorio& f, std::uint64_t tope) {
    constexpr std::size_t kCabecera = 46;
    if (f.entradas > (tope + 1) / COSTE_ENTRADA_ZIP) return {tope + 1, false};
    RecorridoDirectorio r{f.entradas * COSTE_ENTRADA_ZIP, false};
    LectorVentana lector(fd, tamano);
    std::uint64_t pos = f.inicio;
    std::uint64_t k = 0;
    for (; k < f.leidas && r.coste <= tope; ++k) {
        const unsigned char* c = lector.en(pos, kCabecera);
        if (c == nullptr || c[0] != 'P' || c[1] != 'K' || c[2] != 1 || c[3] != 2) break;
        const std::uint64_t nombre = le(c + 28, 2);
        const std::uint64_t campos = le(c + 30, 2);
        const std::uint64_t comentario = le(c + 32, 2);
        const std::uint64_t fin_campos = pos + kCabecera + nombre + campos;
        r.coste += kCabecera + nombre + campos + comentario;
        for (std::uint64_t q = pos + kCabecera + nombre; q + 4 <= fin_campos && r.coste <= tope;) {
            const unsigned char* h = lector.en(q, 4);
            if (h == nullptr) break;
            const std::uint64_t largo = le(h + 2, 2);
            r.coste += kCosteCampo + largo;
            q += 4 + largo;
        }
        pos = fin_campos + comentario;
    }
    r.entero = k == f.leidas && pos <= tamano;
    return r;
}

}  // namespace

// Why an archive is refused before the ZIP reader opens it, if it is. The reader reads the
// directory of every end record in its tail, so what they all cost is summed (thousands of end
// records naming one directory took an hour); past LIMITE_DIRECTORIO_ZIP the archive is refused.
// When more than one of them names a directory it reads whole, it reads every entry's local header
// besides, keeping their extra fields, which no bound of ours reaches (a 190 KB file took 2 GB and
// 40 s): such an archive is refused too. A program writes one end record; a stored archive inside
// a document (an embedded workbook) has one of its own, whose directory the reader does not find.
std::optional<std::string_view> rechazo_directorio_zip(int fd, std::uint64_t tamano) {
    std::uint64_t total = 0;
    int enteros = 0;
    for (const auto& f : finales_directorio(fd, tamano)) {
        const auto r = recorrer_directorio(fd, tamano, f, LIMITE_DIRECTORIO_ZIP - total);
        total += r.coste;
        if (total > LIMITE_DIRECTORIO_ZIP) return kDemasiadasEntradas;
        if (r.entero) ++enteros;
    }
    if (enteros > 1) return kVariosDirectorios;
    return std::nullopt;
}

std::expected<ZipAbierto, FalloZip> abrir_zip_lectura(const std::filesystem::path& ruta, int banderas) {
    const int fd = ::open(ruta.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(FalloZip{true, std::strerror(errno)});
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        FalloZip f{true, std::strerror(errno)};
        ::close(fd);
        return std::unexpected(std::move(f));
    }
    const auto tamano = static_cast<std::uint64_t>(st.st_size);
    if (const auto rechazo = rechazo_directorio_zip(fd, tamano)) {
        ::close(fd);
        return std::unexpected(FalloZip{false, std::string(*rechazo)});
    }
    int codigo = 0;
    zip_t* z = zip_fdopen(fd, ZIP_RDONLY | (banderas & ZIP_CHECKCONS), &codigo);
    if (z == nullptr) {
        ::close(fd);
        zip_error_t e;
        zip_error_init_with_code(&e, codigo);
        FalloZip f{false, zip_error_strerror(&e)};
        zip_error_fini(&e);
        return std::unexpected(std::move(f));
    }
    return ZipAbierto{z, tamano};
}

}  // namespace quendra
