#include "acciones/contenido/archivo_zip.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include "acciones/contenido/flujo_texto.h"
#include "acciones/contenido/lectores.h"
#include "util/texto.h"

namespace quendra {

namespace {

thread_local std::uint64_t ultimo_gasto = 0;

// Deflate's highest ratio: no sound part inflates to more than this many times its compressed size.
constexpr std::uint64_t kRazonMaxima = 1032;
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

// Why an archive is refused before the ZIP reader opens it, if it is. The reader reads the
// directory of every end record in its tail, so what they all cost is summed (thousands of end
// records naming one directory took an hour); past LIMITE_DIRECTORIO_ZIP the archive is refused.
// When more than one of them names a directory it reads whole, it reads every entry's local header
// besides, keeping their extra fields, which no bound of ours reaches (a 190 KB file took 2 GB and
// 40 s): such an archive is refused too. A program writes one end record; a stored archive inside
// the document (an embedded workbook) has one of its own, whose directory the reader does not find.
std::optional<std::string_view> rechazo_directorio(int fd, std::uint64_t tamano) {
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

}  // namespace

std::uint64_t bytes_descomprimidos_ultima_lectura() { return ultimo_gasto; }

std::expected<ArchivoZip, std::string> ArchivoZip::abrir(const std::string& ruta, std::string_view prefijo,
                                                        std::stop_token parada) {
    ultimo_gasto = 0;
    const int fd = ::open(ruta.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
    struct stat st {};
    const std::uint64_t tamano = ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    if (const auto rechazo = rechazo_directorio(fd, tamano)) {
        ::close(fd);
        return std::unexpected(std::string(prefijo) + std::string(*rechazo));
    }
    int codigo = 0;
    zip_t* z = zip_fdopen(fd, ZIP_RDONLY, &codigo);
    if (z == nullptr) {
        ::close(fd);
        zip_error_t e;
        zip_error_init_with_code(&e, codigo);
        std::string texto = std::string(prefijo) + zip_error_strerror(&e);
        zip_error_fini(&e);
        return std::unexpected(std::move(texto));
    }
    return ArchivoZip(z, tamano, std::move(parada));
}

ArchivoZip::~ArchivoZip() {
    if (zip_) zip_discard(zip_);
}

ArchivoZip::ArchivoZip(ArchivoZip&& otro) noexcept
    : zip_(otro.zip_),
      tamano_archivo_(otro.tamano_archivo_),
      parada_(std::move(otro.parada_)),
      comprimidos_(otro.comprimidos_),
      leidas_(std::move(otro.leidas_)),
      bufer_(std::move(otro.bufer_)),
      reparado_(std::move(otro.reparado_)),
      texto_(std::move(otro.texto_)),
      crudos_(otro.crudos_) {
    otro.zip_ = nullptr;
}

std::vector<std::string> ArchivoZip::nombres() const {
    std::vector<std::string> r;
    const zip_int64_t n = zip_get_num_entries(zip_, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        const char* nombre = zip_get_name(zip_, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (nombre != nullptr) r.emplace_back(nombre);
    }
    return r;
}

std::optional<std::pair<zip_file_t*, std::uint64_t>> ArchivoZip::abrir_parte(std::string_view nombre,
                                                                            std::uint64_t limite) {
    if (detenido()) return std::nullopt;
    const std::string n(nombre);
    const zip_int64_t indice = zip_name_locate(zip_, n.c_str(), ZIP_FL_ENC_RAW);
    if (indice < 0) return std::nullopt;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip_, static_cast<zip_uint64_t>(indice), 0, &st) != 0) return std::nullopt;
    // An entry whose compressed size is not given is charged the whole archive.
    const std::uint64_t comprimido = (st.valid & ZIP_STAT_COMP_SIZE) != 0 ? st.comp_size : tamano_archivo_;
    const auto i = static_cast<std::size_t>(indice);
    // Told in constant time: a document of many parts reads each once, in time linear overall.
    if (leidas_.empty()) leidas_.resize(static_cast<std::size_t>(std::max<zip_int64_t>(zip_get_num_entries(zip_, 0), 0)));
    if (i >= leidas_.size()) return std::nullopt;
    if (!leidas_[i]) {
        if (comprimido > tamano_archivo_ - std::min(comprimidos_, tamano_archivo_)) return std::nullopt;
        comprimidos_ += comprimido;
        leidas_[i] = true;
    }
    zip_file_t* f = zip_fopen_index(zip_, static_cast<zip_uint64_t>(indice), 0);
    if (f == nullptr) return std::nullopt;
    return std::pair{f, std::min(limite, kRazonMaxima * std::max<std::uint64_t>(comprimido, 1))};
}

void ArchivoZip::reservar_declarado(std::string_view nombre, std::uint64_t tope, std::uint64_t holgura, std::string& bufer) const {
    const std::string n(nombre);
    const zip_int64_t indice = zip_name_locate(zip_, n.c_str(), ZIP_FL_ENC_RAW);
    zip_stat_t st;
    zip_stat_init(&st);
    if (indice < 0 || zip_stat_index(zip_, static_cast<zip_uint64_t>(indice), 0, &st) != 0) return;
    if ((st.valid & ZIP_STAT_SIZE) == 0 || (st.valid & ZIP_STAT_COMP_SIZE) == 0) return;
    // Within what its compressed bytes can give: a size that lies costs address space, never memory.
    // One piece more: the read that finds the end asks for room too.
    const std::uint64_t declarado = std::min(st.size, kRazonMaxima * std::max<std::uint64_t>(st.comp_size, 1));
    bufer.reserve(static_cast<std::size_t>(std::min(declarado + holgura, tope) + kTrozo));
}

std::optional<std::string_view> ArchivoZip::leer(std::string_view nombre, std::uint64_t limite) {
    const auto abierta = abrir_parte(nombre, limite);
    if (!abierta) return std::nullopt;
    const auto [f, tope] = *abierta;
    // Grown as bytes arrive, never sized from what the archive declares (room aside).
    std::string& datos = bufer_;
    datos.clear();
    reservar_declarado(nombre, tope, 0, datos);
    bool bien = true;
    while (datos.size() < tope) {
        if (detenido()) {
            bien = false;
            break;
        }
        const std::size_t pedir = static_cast<std::size_t>(std::min<std::uint64_t>(kTrozo, tope - datos.size()));
        zip_int64_t leidos = 0;
        const std::size_t antes = datos.size();
        datos.resize_and_overwrite(antes + pedir, [&](char* p, std::size_t) {
            leidos = zip_fread(f, p + antes, pedir);
            return antes + static_cast<std::size_t>(std::max<zip_int64_t>(leidos, 0));
        });
        if (leidos < 0) {
            bien = false;
            break;
        }
        if (leidos == 0) break;
    }
    zip_fclose(f);
    ultimo_gasto += datos.size();
    if (!bien) return std::nullopt;
    return std::string_view(datos);
}

bool ArchivoZip::leer_en_trozos(std::string_view nombre, std::uint64_t limite,
                                const std::function<bool(std::string_view)>& tomar) {
    const auto abierta = abrir_parte(nombre, limite);
    if (!abierta) return false;
    const auto [f, tope] = *abierta;
    bufer_.resize(kTrozo);
    std::uint64_t total = 0;
    bool bien = true;
    while (total < tope) {
        const std::size_t pedir = static_cast<std::size_t>(std::min<std::uint64_t>(kTrozo, tope - total));
        const zip_int64_t leidos = zip_fread(f, bufer_.data(), pedir);
        if (leidos < 0 || detenido()) {
            bien = false;
            break;
        }
        if (leidos == 0) break;
        total += static_cast<std::uint64_t>(leidos);
        if (!tomar(std::string_view(bufer_.data(), static_cast<std::size_t>(leidos)))) break;
    }
    zip_fclose(f);
    ultimo_gasto += total;
    return bien;
}

std::optional<std::string_view> ArchivoZip::leer_texto(std::string_view nombre, std::uint64_t limite) {
    // Repaired a piece at a time as it inflates, and never past the limit: a part of bytes that are
    // no UTF-8 (three bytes each once replaced) is never held beside its repair.
    // Replacements may add up to kHolgura beyond the part's own bytes: far more than a careless file
    // needs, and all that a hostile one gets.
    constexpr std::uint64_t kHolgura = LIMITE_ACUMULADO;
    texto_.clear();
    reservar_declarado(nombre, limite, kHolgura, texto_);
    const bool leida = leer_texto_en_trozos(nombre, limite, [&](std::string_view pieza) {
        const std::uint64_t tope = std::min(limite, crudos_ + kHolgura);
        texto_ += cortar_en_caracter(pieza, static_cast<std::size_t>(tope - std::min<std::uint64_t>(tope, texto_.size())));
        return texto_.size() < limite;
    });
    if (!leida) return std::nullopt;
    return std::string_view(texto_);
}

bool ArchivoZip::leer_texto_en_trozos(std::string_view nombre, std::uint64_t limite,
                                      const std::function<bool(std::string_view)>& tomar) {
    const auto abierta = abrir_parte(nombre, limite);
    if (!abierta) return false;
    const auto [f, tope] = *abierta;
    // A character cut by the end of a piece waits at the start of the buffer for the next one.
    bufer_.resize(kTrozo + 4);
    std::size_t guardados = 0;
    std::uint64_t total = 0;
    bool bien = true;
    bool seguir = true;
    for (;;) {
        const std::size_t pedir = static_cast<std::size_t>(std::min<std::uint64_t>(kTrozo, tope - total));
        const zip_int64_t leidos = pedir == 0 ? 0 : zip_fread(f, bufer_.data() + guardados, pedir);
        if (leidos < 0 || detenido()) {
            bien = false;
            break;
        }
        total += static_cast<std::uint64_t>(leidos);
        const bool fin = leidos == 0;
        const std::string_view datos(bufer_.data(), guardados + static_cast<std::size_t>(leidos));
        const std::size_t entero = fin ? datos.size() : fin_de_caracteres(datos);
        const std::string_view pieza = datos.substr(0, entero);
        if (seguir && !pieza.empty()) {
            crudos_ = total;
            seguir = es_utf8_valido(pieza) ? tomar(pieza) : tomar(reparado_ = utf8_reparado(pieza));
        }
        if (fin || !seguir) break;
        guardados = datos.size() - entero;
        std::memmove(bufer_.data(), bufer_.data() + entero, guardados);
    }
    zip_fclose(f);
    ultimo_gasto += total;
    return bien;
}

std::vector<std::string> ArchivoZip::partes_con_prefijo(std::string_view prefijo) const {
    std::vector<std::pair<ClaveNumerica, std::string>> partes;
    for (auto& n : nombres()) {
        if (n.starts_with(prefijo) && n.ends_with(".xml") && n.find("/_rels/") == std::string::npos) {
            partes.emplace_back(clave_numerica(n), std::move(n));
        }
    }
    std::stable_sort(partes.begin(), partes.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // A repeated name finds the same entry each time: it is read once.
    partes.erase(std::unique(partes.begin(), partes.end(), [](const auto& a, const auto& b) { return a.second == b.second; }),
                 partes.end());
    std::vector<std::string> r;
    r.reserve(partes.size());
    for (auto& p : partes) r.push_back(std::move(p.second));
    return r;
}

}  // namespace quendra
