#pragma once
// Installing the reading-tool packages into the tools folder: the archive is fetched from the maker's
// download address, its exact size and SHA-256 digest are checked, and it is unpacked only when every
// entry stays inside the tools folder. One installation at a time in the whole process; a second one
// waits for its turn without holding a thread. Progress goes to every window as
// "herramientas-progreso".

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "acciones/aplicacion.h"
#include "acciones/estado_herramientas.h"
#include "util/pasos_disco.h"

namespace quendra {

// The maker's download base of the packages (build-time value).
std::string url_base_herramientas();
// The maker's domain: packages come only from it or its sub-domains (build-time value).
std::string dominio_herramientas();

struct OpcionesInstalacionHerramientas {
    std::span<const PaqueteHerramienta> paquetes = PAQUETES_HERRAMIENTAS;
    std::string url_base;  // the archive's name is appended
    std::string dominio;
    // The tools folder; none: there is none to install into.
    std::optional<std::filesystem::path> carpeta;
    // Whether a package's tools are already found.
    std::function<bool(std::string_view id)> instalada;
    // Certificate authorities trusted in place of the system's (a test's own); empty: the system's.
    std::filesystem::path autoridades_tls;
    std::chrono::milliseconds limite_conexion{20000};
    // Longest wait for the answer's head or for the next piece of the body.
    std::chrono::milliseconds limite_lectura{60000};
    // The published archives are Windows builds: on this system, once the package is known and
    // missing, the answer names the system packages that provide the tools instead.
    bool paquetes_del_sistema = true;
};

// The product's options: the fixed table, the build's address and domain, the tools folder and the
// tool locators.
OpcionesInstalacionHerramientas opciones_instalacion_herramientas();

// Whether the package's tools are found where the locators look (not only in the tools folder).
bool herramienta_instalada(std::string_view id);

// Whether `direccion` is https on the domain (itself or a sub-domain).
bool origen_permitido(std::string_view direccion, std::string_view dominio);

// Sends "herramientas-progreso" to every window.
void emitir_progreso_herramienta(Aplicacion& app, const PaqueteHerramienta& paquete, std::string_view fase,
                                 std::uint64_t hecho);

// Whether an archive entry's name is a relative path that stays inside the folder ("/" and "\" both
// separate; a drive or network prefix, a leading separator or a ".." above the start refuse it); the
// path to write when it is.
std::optional<std::filesystem::path> ruta_segura_entrada(std::string_view nombre);

// The size and digest check and the unpacking, on the calling thread: the number of files written,
// or the failure text. Each file is written under a temporary name beside its own, flushed and
// renamed into place; the files the locators look for (the package's program, and Ghostscript's for
// ImageMagick) come last, once every other file is in place and on the disk, so a package stopped
// on the way never counts as installed. `gancho` is told each step on the disk.
std::expected<std::uint64_t, std::string> verificar_y_desempaquetar(const PaqueteHerramienta& paquete,
                                                                   const std::filesystem::path& parte,
                                                                   const std::filesystem::path& carpeta,
                                                                   const GanchoDisco& gancho = {});

// At start-up: the temporary files a killed unpacking left anywhere in the tools folder
// ("<name>.tmp-<pid>-<n>"), once the process that wrote each has ended.
void limpiar_restos_herramientas(const std::filesystem::path& carpeta);

// Body of `herramientas_instalar`: the message, or the failure text, given to `fin` once (from
// whichever thread ends the work). The download runs on the blocking pool and ends when the
// application closes.
void instalar_herramienta(Aplicacion& app, std::string id, OpcionesInstalacionHerramientas opciones,
                          std::function<void(std::expected<std::string, std::string>)> fin);

// The start-up run: after `espera` (through `programar`, a timer that ends with the application),
// installs every missing package in table order, one after another; outcomes are dropped.
using ProgramarTarea = std::function<void(std::chrono::steady_clock::duration, std::function<void()>)>;
void herramientas_al_arrancar(Aplicacion& app, const ProgramarTarea& programar,
                              OpcionesInstalacionHerramientas opciones = opciones_instalacion_herramientas(),
                              std::chrono::steady_clock::duration espera = std::chrono::seconds(25));

}  // namespace quendra
