/*
 * Shared libcurl helpers: a one-time global initialisation, checks and readings of addresses
 * through curl's URL parser, and the translation of a failed transfer's curl code into a kind and
 * a Spanish message. Each address helper parses with a fresh CURLU handle and frees both the
 * handle and every string curl returned, on success and failure alike. Failure messages name the
 * host with anfitrion_de, so the user sees where the request was going.
 */
#include "red/curl_comun.h"

#include <cerrno>
#include <mutex>

namespace quendra::red {

// call_once makes concurrent first callers wait for the single curl_global_init. Its outcome is
// kept, so a failed init is not retried and every later call also answers false.
bool iniciar_curl() {
    static std::once_flag una;
    static bool bien = false;
    std::call_once(una, [] { bien = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return bien;
}

FalloRed fallo(TipoFallo tipo, std::string texto, int estado) {
    return FalloRed{tipo, std::move(texto), estado};
}

std::string texto_duracion(std::chrono::milliseconds d) {
    // A whole number of seconds is shown in seconds: 60000 ms gives "60 s", while 1500 ms gives
    // "1500 ms".
    if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
    return std::to_string(d.count()) + " ms";
}

std::expected<std::string, FalloRed> comprobar_url(const Peticion& p) {
    CURLU* u = curl_url();
    if (u == nullptr) return std::unexpected(fallo(TipoFallo::Invalida, "sin memoria"));
    std::string esquema;
    bool bien = curl_url_set(u, CURLUPART_URL, p.url.c_str(), 0) == CURLUE_OK;
    if (bien) {
        char* e = nullptr;
        char* h = nullptr;
        bien = curl_url_get(u, CURLUPART_SCHEME, &e, 0) == CURLUE_OK &&
               curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK && h != nullptr && h[0] != '\0';
        if (e != nullptr) esquema = e;
        curl_free(e);
        curl_free(h);
    }
    curl_url_cleanup(u);
    if (!bien) return std::unexpected(fallo(TipoFallo::Invalida, "dirección no válida"));
    // https always passes, and http passes only when the request does not set solo_https. Any
    // other scheme fails, with a message that names whichever rule applied.
    if (esquema != "https" && (p.solo_https || esquema != "http")) {
        return std::unexpected(fallo(TipoFallo::Invalida, p.solo_https ? "solo se admiten direcciones https"
                                                                        : "solo se admiten direcciones http y https"));
    }
    return esquema;
}

std::string anfitrion_de(const std::string& url) {
    CURLU* u = curl_url();
    std::string r;
    if (u != nullptr && curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* h = nullptr;
        char* puerto = nullptr;
        if (curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK && h != nullptr) r = h;
        if (curl_url_get(u, CURLUPART_PORT, &puerto, 0) == CURLUE_OK && puerto != nullptr) r += std::string(":") + puerto;
        curl_free(h);
        curl_free(puerto);
    }
    curl_url_cleanup(u);
    // An unreadable address still yields a usable noun for the messages.
    return r.empty() ? "el servidor" : r;
}

std::optional<std::string> origen_de(const std::string& url) {
    CURLU* u = curl_url();
    if (u == nullptr) return std::nullopt;
    std::optional<std::string> r;
    char* esquema = nullptr;
    char* host = nullptr;
    char* puerto = nullptr;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_SCHEME, &esquema, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PORT, &puerto, CURLU_DEFAULT_PORT) == CURLUE_OK) {
        std::string texto = std::string(esquema) + "://" + host + ":" + puerto;
        for (char& c : texto) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        r = std::move(texto);
    }
    curl_free(esquema);
    curl_free(host);
    curl_free(puerto);
    curl_url_cleanup(u);
    return r;
}

std::optional<std::string> resolver_url(const std::string& base, const std::string& destino) {
    CURLU* u = curl_url();
    if (u == nullptr) return std::nullopt;
    std::optional<std::string> r;
    char* completa = nullptr;
    // The flags curl itself uses for a Location it follows.
    if (curl_url_set(u, CURLUPART_URL, base.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
        curl_url_set(u, CURLUPART_URL, destino.c_str(),
                     CURLU_URLENCODE | CURLU_ALLOW_SPACE | CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_URL, &completa, 0) == CURLUE_OK) {
        r = completa;
    }
    curl_free(completa);
    curl_url_cleanup(u);
    return r;
}

FalloRed traducir_curl(CURLcode codigo, const DatosFalloCurl& d) {
    const int estado = d.estado;
    const long sistema = d.errno_sistema;
    const char* detalle = d.detalle;
    // Messages name d.url, the address being fetched when the transfer failed, not necessarily the
    // request's first one.
    const std::string anfitrion = anfitrion_de(d.url);
    switch (codigo) {
        case CURLE_UNSUPPORTED_PROTOCOL:
            // The first address was checked before sending, so only a redirect gets here.
            return fallo(TipoFallo::Redireccion, "redirección a una dirección no permitida");
        case CURLE_TOO_MANY_REDIRECTS:
            return fallo(TipoFallo::Redireccion, "demasiadas redirecciones");
        case CURLE_URL_MALFORMAT:
            return fallo(TipoFallo::Redireccion, "redirección a una dirección no válida");
        case CURLE_COULDNT_RESOLVE_HOST:
            return fallo(TipoFallo::Conexion, "no se encontró el servidor " + anfitrion);
        case CURLE_COULDNT_RESOLVE_PROXY:
            return fallo(TipoFallo::Conexion, "no se encontró el proxy");
        case CURLE_COULDNT_CONNECT:
            // The system error separates a refused connection from an unreachable host; any other
            // cause gets the generic wording.
            if (sistema == ECONNREFUSED) return fallo(TipoFallo::Conexion, "conexión rechazada por " + anfitrion);
            if (sistema == ENETUNREACH || sistema == EHOSTUNREACH) {
                return fallo(TipoFallo::Conexion, anfitrion + " es inalcanzable");
            }
            return fallo(TipoFallo::Conexion, "no se pudo conectar con " + anfitrion);
        case CURLE_OPERATION_TIMEDOUT:
            // Only the connect limit is left to curl; the stall limit and the cap are our own.
            return fallo(TipoFallo::TiempoAgotado, "tiempo de conexión agotado con " + anfitrion + " (" +
                                                       texto_duracion(d.limite_conexion) + ")");
        case CURLE_PEER_FAILED_VERIFICATION:
            return fallo(TipoFallo::Tls, "el certificado de " + anfitrion + " no es válido");
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_SHUTDOWN_FAILED:
            // All these TLS failures share one message; only a failed certificate verification is
            // singled out above.
            return fallo(TipoFallo::Tls, "falló la conexión segura con " + anfitrion);
        case CURLE_GOT_NOTHING:
            return fallo(TipoFallo::Conexion, anfitrion + " cerró la conexión sin responder");
        case CURLE_PARTIAL_FILE:
            // Failures that can happen while a body arrives carry the status, so the caller still
            // knows which answer was being read. The resolve and connect failures above leave it
            // at 0.
            return fallo(TipoFallo::Conexion, "la respuesta se cortó antes de terminar", estado);
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
            return fallo(TipoFallo::Conexion, "se perdió la conexión con " + anfitrion, estado);
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return fallo(TipoFallo::Conexion, "respuesta no válida de " + anfitrion, estado);
        default: {
            std::string texto = "error de red: ";
            // The error buffer's text is used when it holds any; otherwise the code's generic text
            // from curl_easy_strerror.
            texto += (detalle != nullptr && detalle[0] != '\0') ? detalle : curl_easy_strerror(codigo);
            return fallo(TipoFallo::Conexion, std::move(texto), estado);
        }
    }
}

}  // namespace quendra::red
