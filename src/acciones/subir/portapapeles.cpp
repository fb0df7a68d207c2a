/*
 * Builds the clipboard's file list for the page. portapapeles_ficheros reads the copied paths
 * through the upload steps, and leer_ficheros_portapapeles handles each in order. Trailing
 * separators are trimmed and paths with no final name are skipped. A copied folder is added to the
 * scope recursively and walked by listar_carpeta_portapapeles with a fresh CarpetasVistas; a
 * copied file is added non-recursively. The walk and the outer loop share `lista` and stop as soon
 * as `truncado` is set.
 */
#include "acciones/subir/portapapeles.h"

#include <sys/stat.h>

#include "acciones/subir/fichero_elegido.h"
#include "acciones/subir/ventana.h"

namespace quendra {

namespace fs = std::filesystem;

namespace {

// Marks a folder as expanded; false when it was already (a link led back to it).
bool visitar(const fs::path& carpeta, CarpetasVistas& vistas) {
    struct stat st {};
    // A folder that cannot be looked at counts as new, so the walk still tries to list it.
    if (::stat(carpeta.c_str(), &st) != 0) return true;
    return vistas.emplace(static_cast<unsigned long>(st.st_dev), static_cast<unsigned long>(st.st_ino)).second;
}

bool es_carpeta(const fs::path& ruta) {
    // An error reads as not a folder, leaving the path to atributos_fichero.
    std::error_code ec;
    return fs::is_directory(ruta, ec);
}

// "/a/b/" names "b": a file list may end a folder's path with its separator.
fs::path sin_barra_final(fs::path ruta) {
    // The size check keeps "/" itself; "/a/b//" becomes "/a/b".
    while (ruta.native().size() > 1 && ruta.native().back() == '/')
        ruta = fs::path(ruta.native().substr(0, ruta.native().size() - 1));
    return ruta;
}

}  // namespace

void listar_carpeta_portapapeles(const fs::path& ruta, const std::string& rel, ListaPortapapeles& lista,
                                 CarpetasVistas& vistas) {
    std::error_code ec;
    fs::directory_iterator it(ruta, ec);
    if (ec) return;
    bool alguna = false;
    // An error while advancing ends this folder's listing and keeps what was already appended.
    for (const fs::directory_iterator fin; it != fin; it.increment(ec)) {
        if (ec) break;
        // This is set before any filtering, so a folder holding only links is not recorded as
        // empty.
        alguna = true;
        // The check comes before the entry is judged, so reaching the limit truncates even on a
        // link. Returning here unwinds every level, because each caller checks `truncado`.
        if (lista.ficheros.size() >= kLimiteFicherosPortapapeles) {
            lista.truncado = true;
            return;
        }
        const fs::path entrada = it->path();
        // A link inside a copied folder is neither followed nor listed, as in the folder upload: it
        // may lead out of what was copied.
        const fs::file_status propio = it->symlink_status(ec);
        if (ec || fs::is_symlink(propio)) {
            ec.clear();
            continue;
        }
        // For example, `rel` "fotos" and the entry "a.jpg" give "fotos/a.jpg".
        const std::string hijo = rel + "/" + texto_de_ruta(entrada.filename());
        if (fs::is_directory(propio)) {
            // A sub-folder is counted even when it was already expanded through another path.
            lista.carpetas = lista.carpetas.valor + 1;
            if (visitar(entrada, vistas)) listar_carpeta_portapapeles(entrada, hijo, lista, vistas);
            if (lista.truncado) return;
            continue;
        }
        const auto a = atributos_fichero(entrada);
        // Entries whose attributes cannot be read are skipped; non-regular ones are listed with
        // size 0.
        if (!a) continue;
        lista.ficheros.push_back({texto_de_ruta(entrada), hijo, a->tam, a->modificado});
    }
    if (!alguna) lista.vacias.push_back(rel);
}

ListaPortapapeles leer_ficheros_portapapeles(const std::vector<fs::path>& rutas, const AnadirAmbito& anadir_ambito) {
    ListaPortapapeles lista;
    for (const auto& original : rutas) {
        const fs::path ruta = sin_barra_final(original);
        const fs::path final = ruta.filename();
        if (final.empty() || !ruta.has_relative_path()) continue;
        const std::string nombre = texto_de_ruta(final);
        if (es_carpeta(ruta)) {
            lista.carpetas = lista.carpetas.valor + 1;
            if (anadir_ambito) anadir_ambito(ruta, true);
            CarpetasVistas vistas;
            // The copied folder is marked first, so a link leading back to it is not expanded
            // again.
            visitar(ruta, vistas);
            listar_carpeta_portapapeles(ruta, nombre, lista, vistas);
            if (lista.truncado) break;
            continue;
        }
        const auto a = atributos_fichero(ruta);
        if (!a) continue;
        if (anadir_ambito) anadir_ambito(ruta, false);
        lista.ficheros.push_back({texto_de_ruta(ruta), nombre, a->tam, a->modificado});
    }
    return lista;
}

std::expected<ListaPortapapeles, std::string> portapapeles_ficheros(Aplicacion& app) {
    const auto pasos = app.pasos_subir();
    if (!pasos || !pasos->leer_portapapeles) return ListaPortapapeles{};
    return leer_ficheros_portapapeles(pasos->leer_portapapeles(), pasos->anadir_ambito);
}

}  // namespace quendra
