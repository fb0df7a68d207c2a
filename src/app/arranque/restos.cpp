/*
 * Finds where this program's leftovers sit for the running user and removes them at start-up.
 * restos_del_programa gathers the places: the versions folder, the temporary base, each file the
 * atomic writer writes, and the tools and downloads folders. limpiar_restos_al_arrancar hands each
 * place to its own cleaner. A place whose lookup yields nothing is left out, and its cleaner is
 * never called.
 */
#include "app/arranque/restos.h"

#include "acciones/actualizar/flujo.h"
#include "acciones/autofirma/automatico.h"
#include "acciones/autofirma/firma.h"
#include "acciones/chat_ventana/chat_ventana.h"
#include "acciones/configuracion/configuracion.h"
#include "acciones/herramientas/descubrimiento.h"
#include "acciones/herramientas/instalacion.h"
#include "acciones/ocr/herramientas_ocr.h"
#include "acciones/ocr/politica_imagemagick.h"
#include "acciones/vista_previa/vista_previa.h"
#include "app/instancia/enlaces.h"
#include "app/ventanas/estado_ventanas.h"
#include "app/ventanas/monitor.h"
#include "plataforma/acciones_sistema.h"
#include "plataforma/autoinicio.h"
#include "plataforma/ficheros.h"
#include "plataforma/restos.h"
#include "plataforma/rutas.h"
#include "plataforma/versiones.h"

namespace quendra {

RestosAlArrancar restos_del_programa(const Aplicacion& app, const std::filesystem::path& carpeta_aplicacion) {
    RestosAlArrancar r;
    r.versiones = carpeta_versiones();
    if (auto base = base_temporal()) r.base_temporal = std::move(*base);
    auto& atomicos = r.ficheros_atomicos;
    if (auto ruta = ruta_config(app)) atomicos.push_back(std::move(*ruta));
    if (auto ruta = ruta_monitor(app)) atomicos.push_back(std::move(*ruta));
    // With an empty application folder there is no window-state file to add.
    if (!carpeta_aplicacion.empty()) atomicos.push_back(carpeta_aplicacion / std::string(kFicheroEstadoVentanas));
    // Chat and preview each keep their own geometry file, so both are listed.
    for (const auto* flotante : {&kChat, &kVistaPrevia}) {
        if (auto ruta = ruta_geometria(app, *flotante)) atomicos.push_back(std::move(*ruta));
    }
    if (auto ruta = ruta_config_auto(app)) atomicos.push_back(std::move(*ruta));
    atomicos.push_back(ruta_politica_imagemagick());
    atomicos.push_back(fichero_autoinicio());
    const auto registro = registro_esquema_usuario({});
    atomicos.push_back(registro.carpeta_datos / "applications" / std::string(kFicheroEscritorioEnlaces));
    atomicos.push_back(registro.carpeta_config / "mimeapps.list");
    r.herramientas = carpeta_herramientas();
    r.descargas = carpeta_descargas();
    return r;
}

void limpiar_restos_al_arrancar(const RestosAlArrancar& restos) {
    limpiar_restos_actualizacion(restos.versiones, restos.base_temporal);
    // The reading and signing leftovers live under the temporary base, so without one only those
    // two cleaners are skipped; the update cleanup above still runs with the empty optional.
    if (restos.base_temporal) {
        limpiar_restos_lectura(*restos.base_temporal);
        limpiar_restos_firma(*restos.base_temporal / kCarpetaFirma);
    }
    // This runs whether or not this run's own base was found.
    limpiar_bases_temporales_antiguas();
    for (const auto& fichero : restos.ficheros_atomicos) limpiar_temporales_atomicos(fichero);
    if (restos.herramientas) limpiar_restos_herramientas(*restos.herramientas);
    if (restos.descargas) limpiar_restos_guardado(*restos.descargas);
}

}  // namespace quendra
