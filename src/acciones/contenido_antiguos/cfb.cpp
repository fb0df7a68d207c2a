// Compound files, read from the published description of the format: a 512-byte header, sectors of
// 512 or 4096 bytes chained by the FAT (whose own sectors the DIFAT lists), a directory of 128-byte
// entries whose root children form a red-black tree, and small streams packed in 64-byte mini
// sectors inside the root's mini stream.
//
// Damage is met by ending the chain at hand: every chain stops at its end mark, at a sector number
// that is not a sector of the file, or at the first sector it visits twice. What was gathered
// before is kept, so a damaged file still gives what it holds and never a hang. A last sector cut
// short by the end of the file is read as far as it goes.

#include "acciones/contenido_antiguos/cfb.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <mutex>
#include <variant>
#include <vector>

#include "acciones/contenido/extraccion.h"
#include "acciones/contenido/lectores.h"
#include "acciones/contenido_antiguos/binario.h"
#include "util/texto.h"

namespace quendra {

namespace {

constexpr std::array<unsigned char, 8> kFirma = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr std::uint64_t kCorteMini = 4096;
constexpr std::uint64_t kSectorMini = 64;
constexpr std::size_t kEntrada = 128;
constexpr std::uint32_t kSinEntrada = 0xFFFFFFFF;

// Where the bytes come from: a file read on demand (only the streams asked for are ever held), or
// bytes already in memory.
struct Fichero {
    std::ifstream entrada;
    std::mutex cerrojo;
};

struct Entrada {
    std::u16string nombre;
    std::uint8_t tipo = 0;  // 1 storage, 2 stream, 5 root
    std::uint32_t izquierda = kSinEntrada;
    std::uint32_t derecha = kSinEntrada;
    std::uint32_t hijo = kSinEntrada;
    std::uint32_t inicio = 0;
    std::uint64_t tamano = 0;
};

}  // namespace

struct DatosCfb {
    std::variant<std::string, std::unique_ptr<Fichero>> origen;
    std::uint64_t tamano_fichero = 0;
    std::uint64_t desplazamiento_sector = 9;  // sector shift
    std::uint64_t sectores = 0;               // sectors the file holds, a cut-short last one included
    std::vector<std::uint32_t> fat;
    std::vector<std::uint32_t> fat_mini;
    std::vector<Entrada> entradas;
    std::vector<std::uint32_t> sectores_mini;  // the root's chain: where the mini stream lives
    std::uint64_t tamano_mini = 0;
    std::stop_token parada;

    std::uint64_t tamano_sector() const { return std::uint64_t{1} << desplazamiento_sector; }

    // Up to `n` bytes at `pos` into `destino`; how many there were.
    std::size_t leer(std::uint64_t pos, std::size_t n, char* destino) const {
        if (pos >= tamano_fichero || parada.stop_requested()) return 0;
        n = static_cast<std::size_t>(std::min<std::uint64_t>(n, tamano_fichero - pos));
        if (const auto* b = std::get_if<std::string>(&origen)) {
            std::memcpy(destino, b->data() + pos, n);
            return n;
        }
        auto& f = *std::get<std::unique_ptr<Fichero>>(origen);
        const std::scoped_lock guarda(f.cerrojo);
        f.entrada.clear();
        f.entrada.seekg(static_cast<std::streamoff>(pos));
        f.entrada.read(destino, static_cast<std::streamsize>(n));
        return static_cast<std::size_t>(std::max<std::streamsize>(f.entrada.gcount(), 0));
    }

    // The sector's bytes, shorter when the file ends inside it.
    std::string sector(std::uint32_t s) const {
        std::string r(tamano_sector(), '\0');
        r.resize(leer((std::uint64_t{s} + 1) << desplazamiento_sector, r.size(), r.data()));
        return r;
    }

    // The chain of sectors the FAT links from `inicio`, at most `maximo` long.
    std::vector<std::uint32_t> cadena_fat(std::uint32_t inicio, std::uint64_t maximo) const {
        std::vector<std::uint32_t> r;
        std::vector<bool> visto(static_cast<std::size_t>(sectores), false);
        for (std::uint32_t s = inicio; s < sectores && !visto[s] && r.size() < maximo;
             s = s < fat.size() ? fat[s] : kSinEntrada) {
            visto[s] = true;
            r.push_back(s);
        }
        return r;
    }

