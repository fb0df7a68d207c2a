#include "acciones/bajar/hallazgo.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <vector>

#include "acciones/bajar/carpetas.h"
#include "acciones/bajar/colocacion.h"
#include "acciones/bajar/rutas.h"
#include "plataforma/identidad.h"
#include "util/descriptor.h"

namespace quendra::bajar {

namespace {

using Que = Hallazgo::Que;

// Still the version placed, or what a power cut left of it: the same file (device left out), with
// the very last-write time it was placed with, no longer than then. That time went on the file, and
// into its mark or record, before the rename: wherever the name shows after a power cut, the time
// does, and only the data may be short. Any write since shows as a later time (the time placed is
// older than the file system's step); a time earlier, or later, is the person's doing (a backup
// copied over it keeping its own time, a clock set back). A note of an earlier version, which kept
// no time: the same file and size.
bool sigue_colocado(const VersionFichero& actual, const VersionAnotada& colocada) {
    if (actual.sin_abrir || !actual.es_regular() || !colocada.tamano ||
        !misma_identidad_tras_reinicio(actual.identidad, colocada.identidad)) {
        return false;
    }
    if (!colocada.hora) return actual.tamano == *colocada.tamano;
    return actual.hora == *colocada.hora && actual.tamano <= *colocada.tamano;
}

// The size the first answer named, when it named one.
bool del_total(std::uint64_t total, std::uint64_t tamano) { return total == 0 || total == tamano; }

Hallazgo entero(const std::string& nombre, std::uint64_t tamano) { return {Que::Entero, nombre, tamano, {}, {}}; }
Hallazgo sin_aval(const std::string& nombre, const VersionFichero& v, std::string anotado = {}) {
    return {Que::PropioSinAval, nombre, 0, texto_version(v), std::move(anotado)};
}

// What a file carrying this file's mark is; none when it is the person's now.
std::optional<Hallazgo> por_su_marca(const std::string& nombre, const VersionFichero& v, const MarcaPropia& m,
                                     std::uint64_t total) {
    using Forma = MarcaPropia::Forma;
    switch (m.forma) {
        case Forma::Desnuda:
        case Forma::ConTamano:
            // An earlier version's mark, which says only that the file is ours.
            return sin_aval(nombre, v);
        case Forma::AvaladaVieja:
            if (m.tamano == v.tamano && del_total(total, v.tamano)) return entero(nombre, v.tamano);
            return sin_aval(nombre, v);
        case Forma::Colocada:
            if (sigue_colocado(v, *m.version)) return sin_aval(nombre, v);
            return std::nullopt;
        case Forma::Avalada:
            // Its data was on the disk when the mark vouched for it: nothing but a write since
            // changes it.
            if (!sigue_colocado(v, *m.version) || v.tamano != *m.version->tamano) return std::nullopt;
            if (del_total(total, v.tamano)) return entero(nombre, v.tamano);
            return sin_aval(nombre, v);
    }
    return std::nullopt;
}

// By the mark, under the name and then (with `copias`) the copy names taken in a row.
std::optional<Hallazgo> por_marca(int carpeta, const std::string& nombre, const std::string& marca,
                                  std::uint64_t total, bool copias) {
    std::string candidato = nombre;
    for (std::uint64_t n = 2;; ++n) {
        const auto visto = version_en(carpeta, candidato.c_str());
        if (!visto) return std::nullopt;
        if (visto->es_regular()) {
            const Descriptor d(::openat(carpeta, candidato.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
            const auto v = d.fd >= 0 ? version_en(d.fd, "") : std::nullopt;
            const auto m = v && v->es_regular() ? marca_de(d.fd, marca) : std::nullopt;
            if (m) {
                if (auto h = por_su_marca(candidato, *v, *m, total)) return h;
            }
        }
        if (!copias) return std::nullopt;
        candidato = nombre_copia(nombre, n).filename().string();
    }
}

// By the name the record put on the disk before the rename, with what the file was then.
std::optional<Hallazgo> por_registro(int carpeta, const ParcialRegistrado& r) {
    if (r.colocado.empty() || r.colocado_id.empty()) return std::nullopt;
    const std::string nombre = std::filesystem::path(r.colocado).filename().string();
    const auto anotada = leer_version_anotada(r.colocado_id);
    const auto v = version_en(carpeta, nombre.c_str());
    if (!anotada || !v || !sigue_colocado(*v, *anotada)) return std::nullopt;
    if (r.vaciado) {
        // Its data was on the disk before the record: no power cut leaves it shorter, the person
        // who cut it does.
        if (v->tamano != *anotada->tamano) return std::nullopt;
        // Whole (whatever its size, none given included).
        if (del_total(r.total, v->tamano)) return entero(nombre, v->tamano);
    }
    return sin_aval(nombre, *v, r.colocado_id);
}

}  // namespace

Hallazgo juzgar_hallazgo(int carpeta, const std::string& nombre, const std::string& marca,
                         const std::optional<ParcialRegistrado>& registro, const std::string& politica) {
    if (carpeta < 0) return {};
    if (auto h = por_marca(carpeta, nombre, marca, registro ? registro->total : 0,
                             politica == "copia" || politica == kCopiaAparte)) {
        return *h;
    }
    if (registro) {
        if (auto h = por_registro(carpeta, *registro)) return *h;
    }
    return {existe_en(carpeta, nombre) ? Que::DeLaPersona : Que::Nada, {}, 0, {}, {}};
}

std::optional<bool> restos_del_documento(int carpeta, const std::string& nombre, const std::string& documento,
                                         const std::function<bool()>& seguir) {
    const int abrir = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    const Descriptor f(::openat(carpeta, nombre.c_str(), abrir));
    const Descriptor d(::openat(carpeta, documento.c_str(), abrir));
    if (f.fd < 0 || d.fd < 0) return false;
    constexpr std::size_t kPieza = 512;
    std::vector<char> suyo(64 * kPieza);
    std::vector<char> nuestro(suyo.size());
    for (off_t en = 0;;) {
        if (seguir && !seguir()) return std::nullopt;
        const ssize_t n = ::pread(f.fd, suyo.data(), suyo.size(), en);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        // The document's bytes at that place; fewer when the file is longer than the document.
        std::size_t m = 0;
        while (m < static_cast<std::size_t>(n)) {
            const ssize_t r =
                ::pread(d.fd, nuestro.data() + m, static_cast<std::size_t>(n) - m, en + static_cast<off_t>(m));
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return false;
            if (r == 0) break;
            m += static_cast<std::size_t>(r);
        }
        for (std::size_t p = 0; p < static_cast<std::size_t>(n); p += kPieza) {
            const std::size_t largo = std::min(kPieza, static_cast<std::size_t>(n) - p);
            const char* pieza = suyo.data() + p;
            const bool del_documento = p + largo <= m && std::equal(pieza, pieza + largo, nuestro.data() + p);
            if (!del_documento && std::any_of(pieza, pieza + largo, [](char c) { return c != 0; })) return false;
        }
        if (m < static_cast<std::size_t>(n)) return false;  // longer than the document
        en += n;
    }
}

bool sigue_igual(int carpeta, const std::string& nombre, const std::string& visto) {
    const auto v = version_en(carpeta, nombre.c_str());
    const auto anotada = leer_version_anotada(visto);
    return v && anotada && es_la_anotada(*v, *anotada);
}

}  // namespace quendra::bajar
