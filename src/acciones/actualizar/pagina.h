#pragma once
// The updater a page drives step by step: check the build's update address, download the offered
// package (its signature checked at once), install it. Installing ends like the application's own
// update: the same release of the open documents and saving of the windows' state before the new
// version starts (aplicar_paquete). Qt-free; every step blocks, so callers run it on a task.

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
    // Installs the downloaded package; on success the process ends and this does not return.
    std::expected<void, std::string> instalar(const EntornoActualizacion& entorno);

private:
    struct Descargado {
        ActualizacionOfrecida ofrecida;
        std::unique_ptr<CarpetaDescarga> carpeta;
        std::filesystem::path paquete;
    };
    // One step at a time: a second one meanwhile is refused rather than queued.
    std::expected<std::unique_lock<std::mutex>, std::string> turno();

    const std::string direccion_;
    std::mutex paso_;
    std::mutex datos_;
    std::optional<ActualizacionOfrecida> ofrecida_;
    std::shared_ptr<Descargado> descargado_;
};

}  // namespace quendra
