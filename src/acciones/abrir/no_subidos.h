#pragma once
// Copies whose last version closing could not put on the server whole: each stays where it is
// (no marker vouches for it, so no sweep takes it), closing says so in the start-up log at once, and
// the next start tells the person in a window of one button, from a list closing writes atomically
// into the application folder.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "acciones/aplicacion.h"
#include "registros/lector.h"

namespace quendra {

// The list in the application folder.
inline constexpr const char* kFicheroNoSubidos = "sin-subir-al-cerrar.json";
// The notice's title: the upkeep says the same of a closed copy it drops with a change not up.
inline constexpr const char* kAvisoCambiosSinSubir = "Cambios sin subir: la copia queda en el equipo";

struct NoSubido {
    std::string clave;
    std::string nombre;
    std::string ruta;  // the copy, which stays
    bool operator==(const NoSubido&) const = default;
};

ResultadoJson leer_json(const ValorJson& v, NoSubido& r);
void escribir_json(std::string& salida, const NoSubido& r);

// Logs each copy and adds it to the list in `carpeta` (to what an earlier closing left there, if the
// person has not started the application since), replacing the file whole. A copy already listed
// is listed once. Nothing when `copias` is empty.
void anotar_no_subidos(const std::filesystem::path& carpeta, const std::vector<NoSubido>& copias);

// The list in `carpeta`; empty when there is none, an error when it is there but cannot be read.
std::expected<std::vector<NoSubido>, std::string> leer_lista_no_subidos(const std::filesystem::path& carpeta);
// The same, empty when it cannot be read either.
std::vector<NoSubido> leer_no_subidos(const std::filesystem::path& carpeta);

// At start, once windows can be shown: one window ("Entendido") naming every listed copy (or saying
// that the list could not be read). The list goes once the person has pressed its button or closed
// that window; until then (a crash, a kill, the application's own end) it stays for the next start.
void avisar_no_subidos(Aplicacion& app);

// The application goes on after all (an update that could not start): the copies this run listed
// keep syncing, so they leave the list; what an earlier run listed stays until the person has read
// it. The list goes when nothing is left in it.
void olvidar_no_subidos(const std::filesystem::path& carpeta);

}  // namespace quendra
