/*
 * Runs the page's update steps one at a time and keeps what they share: every step first takes the
 * `paso_` turn without waiting, and refuses to run while another step holds it. `buscar` stores
 * the offer in `ofrecida_`, `descargar` turns that offer into the package in `descargado_`, and
 * both members are read and written only under `datos_`. The two install paths give
 * `aplicar_paquete` a callback that takes the turn, yields the package and keeps the turn locked
 * in a holder for as long as that holder lives.
 */
#include "acciones/actualizar/pagina.h"

namespace quendra {
namespace {

// The turn and the package, held while the install runs: the next step may come as soon as the
// page hears the outcome.
template <class Paquete>
std::shared_ptr<void> mientras_instala(std::unique_lock<std::mutex> turno, std::shared_ptr<Paquete> paquete) {
    // Both go into one object behind a `shared_ptr<void>`, so whoever holds it keeps the package
    // alive and the turn locked; destroying it unlocks the turn.
    struct Retenido {
        std::unique_lock<std::mutex> turno;
        std::shared_ptr<Paquete> paquete;
    };
    return std::make_shared<Retenido>(Retenido{std::move(turno), std::move(paquete)});
}

}  // namespace

ActualizadorPagina::ActualizadorPagina(std::string direccion) : direccion_(std::move(direccion)) {}

std::expected<std::unique_lock<std::mutex>, std::string> ActualizadorPagina::turno() {
    // `try_to_lock` makes a busy updater answer at once instead of blocking a second caller.
    std::unique_lock l(paso_, std::try_to_lock);
    if (!l.owns_lock()) return std::unexpected("el actualizador esta ocupado con otro paso");
    return l;
}

std::expected<std::optional<ActualizacionOfrecida>, std::string> ActualizadorPagina::buscar(
    const EntornoActualizacion& entorno) {
    auto l = turno();
    if (!l) return std::unexpected(l.error());
    // On failure the stored offer and package stay as they were.
    auto r = comprobar_manifiesto(direccion_, entorno);
    if (!r) return r;
    std::lock_guard d(datos_);
    ofrecida_ = *r;
    // The package survives only for the same version with the same signature; an answer of nothing
    // newer also forgets it.
    const bool sigue = *r && descargado_ && descargado_->ofrecida.version == (**r).version &&
                       descargado_->ofrecida.firma == (**r).firma;
    if (!sigue) descargado_.reset();
    return r;
}

std::expected<std::shared_ptr<ActualizadorPagina::Descargado>, std::string> ActualizadorPagina::bajar(
    const EntornoActualizacion& entorno, const ActualizacionOfrecida& ofrecida, const ProgresoDescarga& progreso) {
    auto nuevo = std::make_shared<Descargado>();
    nuevo->ofrecida = ofrecida;
    // The folder belongs to this `Descargado`, so it lasts as long as any holder of the shared
    // object.
    nuevo->carpeta = std::make_unique<CarpetaDescarga>();
    if (auto r = crear_carpeta_descarga(*nuevo->carpeta); !r) return std::unexpected(r.error());
    auto paquete = bajar_y_verificar(entorno, ofrecida, nuevo->carpeta->ruta, progreso, {});
    if (!paquete) return std::unexpected(paquete.error());
    nuevo->paquete = *paquete;
    // Published only after verification succeeds; a failed download leaves the previous package in
    // place.
    std::lock_guard d(datos_);
    descargado_ = nuevo;
    return nuevo;
}

std::expected<void, std::string> ActualizadorPagina::descargar(const EntornoActualizacion& entorno,
                                                               const ProgresoDescarga& progreso) {
    auto l = turno();
    if (!l) return std::unexpected(l.error());
    const auto ofrecida = leer(ofrecida_);
    if (!ofrecida) return std::unexpected("no hay ninguna actualizacion ofrecida: busquela primero");
    if (auto r = bajar(entorno, *ofrecida, progreso); !r) return std::unexpected(r.error());
    return {};
}

void ActualizadorPagina::instalar(const EntornoActualizacion& entorno, FinActualizacion fin) {
    // The turn is not taken here but inside the callback, so another step's turn is met only
    // there.
    const auto descargado = leer(descargado_);
    if (!descargado) {
        fin(std::unexpected("no hay ninguna actualizacion descargada: descarguela primero"));
        return;
    }
    aplicar_paquete(
        entorno, descargado->ofrecida,
        [&]() -> std::expected<PaqueteListo, std::string> {
            auto t = turno();
            if (!t) return std::unexpected(t.error());
            // Moving the lock into the holder keeps the turn taken after this callback returns.
            return PaqueteListo{descargado->paquete, mientras_instala(std::move(*t), descargado)};
        },
        std::move(fin));
}

void ActualizadorPagina::descargar_e_instalar(const EntornoActualizacion& entorno, const ProgresoDescarga& progreso,
                                              FinActualizacion fin) {
    const auto ofrecida = leer(ofrecida_);
    if (!ofrecida) {
        fin(std::unexpected("no hay ninguna actualizacion ofrecida: busquela primero"));
        return;
    }
    aplicar_paquete(
        entorno, *ofrecida,
        [&]() -> std::expected<PaqueteListo, std::string> {
            auto t = turno();
            if (!t) return std::unexpected(t.error());
            // Downloads only here, under the turn, so a request that joins an install under way
            // never reaches this download.
            auto d = bajar(entorno, *ofrecida, progreso);
            if (!d) return std::unexpected(d.error());
            return PaqueteListo{(*d)->paquete, mientras_instala(std::move(*t), *d)};
        },
        std::move(fin));
}

}  // namespace quendra