    // The bytes of the chain's sectors, at most `tamano`; runs of neighbouring sectors in one read.
    std::string leer_sectores(const std::vector<std::uint32_t>& lista, std::uint64_t tamano) const {
        std::string r;
        r.resize(static_cast<std::size_t>(std::min<std::uint64_t>(tamano, lista.size() * tamano_sector())));
        std::size_t hecho = 0;
        for (std::size_t i = 0; i < lista.size() && hecho < r.size();) {
            std::size_t j = i + 1;
            while (j < lista.size() && lista[j] == lista[j - 1] + 1) ++j;
            const std::size_t quiero = std::min<std::size_t>(r.size() - hecho, (j - i) * tamano_sector());
            const std::size_t leido = leer((std::uint64_t{lista[i]} + 1) << desplazamiento_sector, quiero, r.data() + hecho);
            hecho += leido;
            if (leido < quiero) break;  // the file ends here
            i = j;
        }
        r.resize(hecho);
        return r;
    }
};

namespace {

// Simple upper case, as the format compares names.
std::u16string mayusculas_nombre(const std::u16string& nombre) {
    icu::UnicodeString u(reinterpret_cast<const UChar*>(nombre.data()), static_cast<int32_t>(nombre.size()));
    icu::UnicodeString r;
    for (int32_t i = 0; i < u.length();) {
        const UChar32 c = u.char32At(i);
        r.append(static_cast<UChar32>(u_toupper(c)));
        i += U16_LENGTH(c);
    }
    return std::u16string(reinterpret_cast<const char16_t*>(r.getBuffer()), static_cast<std::size_t>(r.length()));
}

Entrada leer_entrada(std::string_view b, bool version_3) {
    Entrada e;
    const std::uint16_t largo = le_u16(b, 64);
    // The length counts the closing null; anything beyond the 32 units the field holds is damage.
    if (largo >= 2 && largo <= 64) {
        for (std::size_t i = 0; i + 1 < largo / 2u; ++i) e.nombre.push_back(static_cast<char16_t>(le_u16(b, 2 * i)));
    }
    e.tipo = static_cast<std::uint8_t>(b[66]);
    e.izquierda = le_u32(b, 68);
    e.derecha = le_u32(b, 72);
    e.hijo = le_u32(b, 76);
    e.inicio = le_u32(b, 116);
    e.tamano = le_u32(b, 120);
    // Old writers left garbage in the high half of the size of small-sector files.
    if (!version_3) e.tamano |= std::uint64_t{le_u32(b, 124)} << 32;
    return e;
}

// What one directory entry keeps in memory.
std::size_t memoria_entrada(const Entrada& e) {
    static const std::size_t en_linea = std::u16string().capacity();
    return sizeof(Entrada) + (e.nombre.capacity() > en_linea ? 2 * (e.nombre.capacity() + 1) + 16 : 0);
}

// The directory's entries along its chain, read a stretch at a time. What they keep is charged
// against the extraction's bound (LIMITE_ACUMULADO): a directory as long as the file would take
// several times the file's size, and no document has a fraction of that many entries. Entries past
// the bound are not read; a link to one leads nowhere.
void leer_directorio(DatosCfb& d, const std::vector<std::uint32_t>& cadena, bool version_3) {
    constexpr std::size_t kSectoresPorLectura = 256;
    const std::uint64_t ts = d.tamano_sector();
    std::size_t memoria = 0;
    for (std::size_t i = 0; i < cadena.size() && memoria <= LIMITE_ACUMULADO; i += kSectoresPorLectura) {
        const std::vector<std::uint32_t> tramo(cadena.begin() + static_cast<std::ptrdiff_t>(i),
                                               cadena.begin() + static_cast<std::ptrdiff_t>(std::min(cadena.size(), i + kSectoresPorLectura)));
        const std::string bytes = d.leer_sectores(tramo, tramo.size() * ts);
        for (std::size_t p = 0; p + kEntrada <= bytes.size() && memoria <= LIMITE_ACUMULADO; p += kEntrada) {
            d.entradas.push_back(leer_entrada(std::string_view(bytes).substr(p, kEntrada), version_3));
            memoria += memoria_entrada(d.entradas.back());
        }
        if (bytes.size() < tramo.size() * ts) break;  // the file ends here
    }
}

std::expected<ArchivoCfb, std::string> abrir(std::shared_ptr<DatosCfb> d) {
    std::string cabecera(512, '\0');
    if (d->leer(0, cabecera.size(), cabecera.data()) < cabecera.size()) {
        return std::unexpected(d->tamano_fichero >= kFirma.size() &&
                                       std::memcmp(cabecera.data(), kFirma.data(), kFirma.size()) == 0
                                   ? "cabecera incompleta"
                                   : "no es un fichero compuesto");
    }
    if (std::memcmp(cabecera.data(), kFirma.data(), kFirma.size()) != 0) return std::unexpected("no es un fichero compuesto");
    const std::uint16_t desplazamiento = le_u16(cabecera, 30);
    if ((desplazamiento != 9 && desplazamiento != 12) || le_u16(cabecera, 32) != 6) {
        return std::unexpected("tamano de sector no admitido");
    }
    d->desplazamiento_sector = desplazamiento;
    const std::uint64_t ts = d->tamano_sector();
    d->sectores = d->tamano_fichero <= ts ? 0 : (d->tamano_fichero - ts + ts - 1) / ts;
    const std::uint64_t por_sector = ts / 4;

    // The FAT's sectors: 109 in the header, then the DIFAT chain, whose last entry links onwards.
    // Each real sector may be listed once: a list that repeats one is damage, refused, since it
    // would make the table as large as the file many times over.
    std::vector<std::uint32_t> sectores_fat;
    std::vector<bool> listado(static_cast<std::size_t>(d->sectores), false);
    const auto listar = [&](std::uint32_t s) {
        if (s < d->sectores) {
            if (listado[s]) return false;
            listado[s] = true;
        }
        sectores_fat.push_back(s);
        return true;
    };
    const std::uint64_t num_fat = std::min<std::uint64_t>(le_u32(cabecera, 44), d->sectores);
    for (std::size_t i = 0; i < 109 && sectores_fat.size() < num_fat; ++i) {
        if (!listar(le_u32(cabecera, 76 + 4 * i))) return std::unexpected(std::string(kFatRepetida));
    }
    if (sectores_fat.size() < num_fat) {
        std::vector<bool> visto(static_cast<std::size_t>(d->sectores), false);
        for (std::uint32_t s = le_u32(cabecera, 68); s < d->sectores && !visto[s] && sectores_fat.size() < num_fat;) {
            visto[s] = true;
            const std::string b = d->sector(s);
            if (b.size() < ts) break;
            for (std::uint64_t i = 0; i + 1 < por_sector && sectores_fat.size() < num_fat; ++i) {
                if (!listar(le_u32(b, 4 * i))) return std::unexpected(std::string(kFatRepetida));
            }
            s = le_u32(b, ts - 4);
        }
    }
    // Only the file's own sectors have entries worth keeping: a chain ends at any other.
    d->fat.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(sectores_fat.size() * por_sector, d->sectores)));
    for (const std::uint32_t s : sectores_fat) {
        if (d->fat.size() >= d->sectores) break;
        // A FAT sector that is not in the file leaves its entries free, which ends any chain there.
        std::string b = d->sector(s);
        b.resize(static_cast<std::size_t>(ts), '\xFF');
        for (std::uint64_t i = 0; i < por_sector && d->fat.size() < d->sectores; ++i) d->fat.push_back(le_u32(b, 4 * i));
    }

