#include "acciones/actualizar/pagina.h"

namespace quendra {

ActualizadorPagina::ActualizadorPagina(std::string direccion) : direccion_(std::move(direccion)) {}

std::expected<std::unique_lock<std::mutex>, std::string> ActualizadorPagina::turno() {
    std::unique_lock l(paso_, std::try_to_lock);
    if (!l.owns_lock()) return std::unexpected("el actualizador esta ocupado con otro paso");
    return l;
}

std::expected<std::optional<ActualizacionOfrecida>, std::string> ActualizadorPagina::buscar(
    const EntornoActualizacion& entorno) {
    auto l = turno();
    if (!l) return std::unexpected(l.error());
    auto r = comprobar_manifiesto(direccion_, entorno);
    if (!r) return r;
    std::lock_guard d(datos_);
    ofrecida_ = *r;
    const bool sigue = *r && descargado_ && descargado_->ofrecida.version == (**r).version &&
                       descargado_->ofrecida.firma == (**r).firma;
    if (!sigue) descargado_.reset();
    return r;
}

std::expected<void, std::string> ActualizadorPagina::descargar(const EntornoActualizacion& entorno,
                                                               const ProgresoDescarga& progreso) {
    auto l = turno();
    if (!l) return std::unexpected(l.error());
    std::optional<ActualizacionOfrecida> ofrecida;
    {
        std::lock_guard d(datos_);
        ofrecida = ofrecida_;
    }
    if (!ofrecida) return std::unexpected("no hay ninguna actualizacion ofrecida: busquela primero");
    auto nuevo = std::make_shared<Descargado>();
    nuevo->ofrecida = *ofrecida;
    nuevo->carpeta = std::make_unique<CarpetaDescarga>();
    if (auto r = crear_carpeta_descarga(*nuevo->carpeta); !r) return r;
    auto paquete = bajar_y_verificar(entorno, *ofrecida, nuevo->carpeta->ruta, progreso, {});
    if (!paquete) return std::unexpected(paquete.error());
    nuevo->paquete = *paquete;
    std::lock_guard d(datos_);
    descargado_ = std::move(nuevo);
    return {};
}

std::expected<void, std::string> ActualizadorPagina::instalar(const EntornoActualizacion& entorno) {
    auto l = turno();
    if (!l) return std::unexpected(l.error());
    std::shared_ptr<Descargado> descargado;
    {
        std::lock_guard d(datos_);
        descargado = descargado_;
    }
    if (!descargado) return std::unexpected("no hay ninguna actualizacion descargada: descarguela primero");
    return aplicar_paquete(entorno, descargado->ofrecida, descargado->paquete);
}

}  // namespace quendra
