#include "acciones/abrir/no_subidos.h"

#include <algorithm>
#include <mutex>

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

// A closing adds to the list on its own thread while the person may be answering the start's window
// on the main thread: one change at a time, so that a removal after a read never takes what was
// added in between.
std::mutex& cambios_lista() {
    static std::mutex m;
    return m;
}

// What this run's closings added to the list (under cambios_lista): an update that goes on after all
// takes back only these, never what an earlier run listed and the person may not have read yet.
std::vector<NoSubido>& anotados_en_esta_ejecucion() {
    static std::vector<NoSubido> anotados;
    return anotados;
}

void borrar_lista(const std::filesystem::path& carpeta) {
    if (carpeta.empty()) return;
    // Flushed: after a power cut, a list the person was already told of (or whose copies went back to
    // syncing) must not name them again.
    if (auto r = borrar_fichero_duradero(carpeta / kFicheroNoSubidos); !r) {
        escribir_log("no se pudo borrar la lista de cambios sin subir: " + r.error());
    }
}

}  // namespace

ResultadoJson leer_json(const ValorJson& v, NoSubido& r) { return leer_registro(v, def_no_subido, r); }
void escribir_json(std::string& salida, const NoSubido& r) { escribir_registro(salida, def_no_subido, r); }

std::expected<std::vector<NoSubido>, std::string> leer_lista_no_subidos(const std::filesystem::path& carpeta) {
    if (carpeta.empty()) return std::vector<NoSubido>{};
    const auto ruta = carpeta / kFicheroNoSubidos;
    std::error_code ec;
    if (std::filesystem::symlink_status(ruta, ec).type() == std::filesystem::file_type::not_found) {
        return std::vector<NoSubido>{};
    }
    const auto texto = leer_fichero_entero(ruta);
    if (!texto) return std::unexpected(texto.error());
    auto lista = leer_registro_de_texto<std::vector<NoSubido>>(*texto);
    if (!lista) return std::unexpected(std::string("no es una lista de copias"));
    return std::move(*lista);
}

std::vector<NoSubido> leer_no_subidos(const std::filesystem::path& carpeta) {
    return leer_lista_no_subidos(carpeta).value_or(std::vector<NoSubido>{});
}

void anotar_no_subidos(const std::filesystem::path& carpeta, const std::vector<NoSubido>& copias) {
    for (const auto& c : copias) {
        escribir_log("cierre: cambios sin subir de \"" + c.nombre + "\" (" + c.clave + "): la copia queda en " +
                     c.ruta);
    }
    if (copias.empty() || carpeta.empty()) return;
    const std::lock_guard cambio(cambios_lista());
    auto leida = leer_lista_no_subidos(carpeta);
    // What it named cannot be recovered from it; its copies were named in the log when it was written.
    if (!leida) escribir_log("cierre: la lista anterior de cambios sin subir no se pudo leer: " + leida.error());
    auto lista = leida.value_or(std::vector<NoSubido>{});
    auto& propios = anotados_en_esta_ejecucion();
    for (const auto& c : copias) {
        if (std::find(lista.begin(), lista.end(), c) != lista.end()) continue;
        lista.push_back(c);
        if (std::find(propios.begin(), propios.end(), c) == propios.end()) propios.push_back(c);
    }
    if (auto r = escribir_fichero_atomico(carpeta / kFicheroNoSubidos, a_json(lista)); !r) {
        escribir_log("cierre: no se pudo guardar la lista de cambios sin subir: " + r.error());
    }
}

void avisar_no_subidos(Aplicacion& app) {
    const auto carpeta = app.carpeta_aplicacion();
    limpiar_temporales_atomicos(carpeta / kFicheroNoSubidos);
    const auto leida = leer_lista_no_subidos(carpeta);
    const auto lista = leida.value_or(std::vector<NoSubido>{});
    std::string texto;
    if (!leida) {
        // Some copy did not go up at the last closing, and which is not known: the person is told
        // that much, and where the log named them.
        texto = "No se pudo leer la lista de copias (" + leida.error() + "); cada una se nombra en " +
                (carpeta / kFicheroLogArranque).string();
        escribir_log("no se pudo leer la lista de cambios sin subir: " + leida.error());
    }
    for (const auto& c : lista) {
        if (!texto.empty()) texto += "\n";
        texto += c.ruta;
    }
    if (!texto.empty()) {
        // A window that stays until read, not a notice that hides in 2 s: a page that is still
        // loading at start would not even draw one. The list goes only once the person has pressed
        // its button or closed it; a window the application's own end takes (or one never shown)
        // leaves it for the next start, as does a list a closing added to meanwhile.
        app.confirmar(kAvisoCambiosSinSubir, texto, "Entendido", std::nullopt, [carpeta, lista](bool vista) {
            if (!vista) return;
            const std::lock_guard cambio(cambios_lista());
            if (leer_no_subidos(carpeta) == lista) borrar_lista(carpeta);
        });
        return;
    }
    olvidar_no_subidos(carpeta);
}

void olvidar_no_subidos(const std::filesystem::path& carpeta) {
    const std::lock_guard cambio(cambios_lista());
    auto& propios = anotados_en_esta_ejecucion();
    const auto leida = leer_lista_no_subidos(carpeta);
    if (!leida) {
        // Unreadable: what it names is not known, so it stays for the next start to say so.
        escribir_log("no se pudo leer la lista de cambios sin subir: " + leida.error());
        propios.clear();
        return;
    }
    std::vector<NoSubido> queda;
    for (const auto& c : *leida) {
        if (std::find(propios.begin(), propios.end(), c) == propios.end()) queda.push_back(c);
    }
    propios.clear();
    if (queda.size() == leida->size() && !queda.empty()) return;
    if (queda.empty()) {
        borrar_lista(carpeta);
    } else if (auto r = escribir_fichero_atomico(carpeta / kFicheroNoSubidos, a_json(queda)); !r) {
        escribir_log("no se pudo guardar la lista de cambios sin subir: " + r.error());
    }
}

}  // namespace quendra
