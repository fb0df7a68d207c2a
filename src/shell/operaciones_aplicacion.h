#pragma once
// The application-information and path families of the shell's operations. What they report about
// the application comes from the build-time context; the base folders and the kind of package are
// the application layer's knowledge, handed in when it registers them.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "shell/operaciones.h"

namespace quendra::shell {

struct EntornoOperacionesAplicacion {
    // The base folders a page may ask for, by the name it asks with ("datos", "cache"...).
    std::map<std::string, std::filesystem::path, std::less<>> carpetas;
    // How this copy was installed ("zip" for an unpacked update package); none when it was not.
    std::optional<std::string> tipo_paquete;
};

void registrar_aplicacion(RegistroOperaciones& registro, std::optional<std::string> tipo_paquete);
void registrar_rutas(RegistroOperaciones& registro, std::map<std::string, std::filesystem::path, std::less<>> carpetas);
void registrar_operaciones_aplicacion(RegistroOperaciones& registro, EntornoOperacionesAplicacion entorno);

// The path operations' bodies, apart from the registry. Paths are handled as text, never touched
// on disk; "/" is the only separator.
std::string normalizar_ruta(std::string_view ruta);
// Relative parts against `base` (the working folder): the last absolute part starts over.
std::string resolver_rutas(const std::vector<std::string>& piezas, std::string_view base);
std::string unir_rutas(const std::vector<std::string>& piezas);
std::string carpeta_de_ruta(std::string_view ruta);
std::string nombre_de_ruta(std::string_view ruta, std::string_view quitar_final = {});
std::string extension_de_ruta(std::string_view ruta);

}  // namespace quendra::shell
