/*
 * Builds the document server's addresses and requests. The configured base loses its trailing
 * slashes before a fixed path is appended, and a document key is percent-encoded into one segment.
 * Both the token and the machine-name header switch the request to redirects within its own
 * origin.
 */
#include "red/api.h"

#include "util/nombres.h"

namespace quendra::red {

std::string sin_barras_finales(std::string_view servidor) {
    while (!servidor.empty() && servidor.back() == '/') servidor.remove_suffix(1);
    return std::string(servidor);
}

std::string codificar_segmento(std::string_view texto) {
    // A segment made only of dots would be removed by path normalisation even though '.' is
    // unreserved, so each dot is encoded: ".." becomes "%2E%2E".
    if (texto == "." || texto == "..") {
        std::string r;
        for (std::size_t i = 0; i < texto.size(); ++i) r += "%2E";
        return r;
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string r;
    r.reserve(texto.size());
    for (const char c : texto) {
        const auto b = static_cast<unsigned char>(c);
        const bool libre = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                           b == '-' || b == '.' || b == '_' || b == '~';
        if (libre) {
            r.push_back(c);
        } else {
            r.push_back('%');
            // The high nibble, then the low one: a space (0x20) becomes "%20" and the byte 0xC3
            // becomes "%C3"; the cast to unsigned char keeps the shift off negative values.
            r.push_back(kHex[b >> 4]);
            r.push_back(kHex[b & 0x0F]);
        }
    }
    return r;
}

std::string url_servidor(std::string_view servidor, std::string_view ruta) {
    std::string r = sin_barras_finales(servidor);
    r += ruta;
    return r;
}

std::string url_documento(std::string_view servidor, std::string_view clave) {
    return url_servidor(servidor, "/api/documentos/") + codificar_segmento(clave);
}

void poner_token(Peticion& peticion, std::string_view token) {
    poner_cabecera(peticion, "Authorization", std::string("Bearer ") + std::string(token));
    peticion.solo_mismo_origen = true;
}

void poner_equipo(Peticion& peticion) {
    poner_cabecera(peticion, "X-Qeb-Equipo", nombre_equipo());
    // curl drops Authorization at another origin but not a header of ours.
    peticion.solo_mismo_origen = true;
}

Peticion peticion_api(std::string_view metodo, std::string url, std::string_view token) {
    Peticion p;
    p.metodo = std::string(metodo);
    p.url = std::move(url);
    poner_token(p, token);
    return p;
}

}  // namespace quendra::red
