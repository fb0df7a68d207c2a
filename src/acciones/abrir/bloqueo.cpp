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
    // The status decides, and it is known once the head is whole: only a 409's body (who holds the
    // document) is read. Stopping at any other head means a body that is slow to come, or never
    // comes, cannot turn a lock the server granted into "no answer".
    peticion.al_recibir_cabeza = [](const red::Respuesta& cabeza) -> std::expected<red::Receptor, std::string> {
        if (cabeza.estado == 409) return red::Receptor{};
        return std::unexpected(std::string("cuerpo no leído"));
    };
    peticion.limites.tope_memoria = 64u << 10;  // a holder's name

    const auto r = red::enviar(peticion);
    const int estado = r ? r->estado : r.error().estado;
    if (!r && estado == 0) {
        const bool tarde = r.error().tipo == red::TipoFallo::TiempoAgotado || r.error().tipo == red::TipoFallo::Estancada;
        return SinRespuesta{tarde ? "el servidor tardó demasiado" : "sin conexión con el servidor", tarde};
    }
    if (estado >= 200 && estado <= 299) return Bloqueado{};
    if (estado == 403) return Rechazado{"sin permiso de edición"};
    if (estado == 409) {
        // A 409 whose body broke off or ran late still says the document is held: only not by whom.
        if (r) {
            const auto bloqueo = leer_registro_de_texto<RespuestaBloqueo>(r->cuerpo);
            if (bloqueo && bloqueo->por) return EnEdicion{*bloqueo->por};
        }
        return EnEdicion{"otro usuario"};
    }
    return Rechazado{"el servidor respondió " + std::to_string(estado)};
}

std::optional<std::string> renovar_bloqueo(const std::string& servidor, const std::string& token,
                                           const std::string& clave, std::chrono::milliseconds limite) {
    auto peticion = red::peticion_api("POST", red::url_documento(servidor, clave), token);
    red::poner_cuerpo(peticion, R"({"accion":"renovar"})", "application/json");
    peticion.limites.total = limite;
    peticion.limites.tope_memoria = 64u << 10;  // a token
    const auto r = red::enviar(peticion);
    if (!r || r->estado < 200 || r->estado > 299) return std::nullopt;
    const auto respuesta = leer_registro_de_texto<RespuestaRenovar>(r->cuerpo);
    if (!respuesta || !respuesta->token || respuesta->token->empty()) return std::nullopt;
    return *respuesta->token;
}

void avisar_abierto(const std::string& servidor, const std::string& token, const std::string& clave) {
    (void)cambiar_estado_documento(servidor, token, clave, "abierto");
}

void liberar_en_servidor(const std::string& servidor, const std::string& token, const std::string& clave) {
    (void)cambiar_estado_documento(servidor, token, clave, "liberar");
}

}  // namespace quendra
