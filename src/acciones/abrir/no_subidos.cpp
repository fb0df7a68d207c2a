#include "acciones/abrir/no_subidos.h"

#include <algorithm>

#include "plataforma/ficheros.h"
#include "registros/registro.h"
#include "util/arranque_log.h"

namespace quendra {

namespace {

constexpr CampoJson<NoSubido> campos_no_subido[] = {
    campo<&NoSubido::clave>("clave"),
    campo<&NoSubido::nombre>("nombre"),
    campo<&NoSubido::ruta>("ruta"),
};
constexpr DefinicionRegistro<NoSubido> def_no_subido{"NoSubido", campos_no_subido};

}  // namespace

ResultadoJson leer_json(const ValorJson& v, NoSubido& r) { return leer_registro(v, def_no_subido, r); }
void escribir_json(std::string& salida, const NoSubido& r) { escribir_registro(salida, def_no_subido, r); }

std::vector<NoSubido> leer_no_subidos(const std::filesystem::path& carpeta) {
    if (carpeta.empty()) return {};
    const auto texto = leer_fichero_entero(carpeta / kFicheroNoSubidos);
    if (!texto) return {};
    auto lista = leer_registro_de_texto<std::vector<NoSubido>>(*texto);
    return lista ? std::move(*lista) : std::vector<NoSubido>{};
}

void anotar_no_subidos(const std::filesystem::path& carpeta, const std::vector<NoSubido>& copias) {
    for (const auto& c : copias) {
        escribir_log("cierre: cambios sin subir de \"" + c.nombre + "\" (" + c.clave + "): la copia queda en " +
                     c.ruta);
    }
    if (copias.empty() || carpeta.empty()) return;
    auto lista = leer_no_subidos(carpeta);
    for (const auto& c : copias) {
        if (std::find(lista.begin(), lista.end(), c) == lista.end()) lista.push_back(c);
    }
    if (auto r = escribir_fichero_atomico(carpeta / kFicheroNoSubidos, a_json(lista)); !r) {
        escribir_log("cierre: no se pudo guardar la lista de cambios sin subir: " + r.error());
    }
}

void avisar_no_subidos(Aplicacion& app) {
    const auto carpeta = app.carpeta_aplicacion();
    limpiar_temporales_atomicos(carpeta / kFicheroNoSubidos);
    const auto lista = leer_no_subidos(carpeta);
    if (!lista.empty()) {
        std::string texto;
        for (const auto& c : lista) {
            if (!texto.empty()) texto += "\n";
            texto += c.ruta;
        }
        // A window that stays until read, not a notice that hides in 2 s: a page that is still
        // loading at start would not even draw one. The list goes only once the person has pressed
        // its button or closed it; a window the application's own end takes (or one never shown)
        // leaves it for the next start, as does a list a closing added to meanwhile.
        app.confirmar(kAvisoCambiosSinSubir, texto, "Entendido", std::nullopt, [carpeta, lista](bool leida) {
            if (leida && leer_no_subidos(carpeta) == lista) olvidar_no_subidos(carpeta);
        });
        return;
    }
    olvidar_no_subidos(carpeta);
}

void olvidar_no_subidos(const std::filesystem::path& carpeta) {
    if (carpeta.empty()) return;
    // Flushed: after a power cut, a list the person was already told of (or whose copies went back to
    // syncing) must not name them again.
    if (auto r = borrar_fichero_duradero(carpeta / kFicheroNoSubidos); !r) {
        escribir_log("no se pudo borrar la lista de cambios sin subir: " + r.error());
    }
}

}  // namespace quendra
