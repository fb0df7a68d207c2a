#include "acciones/subir/recorrido.h"

#include <sys/stat.h>

#include <algorithm>

#include "util/texto.h"

namespace quendra {

namespace fs = std::filesystem;

namespace {

bool igual_sin_mayusculas(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto bajar = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return bajar(x) == bajar(y);
    });
}

struct Entrada {
    std::string nombre;  // raw bytes, as the system gives them
    fs::path ruta;
};

}  // namespace

bool nombre_omitido(std::string_view nombre) {
    if (nombre.starts_with("~$") || nombre.starts_with("~WR")) return true;
    if (igual_sin_mayusculas(nombre, "thumbs.db")) return true;
    const auto punto = nombre.rfind('.');
    return punto != std::string_view::npos && punto != 0 && igual_sin_mayusculas(nombre.substr(punto + 1), "tmp");
}

bool nombre_oculto(std::string_view nombre) { return nombre.starts_with('.'); }

std::string nombre_carpeta_raiz(const fs::path& ruta) {
    // "x/" names "x"; "/" names nothing.
    const std::string final = ruta.filename().string();
    const std::string nombre = final.empty() ? ruta.parent_path().filename().string() : final;
    const bool usable =
        !nombre.empty() && nombre != "." && nombre != ".." && es_utf8_valido(nombre) && ruta.has_relative_path();
    return usable ? nombre : "Carpeta";
}

std::vector<ElementoSubida> listar_elementos_carpeta(const fs::path& ruta) {
    std::vector<ElementoSubida> lista;
    lista.push_back({std::nullopt, ruta, nombre_carpeta_raiz(ruta), 0, true});
    recorrer_carpeta(ruta, 0, lista);
    return lista;
}

void recorrer_carpeta(const fs::path& ruta, std::size_t padre, std::vector<ElementoSubida>& lista) {
    std::vector<Entrada> entradas;
    std::error_code ec;
    fs::directory_iterator it(ruta, ec);
    if (ec) return;
    for (const fs::directory_iterator fin; it != fin; it.increment(ec)) {
        if (ec) break;
        entradas.push_back({it->path().filename().string(), it->path()});
    }
    std::sort(entradas.begin(), entradas.end(), [](const Entrada& a, const Entrada& b) { return a.nombre < b.nombre; });

    for (const auto& e : entradas) {
        // lstat: a link is judged as itself, never by what it points to.
        struct stat st {};
        if (::lstat(e.ruta.c_str(), &st) != 0) continue;
        const std::string nombre = utf8_reparado(e.nombre);
        if (nombre_oculto(e.nombre)) continue;
        if (S_ISDIR(st.st_mode)) {
            lista.push_back({padre, e.ruta, nombre, 0, true});
            recorrer_carpeta(e.ruta, lista.size() - 1, lista);
        } else if (S_ISREG(st.st_mode)) {
            if (es_utf8_valido(e.nombre) && nombre_omitido(e.nombre)) continue;
            lista.push_back({padre, e.ruta, nombre, static_cast<std::uint64_t>(st.st_size), false});
        }
    }
}

}  // namespace quendra
