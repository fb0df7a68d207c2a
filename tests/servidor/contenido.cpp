// The indexing routes of the fake server: the settings for this machine and the text it sends.

#include "servidor/servidor_prueba.h"

namespace quendra::pruebas {

namespace {

// Only the bearer check gates this handler. GET answers with the stored "contenido.config" value
// or a built-in default. Any other method stores the body under "contenido.cuerpo." plus the path
// key, then answers with "contenido.respuesta" or a default.
Contestacion contenido(const PeticionRecibida& p, const std::vector<std::string>& par, EstadoServidor& e) {
    if (!e.usuario(p)) return Contestacion{401, "{}"};
    if (p.metodo == "GET") {
        const auto config = e.valores.find("contenido.config");
        return Contestacion{200, config != e.valores.end() ? config->second
                                                           : R"({"contenido":true,"filtros":["txt"],"planas":[]})"};
    }
    e.valores["contenido.cuerpo." + par[0]] = p.cuerpo;
    const auto respuesta = e.valores.find("contenido.respuesta");
    return Contestacion{200, respuesta != e.valores.end() ? respuesta->second : R"({"estado":"guardado"})"};
}

}  // namespace

void anadir_rutas_contenido(ServidorPrueba& servidor) {
    for (const char* metodo : {"GET", "PUT"}) {
        // Each pattern holds exactly one "{}", so par[0] is always the key segment, whichever of
        // the two path shapes the client uses.
        servidor.ruta(metodo, "/api/documentos/contenido.php/api/documentos/{}", contenido);
        servidor.ruta(metodo, "/contenido.php/api/documentos/{}", contenido);
    }
}

}  // namespace quendra::pruebas
