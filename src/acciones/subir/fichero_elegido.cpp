#include "acciones/subir/fichero_elegido.h"

#include <sys/stat.h>

#include <future>
#include <memory>

#include "acciones/subir/ventana.h"
#include "util/texto.h"

namespace quendra {

namespace fs = std::filesystem;

std::optional<AtributosFichero> atributos_fichero(const fs::path& ruta) {
    struct stat st {};
    if (::stat(ruta.c_str(), &st) != 0) return std::nullopt;
    AtributosFichero a;
    a.tam = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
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

std::expected<std::optional<FicheroElegido>, std::string> elegir_fichero_cmd(Aplicacion& app) {
    const auto pasos = app.pasos_subir();
    if (!pasos || !pasos->elegir_fichero) return std::nullopt;
    // The command's reply waits for the picker; a picker dropped unanswered (the application
    // closing) breaks the promise and answers null.
    auto promesa = std::make_shared<std::promise<std::optional<fs::path>>>();
    auto futuro = promesa->get_future();
    pasos->elegir_fichero([promesa](std::optional<fs::path> elegido) { promesa->set_value(std::move(elegido)); });
    promesa.reset();
    std::optional<fs::path> elegido;
    try {
        elegido = futuro.get();
    } catch (const std::future_error&) {
        return std::nullopt;
    }
    if (!elegido) return std::nullopt;
    auto fichero = describir_fichero_elegido(*elegido);
    if (!fichero) return std::nullopt;
    if (pasos->anadir_ambito) pasos->anadir_ambito(*elegido, false);
    return fichero;
}

}  // namespace quendra
