#pragma once
// The first-start suggestion: a likely server address for the configuration window, from the address
// the server's own page offered through the beacon, the hint file "origen.txt", or the mark the
// browser left on the installer in the Downloads folder, in that order.

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acciones/aplicacion.h"
#include "contexto/direccion.h"

namespace quendra {

// The answer of "sugerencia_configuracion_cmd".
struct SugerenciaConfiguracion {
    bool autoinicio = false;
    std::optional<std::string> servidor;
    bool operator==(const SugerenciaConfiguracion&) const = default;
};
// {"autoinicio":...,"servidor":...}
void escribir_json(std::string& salida, const SugerenciaConfiguracion& s);

// The origin a server page offered through the beacon; empty at start, never saved. Its mutex
// guards only the value, and no other lock is taken while it is held.
struct OrigenWeb {
    std::optional<std::string> leer() const;
    void guardar(std::string direccion);

private:
    mutable std::mutex mutex_;
    std::optional<std::string> valor_;
};
// The process's one (ORIGEN_WEB).
OrigenWeb& origen_web();

// The suggested form of an address: scheme, "://", host, ":" and the port when it is not the
// scheme's default, then "/core". None unless it is http(s) with a host other than the loopback names.
std::optional<std::string> direccion_sugerida(const Direccion& d);

// The address suggested by the text of a download mark (or of "origen.txt"): the first usable
// "ReferrerUrl=" line, else the first usable "HostUrl=" line.
std::optional<std::string> url_de_marca_zona(std::string_view texto);

struct EntradaCarpeta {
    std::filesystem::path ruta;
    std::optional<std::filesystem::file_time_type> modificado;  // none when it could not be read
};
struct CandidatoInstalador {
    std::filesystem::path ruta;
    std::filesystem::file_time_type modificado;
    bool operator==(const CandidatoInstalador&) const = default;
};
// The installers among a folder's entries (name beginning "zurazuvirud" and ending ".exe", in any
// letter case), newest first; entries with the same time keep the listing's order.
std::vector<CandidatoInstalador> buscar_instalador_descargado(const std::vector<EntradaCarpeta>& entradas);

// Called by the beacon with the address the server's page offers: kept (the last offer wins) only
// while no server is configured and when it is a usable http(s) address. Answers whether it was taken.
bool registrar_origen_web(const Aplicacion& app, std::string_view texto, OrigenWeb& origen = origen_web());

// Body of "sugerencia_configuracion_cmd": the configured server with the autostart state, or on a
// first start the first address the sources give, with autostart proposed on.
SugerenciaConfiguracion sugerencia_configuracion(const Aplicacion& app, const OrigenWeb& origen = origen_web());
// The same, in the form of a command body (it never fails).
std::expected<SugerenciaConfiguracion, std::string> sugerencia_configuracion_cmd(Aplicacion& app);

}  // namespace quendra