    leer_directorio(*d, d->cadena_fat(le_u32(cabecera, 48), d->sectores), desplazamiento == 9);
    if (d->entradas.empty()) return std::unexpected("directorio ilegible");
    if (d->entradas[0].tipo != 5) return std::unexpected("falta la entrada raiz");

    const Entrada& raiz = d->entradas[0];
    d->sectores_mini = d->cadena_fat(raiz.inicio, (std::min(raiz.tamano, LIMITE_DOCUMENTO) + ts - 1) / ts);
    d->tamano_mini = std::min<std::uint64_t>(raiz.tamano, d->sectores_mini.size() * ts);

    // The mini FAT has an entry for each mini sector of the mini stream, and no more are kept.
    const std::uint64_t entradas_mini = (d->tamano_mini + kSectorMini - 1) / kSectorMini;
    const auto mini_fat = d->cadena_fat(le_u32(cabecera, 60), (4 * entradas_mini + ts - 1) / ts);
    const std::string bytes_mini_fat = d->leer_sectores(mini_fat, 4 * entradas_mini);
    for (std::size_t p = 0; p + 4 <= bytes_mini_fat.size(); p += 4) d->fat_mini.push_back(le_u32(bytes_mini_fat, p));
    return ArchivoCfb{std::move(d)};
}

