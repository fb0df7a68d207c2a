// Build step: composes the grants of the configured build configuration into the names pages may
// call, so that a wrong reference stops the build and the application carries only the result.
//   quendra-componer-permisos <configured config folder> <output concesiones.json>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "contexto/composicion.h"

namespace fs = std::filesystem;

namespace {

// Reads the whole file in binary mode so the bytes reach the parser unchanged; none means the file
// could not be opened.
std::optional<std::string> leer(const fs::path& ruta) {
    std::ifstream f(ruta, std::ios::binary);
    if (!f) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// The error_code overload makes a missing or unreadable folder yield an empty list instead of
// throwing, so that configuration contributes no files.
std::vector<fs::path> json_de(const fs::path& carpeta) {
    std::vector<fs::path> r;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(carpeta, ec)) {
        if (e.is_regular_file() && e.path().extension() == ".json") r.push_back(e.path());
    }
    // Directory iteration order is unspecified. Sorting fixes the order of the manifests and
    // capabilities, and so the order of the output.
    std::sort(r.begin(), r.end());
    return r;
}

// Prints on standard error with the tool's prefix and returns 1, so each failing step ends main
// with a nonzero status.
int fallo(const std::string& texto) {
    std::cerr << "quendra-componer-permisos: " << texto << "\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return fallo("uso: quendra-componer-permisos <carpeta de configuracion> <salida>");
    const fs::path carpeta = argv[1];
    const fs::path salida = argv[2];

    auto comandos = leer(carpeta / "comandos.json");
    if (!comandos) return fallo("no se puede leer " + (carpeta / "comandos.json").string());
    std::vector<std::string> textos_familias;
    for (const auto& ruta : json_de(carpeta / "manifiestos")) {
        auto t = leer(ruta);
        if (!t) return fallo("no se puede leer " + ruta.string());
        textos_familias.push_back(std::move(*t));
    }
    // The views point into textos_familias, which lives until main returns.
    auto manifiestos = quendra::leer_manifiestos(*comandos, {textos_familias.begin(), textos_familias.end()});
    if (!manifiestos) return fallo(manifiestos.error());

    std::vector<quendra::Capacidad> capacidades;
    for (const auto& ruta : json_de(carpeta / "capacidades")) {
        auto t = leer(ruta);
        if (!t) return fallo("no se puede leer " + ruta.string());
        auto c = quendra::leer_capacidad(*t);
        if (!c) return fallo(ruta.filename().string() + ": " + c.error());
        capacidades.push_back(std::move(*c));
    }
    auto concesiones = quendra::componer_concesiones(capacidades, *manifiestos);
    if (!concesiones) return fallo(concesiones.error());

    const std::string texto = quendra::escribir_concesiones(*concesiones);
    fs::create_directories(salida.parent_path());
    // The text goes to a sibling ".tmp" file first and replaces the output through the rename only
    // after flushing, so a failed write leaves the previous output untouched.
    const fs::path temporal = salida.string() + ".tmp";
    {
        std::ofstream f(temporal, std::ios::binary | std::ios::trunc);
        f << texto;
        if (!f.flush()) return fallo("no se puede escribir " + temporal.string());
    }
    std::error_code ec;
    fs::rename(temporal, salida, ec);
    if (ec) return fallo("no se puede escribir " + salida.string() + ": " + ec.message());
    return 0;
}
