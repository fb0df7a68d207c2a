/*
 * Answers the page's request for one local file chosen by the person. elegir_fichero takes the
 * upload steps from the application and opens the bounded picker. When the picker answers, the
 * chosen path is described: it is looked at through atributos_fichero, and only a regular file is
 * kept. A described file is added to the scope, not recursively, before `fin` receives it.
 */
#include "acciones/subir/fichero_elegido.h"

#include <sys/stat.h>

#include <utility>

#include "acciones/subir/selectores.h"
#include "acciones/subir/ventana.h"
#include "util/ocupado.h"
#include "util/texto.h"

namespace quendra {

namespace fs = std::filesystem;

std::optional<AtributosFichero> atributos_fichero(const fs::path& ruta) {
    struct stat st {};
    // ::stat follows links. Any failure, such as a missing file or no permission, gives none
    // rather than a partial answer.
    if (::stat(ruta.c_str(), &st) != 0) return std::nullopt;
    AtributosFichero a;
    // Only regular files report a size; a folder or device reads as 0.
    a.tam = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
    // A negative time (before 1970) is clamped to 0, and the nanoseconds are dropped.
    a.modificado = st.st_mtim.tv_sec > 0 ? static_cast<std::int64_t>(st.st_mtim.tv_sec) : 0;
    a.regular = S_ISREG(st.st_mode);
    return a;
}

std::string texto_de_ruta(const fs::path& ruta) { return utf8_reparado(ruta.native()); }

std::optional<FicheroElegido> describir_fichero_elegido(const fs::path& ruta) {
    const auto a = atributos_fichero(ruta);
    if (!a || !a->regular) return std::nullopt;
    return FicheroElegido{texto_de_ruta(ruta), texto_de_ruta(ruta.filename()), a->tam, a->modificado};
}

std::expected<void, std::string> elegir_fichero(Aplicacion& app,
                                                std::function<void(std::optional<FicheroElegido>)> fin) {
    const auto pasos = app.pasos_subir();
    if (!pasos || !pasos->elegir_fichero) {
        fin(std::nullopt);
        return {};
    }
    const bool abierto = abrir_selector_acotado(pasos->elegir_fichero, [pasos, fin = std::move(fin)](
                                                                           std::optional<fs::path> elegido) {
        auto fichero = elegido ? describir_fichero_elegido(*elegido) : std::nullopt;
        // The scope grows only for a path that was described, so a cancelled or non-regular choice
        // never widens it.
        if (fichero && pasos->anadir_ambito) pasos->anadir_ambito(*elegido, false);
        fin(std::move(fichero));
    });
    // `fin` was moved into the callback, so a picker that did not open answers only through this
    // error.
    if (!abierto) return std::unexpected(std::string(kOcupadoEnEspera));
    return {};
}

}  // namespace quendra
