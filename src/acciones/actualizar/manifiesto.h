#pragma once
// Where updates come from and what the server offers: the manifest address on the configured
// server's origin, the manifest itself, and the package address rebuilt on that same origin.
//
// The manifest is the common form document servers publish for desktop updaters:
//     {"version": "0.2.53", "notes": "…", "pub_date": "2026-12-01T00:00:00Z",
//      "platforms": {"linux-x86_64": {"signature": "<base64 of the package's .minisig file>",
//                                     "url": "https://…/quendra-link-0.2.53-linux-x86_64.zip"}}}
// or, for a single package, with "url" and "signature" at the top level and no "platforms" at all.
// A "platforms" without this build's key offers nothing here. "notes" and "pub_date" are optional;
// the version may carry a leading "v". Other members are ignored.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "red/peticion.h"

namespace quendra {

// This build's key in "platforms".
std::string_view plataforma_actualizacion();

// "/descargas/latest.json" on the server's origin (its user information kept, its path, query and
// fragment dropped). The error is the address parser's.
std::expected<std::string, std::string> direccion_manifiesto(std::string_view servidor);

// "/descargas/" followed by the last path segment of `descarga` (as written, escapes kept), on the
// server's origin; `descarga` unchanged when it has no path segments or the result cannot be made.
std::string direccion_paquete(std::string_view servidor, std::string_view descarga);

struct ActualizacionOfrecida {
    std::string version;       // offered, without a leading "v"
    std::string actual;        // running
    std::string url_paquete;   // as the manifest names it (direccion_paquete rebuilds it)
    std::string firma;         // base64 of the .minisig file
    std::optional<std::string> notas{};  // "notes"
    std::optional<std::string> fecha{};  // "pub_date", as written
};

// Reads a manifest's text; none when what it offers is not newer than `actual`, or offers no
// package for `plataforma`.
std::expected<std::optional<ActualizacionOfrecida>, std::string> leer_manifiesto(std::string_view texto,
                                                                                std::string_view actual,
                                                                                std::string_view plataforma);

struct OpcionesComprobacion {
    std::string version_actual;
    std::string plataforma{plataforma_actualizacion()};
    std::filesystem::path autoridades{};  // CA bundle in place of the system's (tests)
    std::function<bool()> cancelada{};
};

// Limits of the manifest request: a hung server ends the check instead of the watcher.
red::Limites limites_manifiesto();

// Fetches the manifest from `direccion` (https only; nothing is sent otherwise) and reads it.
std::expected<std::optional<ActualizacionOfrecida>, std::string> comprobar_actualizacion(
    const std::string& direccion, const OpcionesComprobacion& opciones);

}  // namespace quendra
