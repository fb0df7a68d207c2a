#pragma once
// The updater a page drives step by step: check the build's update address, download the offered
// package (its signature checked at once), install it. Installing ends like the application's own
// update, and is the same install (aplicar_paquete): the same release of the open documents and
// saving of the windows' state before the new version starts, and a request for the version being
// installed joins that install. Qt-free; every step blocks, so callers run it off the main thread.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "acciones/actualizar/flujo.h"

namespace quendra {

using ProgresoDescarga = std::function<void(std::uint64_t descargado, std::uint64_t total)>;

class ActualizadorPagina final {
public:
    // `direccion` is the manifest's address (the build's update endpoint).
    explicit ActualizadorPagina(std::string direccion);
    ActualizadorPagina(const ActualizadorPagina&) = delete;
    ActualizadorPagina& operator=(const ActualizadorPagina&) = delete;

    // What the address offers now, if newer than the running version. A new answer forgets a package
    // downloaded for another offer.
    std::expected<std::optional<ActualizacionOfrecida>, std::string> buscar(const EntornoActualizacion& entorno);
    // Downloads and verifies the package of the last offer.
    std::expected<void, std::string> descargar(const EntornoActualizacion& entorno, const ProgresoDescarga& progreso);
    // Installs the downloaded package (aplicar_paquete): `fin` gets the outcome before this returns,
    // or, when an install of that version is under way, once it has ended.
    void instalar(const EntornoActualizacion& entorno, FinActualizacion fin);
    // Downloads the last offer's package and installs it, as one install of that version: a request
    // that finds it being installed joins it without downloading anything.
    void descargar_e_instalar(const EntornoActualizacion& entorno, const ProgresoDescarga& progreso,
                              FinActualizacion fin);

private:
    struct Descargado {
        ActualizacionOfrecida ofrecida;
        std::unique_ptr<CarpetaDescarga> carpeta;
        std::filesystem::path paquete;
    };
    // One step at a time: a second one meanwhile is refused rather than queued (an install asked
    // for again joins the install under way before it gets here).
    std::expected<std::unique_lock<std::mutex>, std::string> turno();
    // Under the turn: downloads and verifies `ofrecida`'s package, which becomes the downloaded one.
    std::expected<std::shared_ptr<Descargado>, std::string> bajar(const EntornoActualizacion& entorno,
                                                                  const ActualizacionOfrecida& ofrecida,
                                                                  const ProgresoDescarga& progreso);

    // A copy of a member that datos_ guards.
    template <class T>
    T leer(const T& miembro) {
        std::lock_guard d(datos_);
        return miembro;
    }

    const std::string direccion_;
    std::mutex paso_;
    std::mutex datos_;
    std::optional<ActualizacionOfrecida> ofrecida_;
    std::shared_ptr<Descargado> descargado_;
};

}  // namespace quendra
