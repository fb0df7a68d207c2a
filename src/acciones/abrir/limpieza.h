#pragma once
// The once-per-run sweep of earlier runs' session folders, which deletes only copies whose sync
// marker says the server has them (marcas.h).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "acciones/abrir/estado.h"
#include "acciones/aplicacion.h"

namespace quendra {

// Days a session folder is kept when the server does not say.
inline constexpr std::uint64_t kDiasPorDefecto = 15;

// The first call of the run starts the sweep as a task; later calls do nothing.
void iniciar_limpieza(Aplicacion& app, EstadoAbrir& estado, const std::string& servidor, const std::string& token);

// The sweep: asks the server how many days to keep earlier session folders (15 when it cannot be
// had) and cleans each due folder beside this run's own.
void limpiar_temporales(const std::filesystem::path& carpeta_sesion, const std::string& servidor,
                        const std::string& token);

// The keep period from the server's answer to ".../api/parametros/temp-dias".
std::uint64_t dias_de_respuesta(int estado, std::string_view cuerpo);

// Whether a folder named after a start time in Unix seconds is at least `dias` days old at `ahora`
// (Unix seconds; none when the clock reads before 1970). Names that are not such a number are not.
bool carpeta_caducada(const std::filesystem::path& carpeta, std::uint64_t dias, std::optional<std::uint64_t> ahora);

// Deletes the copies whose marker carries the copy's own time (copia_al_dia), with their markers, and the
// marker temporaries and partial downloads whose writer is gone; then the folder, when nothing else
// is left in it. A ".sync" file is taken for a marker only when its copy stands beside it. Never
// given this run's own session folder.
void limpiar_carpeta_sesion(const std::filesystem::path& carpeta);

}  // namespace quendra
