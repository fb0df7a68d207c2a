#include "acciones/abrir/bloqueo.h"

#include "registros/escritor.h"
#include "registros/servidor_respuestas.h"

namespace quendra {

ResultadoBloqueo cambiar_estado_documento(const std::string& servidor, const std::string& token,
                                          const std::string& clave, const std::string& accion,
                                          std::chrono::milliseconds limite) {
    auto peticion = red::peticion_api("POST", red::url_documento(servidor, clave), token);
    std::string cuerpo = "{\"accion\":";
    escribir_json(cuerpo, accion);
    cuerpo += "}";
    red::poner_cuerpo(peticion, std::move(cuerpo), "application/json");
    peticion.limites.total = limite;

    const auto r = red::enviar(peticion);
    if (!r) {
        const bool tarde = r.error().tipo == red::TipoFallo::TiempoAgotado || r.error().tipo == red::TipoFallo::Estancada;
        if (!r.error().con_respuesta()) {
            return SinRespuesta{tarde ? "el servidor tardó demasiado" : "sin conexión con el servidor"};
        }
        // A 409 whose body broke off still says who holds the document: only not by name.
        if (r.error().estado == 409) return EnEdicion{"otro usuario"};
        if (r.error().estado >= 200 && r.error().estado <= 299) return Bloqueado{};
        if (r.error().estado == 403) return Rechazado{"sin permiso de edición"};
        return Rechazado{"el servidor respondió " + std::to_string(r.error().estado)};
    }
    if (r->exito()) return Bloqueado{};
    if (r->estado == 403) return Rechazado{"sin permiso de edición"};
    if (r->estado == 409) {
        const auto bloqueo = leer_registro_de_texto<RespuestaBloqueo>(r->cuerpo);
        if (bloqueo && bloqueo->por) return EnEdicion{*bloqueo->por};
        return EnEdicion{"otro usuario"};
    }
    return Rechazado{"el servidor respondió " + std::to_string(r->estado)};
}

void avisar_abierto(const std::string& servidor, const std::string& token, const std::string& clave) {
    (void)cambiar_estado_documento(servidor, token, clave, "abierto");
}

void liberar_en_servidor(const std::string& servidor, const std::string& token, const std::string& clave) {
    (void)cambiar_estado_documento(servidor, token, clave, "liberar");
}

}  // namespace quendra