// The stream entry named `nombre` among the root's children: the red-black tree walked in order,
// each entry at most once, whatever its links say.
const Entrada* buscar(const DatosCfb& d, std::string_view nombre) {
    const std::u16string buscado = mayusculas_nombre(utf16_de_utf8(nombre));
    std::vector<bool> visto(d.entradas.size(), false);
    std::vector<std::uint32_t> pila;
    std::uint32_t actual = d.entradas[0].hijo;
    const auto valido = [&](std::uint32_t i) { return i < d.entradas.size() && !visto[i]; };
    while (valido(actual) || !pila.empty()) {
        while (valido(actual)) {
            visto[actual] = true;
            pila.push_back(actual);
            actual = d.entradas[actual].izquierda;
        }
        const Entrada& e = d.entradas[pila.back()];
        pila.pop_back();
        if (e.tipo == 2 && e.nombre.size() == buscado.size() && mayusculas_nombre(e.nombre) == buscado) return &e;
        actual = e.derecha;
    }
    return nullptr;
}

// Appends the stream's next `n` bytes, found at `pos` in the file, to its runs.
void anadir_tramo(FlujoCfb& f, std::uint64_t pos, std::uint64_t n) {
    if (n == 0) return;
    if (!f.tramos.empty() && f.tramos.back().en_fichero + f.tramos.back().bytes == pos) {
        f.tramos.back().bytes += n;
    } else {
        f.tramos.push_back({f.tamano, pos, n});
    }
    f.tamano += n;
}

// Where a small stream's bytes lie: its mini sectors inside the root's mini stream. The walk ends
// at the chain's end, a repeat, or where the mini stream or the file does.
void tramos_mini(const DatosCfb& d, const Entrada& e, std::uint64_t tamano, FlujoCfb& f) {
    std::vector<bool> visto(d.fat_mini.size(), false);
    const std::uint64_t ts = d.tamano_sector();
    for (std::uint32_t s = e.inicio; s < d.fat_mini.size() && !visto[s] && f.tamano < tamano; s = d.fat_mini[s]) {
        visto[s] = true;
        const std::uint64_t pos = std::uint64_t{s} * kSectorMini;
        if (pos >= d.tamano_mini) break;
        // A mini sector never straddles two sectors: both sizes are powers of two.
        const std::uint64_t indice = pos / ts;
        if (indice >= d.sectores_mini.size()) break;
        const std::uint64_t en_fichero = ((std::uint64_t{d.sectores_mini[indice]} + 1) << d.desplazamiento_sector) + pos % ts;
        const std::uint64_t n = std::min({kSectorMini, tamano - f.tamano, d.tamano_mini - pos});
        const std::uint64_t hay = en_fichero < d.tamano_fichero ? std::min(n, d.tamano_fichero - en_fichero) : 0;
        anadir_tramo(f, en_fichero, hay);
        if (hay < n) break;
    }
}

// Where a stream in sectors lies: its FAT chain, to its size or to where the file ends.
void tramos_sectores(const DatosCfb& d, const Entrada& e, std::uint64_t tamano, FlujoCfb& f) {
    const std::uint64_t ts = d.tamano_sector();
    for (const std::uint32_t s : d.cadena_fat(e.inicio, (tamano + ts - 1) / ts)) {
        const std::uint64_t pos = (std::uint64_t{s} + 1) << d.desplazamiento_sector;
        const std::uint64_t n = std::min(ts, tamano - f.tamano);
        const std::uint64_t hay = pos < d.tamano_fichero ? std::min(n, d.tamano_fichero - pos) : 0;
        anadir_tramo(f, pos, hay);
        if (hay < n) break;
    }
}

}  // namespace

