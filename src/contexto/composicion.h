#pragma once
// The permission manifests and the capabilities that grant them, as the build configuration
// describes them, and the composition of each capability's grant into permission-table keys. The
// build runs the composition (quendra-componer-permisos) and embeds its result; the running
// application only compiles the result's patterns into the table (permisos.h).

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quendra {

// The application's own manifest: its name sorts before every shell family's name.
inline constexpr std::string_view kManifiestoAplicacion = "__aplicacion__";

struct Permiso {
    std::string identificador;
    std::vector<std::string> permitidos;  // command (or operation) names, underscores kept
    std::vector<std::string> denegados;
};

struct Manifiesto {
    std::string nombre;
    // The default set: identifiers of this manifest, or "<manifest>:default" of another one.
    std::optional<std::vector<std::string>> predeterminado;
    std::map<std::string, Permiso> permisos;  // by identifier, in byte order
};

// "allow-" / "deny-" followed by the name with every "_" turned into "-".
std::string identificador_permiso(std::string_view prefijo, std::string_view nombre);

// A manifest with an allow and a deny permission for each name (and, when asked, a default set of
// all the allow ones). Repeated names count once.
Manifiesto generar_manifiesto(std::string nombre, std::vector<std::string> nombres, bool con_predeterminado);

// A shell family's manifest file: {"nombre", "operaciones" (optional), "predeterminado" (optional
// list), "pares" (optional: [{"nombre", "operacion"}], an extra allow/deny pair naming an operation)}.
std::expected<Manifiesto, std::string> leer_manifiesto_familia(std::string_view json);

// Every manifest of a build: the application's (from comandos.json) and the families', in the byte
// order of their names. Fails on a file that does not read or a name given twice.
std::expected<std::vector<Manifiesto>, std::string> leer_manifiestos(std::string_view comandos_json,
                                                                    const std::vector<std::string_view>& familias);

// A grant as the build describes it: windows (glob patterns), page contexts and permission
// references ("allow-x" of the application's manifest, "<family>:allow-x" or "<family>:default" of
// a shell family's manifest).
struct Capacidad {
    std::string identificador;
    std::vector<std::string> ventanas;
    std::vector<std::string> vistas;
    bool local = false;
    std::vector<std::string> remotos;  // URL patterns
    std::vector<std::string> permisos;
};

std::expected<Capacidad, std::string> leer_capacidad(std::string_view json);

// A capability with its references composed into the names a page calls: a command's bare name, or
// "<family>:<operation>" for the shell's own. Each name once, in byte order.
struct Concesion {
    std::string identificador;
    std::vector<std::string> ventanas;
    std::vector<std::string> vistas;
    bool local = false;
    std::vector<std::string> remotos;
    std::vector<std::string> permitidas;
    std::vector<std::string> denegadas;
};

// Resolves every reference, default sets that name other manifests' default sets included. Fails on
// an unknown manifest or identifier, a default set that a manifest lacks, or sets that nest in a
// circle.
std::expected<std::vector<Concesion>, std::string> componer_concesiones(const std::vector<Capacidad>& capacidades,
                                                                       const std::vector<Manifiesto>& manifiestos);

// The composed grant as the build embeds it (concesiones.json), and back.
std::string escribir_concesiones(const std::vector<Concesion>& concesiones);
std::expected<std::vector<Concesion>, std::string> leer_concesiones(std::string_view json);

}  // namespace quendra
