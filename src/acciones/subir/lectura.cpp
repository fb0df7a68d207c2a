#include "acciones/subir/lectura.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "acciones/abrir/sincronizacion.h"
#include "plataforma/abrir_sin_enlaces.h"
#include "plataforma/escritores.h"
#include "plataforma/identidad.h"
#include "util/descriptor.h"

namespace quendra {

namespace fs = std::filesystem;

namespace {

// Appends what `fd` has left until `datos` holds `hasta` bytes or the end is reached; false on a
// read error.
bool leer_resto(int fd, std::string& datos, std::size_t hasta) {
    char trozo[64 * 1024];
    while (datos.size() < hasta) {
        const ssize_t n = ::read(fd, trozo, std::min(sizeof trozo, hasta - datos.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        datos.append(trozo, static_cast<std::size_t>(n));
    }
    return true;
}

// A look at what the name `relativa` below the chosen folder now stands for, itself (a link is not
// followed), reached the way its read reaches it; the entry is looked at, never opened.
std::optional<VersionFichero> mirar_bajo(int raiz, const fs::path& relativa) {
    Descriptor carpeta;
    int fd = raiz;
    if (const fs::path padre = relativa.parent_path(); !padre.empty()) {
        const auto abierta = abrir_lectura_bajo(raiz, padre);
        if (!abierta) return std::nullopt;
        carpeta = Descriptor(*abierta);
        fd = carpeta.fd;
    }
    return version_en(fd, relativa.filename().c_str());
}

// One read that saw one version of the file from its start to its end.
struct Lectura {
    std::string datos;
    VersionFichero version;
    HoraFichero inicio;  // the file clock when the read began
    // Once its changed pages were sent to the disk, before its content was read; and whether the
    // file system notes writes through a mapping at all.
    HoraFichero limpia;
    bool notadas = false;
    bool sin_escritores = false;  // nobody had it open for writing then
};
enum class Fallo { cambiada, no_leido, demasiado_grande };

std::expected<Lectura, Fallo> leer_una_vez(int raiz, const ElementoSubida& e, const DuranteLectura& durante) {
    Lectura l;
    l.inicio = HoraFichero::clock::now();
    const auto abierto = abrir_lectura_bajo(raiz, e.relativa);
    if (!abierto) return std::unexpected(Fallo::no_leido);
    const Descriptor fd(*abierto);
    l.notadas = notar_escrituras_mapeadas(fd.fd);
    l.limpia = HoraFichero::clock::now();
    l.sin_escritores = abierto_para_escribir(fd.fd) == false;
    const auto antes = version_en(fd.fd, "");
    if (!antes || !antes->es_regular()) return std::unexpected(Fallo::no_leido);
    if (antes->tamano > kTamanoMaximoSubida) return std::unexpected(Fallo::demasiado_grande);
    // Opened non-blocking in case a FIFO stood there; a regular file reads the same either way.
    l.datos.reserve(static_cast<std::size_t>(antes->tamano));
    if (!leer_resto(fd.fd, l.datos, 64 * 1024)) return std::unexpected(Fallo::no_leido);
    if (durante) durante(e.relativa);
    if (!leer_resto(fd.fd, l.datos, kTamanoMaximoSubida + 1)) return std::unexpected(Fallo::no_leido);
    const auto despues = version_en(fd.fd, "");
    if (!despues) return std::unexpected(Fallo::no_leido);
    if (despues->tamano > kTamanoMaximoSubida) return std::unexpected(Fallo::demasiado_grande);
    // A program saving it meanwhile: its size or time changed, or the name now leads to another file.
    const auto en_su_nombre = mirar_bajo(raiz, e.relativa);
    const bool entero = *despues == *antes && l.datos.size() == antes->tamano;
    if (!entero || !en_su_nombre || !en_su_nombre->mismo_fichero(*antes)) return std::unexpected(Fallo::cambiada);
    l.version = *antes;
    return l;
}

// Whether the read `l` saw a settled version. A last-write time more than a tick ahead of the read
// (a clock set wrong where the file was made) counts as settled too: no write made now can carry it,
// and such a file would otherwise never go up.
bool asentada(const Lectura& l) {
    return version_asentada(l.version, l.inicio) || l.version.hora > l.inicio + kGranoHoraFichero;
}

// From when on any write to the file read as `l` shows, once its pages were sent to the disk at
// `limpia`: a write then gives it a new time, unless that time rounds to the one it has (within a
// tick of its last write). The earlier sending of `limpieza` counts where it saw the same version.
HoraFichero visible_desde(const Lectura& l, const std::optional<LimpiezaFichero>& limpieza) {
    HoraFichero desde = l.limpia;
    if (l.notadas && limpieza && limpieza->version == l.version) desde = std::min(desde, limpieza->hora);
    if (l.version.hora > desde + kGranoHoraFichero) return desde;  // dated ahead: no write now rounds to it
    return std::max(desde, l.version.hora + kGranoHoraFichero);
}

// Waits until the file clock passes `hasta`; false when `parada` came first.
bool esperar_hasta(HoraFichero hasta, const std::stop_token& parada) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    cv.wait_until(lock, parada, hasta + std::chrono::milliseconds(10), [] { return false; });
    return !parada.stop_requested();
}

}  // namespace

std::optional<LimpiezaFichero> limpiar_para_leer(int raiz, const ElementoSubida& e) {
    const auto abierto = abrir_lectura_bajo(raiz, e.relativa);
    if (!abierto) return std::nullopt;
    const Descriptor fd(*abierto);
    if (!notar_escrituras_mapeadas(fd.fd)) return std::nullopt;
    const auto hora = HoraFichero::clock::now();
    const auto version = version_en(fd.fd, "");
    if (!version || !version->es_regular()) return std::nullopt;
    return LimpiezaFichero{hora, *version};
}

std::expected<std::string, FalloLectura> leer_para_subir(int raiz, const ElementoSubida& e,
                                                         const std::optional<LimpiezaFichero>& limpieza,
                                                         const DuranteLectura& durante, std::stop_token parada) {
    // The reads that counted since the last one that did not agree with the one before: the version
    // and content hash they all saw, and from when on a write would have shown in them.
    struct Tramo {
        VersionFichero version;
        std::string huella;
        HoraFichero desde;
    };
    std::optional<Tramo> tramo;
    for (int n = 0; n < kLecturasSubida; ++n) {
        if (parada.stop_requested()) return std::unexpected(FalloLectura::cierre);
        auto l = leer_una_vez(raiz, e, durante);
        if (!l && l.error() == Fallo::no_leido) return std::unexpected(FalloLectura::no_leido);
        if (!l && l.error() == Fallo::demasiado_grande) return std::unexpected(FalloLectura::demasiado_grande);
        if (!l) {
            tramo.reset();
            continue;
        }
        auto huella = huella_contenido(l->datos);
        const bool de_acuerdo = tramo && tramo->version == l->version && tramo->huella == huella && !huella.empty();
        if (!de_acuerdo) tramo = Tramo{l->version, std::move(huella), visible_desde(*l, limpieza)};
        // With nobody writing it, two agreeing reads of a settled version are the file. A program
        // that has it open may have paused half way through a write through a mapping, which no
        // time shows: its content is taken only once a tick has passed in which any write would
        // have shown (a new time, or other bytes) and none did.
        const bool sin_pausa = l->sin_escritores || l->inicio > tramo->desde + kGranoHoraFichero;
        if (de_acuerdo && asentada(*l) && sin_pausa) return std::move(l->datos);
        std::optional<HoraFichero> hasta;
        if (!asentada(*l)) {
            hasta = l->version.hora + kGranoHoraFichero;
        } else if (!l->sin_escritores) {
            hasta = tramo->desde + kGranoHoraFichero;
        }
        if (hasta && !esperar_hasta(*hasta, parada)) return std::unexpected(FalloLectura::cierre);
    }
    return std::unexpected(FalloLectura::cambiante);
}

}  // namespace quendra