std::expected<ArchivoCfb, std::string> abrir_cfb(const std::string& ruta, std::stop_token parada) {
    auto f = std::make_unique<Fichero>();
    f->entrada.open(ruta, std::ios::binary);
    if (!f->entrada) return std::unexpected("no se pudo abrir el fichero");
    f->entrada.seekg(0, std::ios::end);
    const auto fin = f->entrada.tellg();
    if (fin < 0) return std::unexpected("no se pudo leer el fichero");
    auto d = std::make_shared<DatosCfb>();
    d->tamano_fichero = static_cast<std::uint64_t>(fin);
    d->origen = std::move(f);
    d->parada = std::move(parada);
    return abrir(std::move(d));
}

std::expected<ArchivoCfb, std::string> abrir_cfb_de_bytes(std::string bytes) {
    auto d = std::make_shared<DatosCfb>();
    d->tamano_fichero = bytes.size();
    d->origen = std::move(bytes);
    return abrir(std::move(d));
}

std::optional<FlujoCfb> abrir_flujo_cfb(const ArchivoCfb& archivo, std::string_view nombre) {
    if (!archivo.datos) return std::nullopt;
    const DatosCfb& d = *archivo.datos;
    const Entrada* e = buscar(d, nombre);
    if (e == nullptr) return std::nullopt;
    FlujoCfb f;
    f.datos = archivo.datos;
    const std::uint64_t tamano = std::min(e->tamano, LIMITE_DOCUMENTO);
    if (e->tamano < kCorteMini) {
        tramos_mini(d, *e, tamano, f);
    } else {
        tramos_sectores(d, *e, tamano, f);
    }
    return f;
}

std::size_t FlujoCfb::leer(std::uint64_t desde, std::size_t n, char* destino) const {
    // The run that holds `desde`: the last one that starts at or before it.
    auto t = std::upper_bound(tramos.begin(), tramos.end(), desde,
                              [](std::uint64_t x, const Tramo& tramo) { return x < tramo.en_flujo; });
    if (t == tramos.begin()) return 0;
    std::size_t hecho = 0;
    for (--t; t != tramos.end() && hecho < n; ++t) {
        const std::uint64_t dentro = desde - t->en_flujo;
        if (dentro >= t->bytes) break;
        const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n - hecho, t->bytes - dentro));
        const std::size_t leido = datos->leer(t->en_fichero + dentro, k, destino + hecho);
        hecho += leido;
        desde += leido;
        if (leido < k) break;
    }
    return hecho;
}

std::string FlujoCfb::leer(std::uint64_t desde, std::size_t n) const {
    std::string r;
    if (desde >= tamano) return r;
    const auto quiero = static_cast<std::size_t>(std::min<std::uint64_t>(n, tamano - desde));
    r.resize_and_overwrite(quiero, [&](char* p, std::size_t) { return leer(desde, quiero, p); });
    return r;
}

std::string_view VentanaFlujo::ver(std::uint64_t desde, std::size_t n) {
    if (desde >= tamano_) return {};
    n = static_cast<std::size_t>(std::min<std::uint64_t>(n, tamano_ - desde));
    if (!flujo_) return memoria_.substr(static_cast<std::size_t>(desde), n);
    if (desde < inicio_ || desde + n > inicio_ + tramo_.size()) {
        constexpr std::size_t kSeguido = std::size_t{1} << 20;
        constexpr std::size_t kSalto = std::size_t{1} << 12;
        const bool seguido = desde >= inicio_ && desde <= inicio_ + tramo_.size();
        tramo_ = flujo_->leer(desde, std::max(n, seguido ? kSeguido : kSalto));
        inicio_ = desde;
    }
    return std::string_view(tramo_).substr(static_cast<std::size_t>(desde - inicio_), n);
}

std::optional<std::string> leer_flujo_cfb(const ArchivoCfb& archivo, std::string_view nombre) {
    const auto f = abrir_flujo_cfb(archivo, nombre);
    if (!f) return std::nullopt;
    return f->leer(0, static_cast<std::size_t>(f->tamano));
}

}  // namespace quendra
