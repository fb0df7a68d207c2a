#include "acciones/subir/lectura.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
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
    AntesDeLeer antes;
};
enum class Fallo { cambiada, no_leido, demasiado_grande };

std::expected<Lectura, Fallo> leer_una_vez(int raiz, const ElementoSubida& e, const DuranteLectura& durante) {
    Lectura l;
    l.inicio = HoraFichero::clock::now();
    const auto abierto = abrir_lectura_bajo(raiz, e.relativa);
    if (!abierto) return std::unexpected(Fallo::no_leido);
    const Descriptor fd(*abierto);
    l.antes = antes_de_leer(fd.fd);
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
    TramoLecturas tramo;
    for (int n = 0; n < kLecturasSubida; ++n) {
        if (parada.stop_requested()) return std::unexpected(FalloLectura::cierre);
        auto l = leer_una_vez(raiz, e, durante);
        if (!l && l.error() == Fallo::no_leido) return std::unexpected(FalloLectura::no_leido);
        if (!l && l.error() == Fallo::demasiado_grande) return std::unexpected(FalloLectura::demasiado_grande);
        if (!l) {
            tramo.romper();
            continue;
        }
        // With nobody writing it, two agreeing reads of a settled version are the file; with a
        // writer about, only once no pause of it half way through a write can be behind them.
        const auto visto = tramo.anotar(l->version, huella_contenido(l->datos), l->inicio, l->antes, limpieza);
        if (visto.de_acuerdo && asentada(*l) && visto.sin_pausa) return std::move(l->datos);
        std::optional<HoraFichero> hasta;
        if (!asentada(*l)) {
            hasta = l->version.hora + kGranoHoraFichero;
        } else if (!l->antes.sin_escritores) {
            hasta = tramo.leer_tras();
        }
        if (hasta && !esperar_hasta(*hasta, parada)) return std::unexpected(FalloLectura::cierre);
    }
    return std::unexpected(FalloLectura::cambiante);
}

}  // namespace quendra
