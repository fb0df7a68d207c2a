#include "acciones/abrir/lectura_escritores.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "plataforma/escritores.h"

namespace quendra {

AntesDeLeer antes_de_leer(int fd) {
    AntesDeLeer a;
    a.notadas = notar_escrituras_mapeadas(fd);
    a.limpia = HoraFichero::clock::now();
    a.sin_escritores = abierto_para_escribir(fd) == false;
    return a;
}

namespace {

// From when on any write to the file read as `version` shows, once its pages were sent to the disk:
// a write then gives it a new time, unless that time rounds to the one it has (within a tick of its
// last write). The earlier sending of `limpieza` counts where it saw the same version.
HoraFichero visible_desde(const VersionFichero& version, const AntesDeLeer& antes,
                          const std::optional<LimpiezaFichero>& limpieza) {
    HoraFichero desde = antes.limpia;
    if (antes.notadas && limpieza && limpieza->version == version) desde = std::min(desde, limpieza->hora);
    if (version.hora > desde + kGranoHoraFichero) return desde;  // dated ahead: no write now rounds to it
    return std::max(desde, version.hora + kGranoHoraFichero);
}

}  // namespace

TramoLecturas::Visto TramoLecturas::anotar(const VersionFichero& version, std::string huella, HoraFichero inicio,
                                           const AntesDeLeer& antes, const std::optional<LimpiezaFichero>& limpieza) {
    Visto v;
    v.de_acuerdo = tramo_ && tramo_->version == version && tramo_->huella == huella && !huella.empty();
    if (!v.de_acuerdo) tramo_ = Tramo{version, std::move(huella), visible_desde(version, antes, limpieza)};
    v.sin_pausa = antes.sin_escritores || inicio > tramo_->desde + kGranoHoraFichero;
    return v;
}

HoraFichero TramoLecturas::leer_tras() const {
    return tramo_ ? tramo_->desde + kGranoHoraFichero : HoraFichero::clock::now();
}

bool esperar_hasta(HoraFichero hasta, const std::stop_token& parada) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    cv.wait_until(lock, parada, hasta + std::chrono::milliseconds(10), [] { return false; });
    return !parada.stop_requested();
}

}  // namespace quendra
