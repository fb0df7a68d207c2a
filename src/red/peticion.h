#pragma once
// HTTP requests over libcurl: one request, its limits, where its body comes from and goes to, and
// the answer or the failure as values. Qt-free; usable from any thread.
//
// Every request has a connect limit and a stall limit (too few bytes moved for too long), may have
// an overall cap, speaks http or https only (also after redirects, and never from https down to
// http), follows a bounded number of redirects without carrying Authorization to another origin,
// and always verifies TLS certificates. A request that sends a body, the user's token or the
// machine name follows redirects only within the origin it was sent to; a redirect elsewhere is
// not followed and is itself the answer. A request can be cancelled through a flag that is looked
// at about every 100 ms and before every piece of the body.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quendra::red {

struct Cabecera {
    std::string nombre{};
    std::string valor{};
};

// The defaults (20 s to connect, nothing moving for 60 s) are the tool packages' own limits, the
// only ones given for a transfer of unbounded length; requests with a tighter rule set their own.
struct Limites {
    // Time to establish the connection (TCP and TLS), per attempt of a redirect chain.
    std::chrono::milliseconds conexion{20000};
    // Stall limit: the request is abandoned when, over the last `ventana_lenta`, fewer than
    // `bytes_por_segundo` bytes per second have moved in either direction (head included). The
    // wait for the answer's head counts too, so a server that never answers is caught as well.
    std::uint64_t bytes_por_segundo = 1;
    std::chrono::milliseconds ventana_lenta{60000};
    // Cap on the whole request, redirects included; zero means none.
    std::chrono::milliseconds total{0};
    // Redirects followed at most; zero answers the redirect itself.
    int redirecciones = 5;
    // Largest body kept in memory when no receiver was chosen for it.
    std::size_t tope_memoria = 8u << 20;
};

struct Respuesta {
    int estado = 0;
    // The reason phrase of the status line as received; empty over HTTP/2, which has none.
    // Messages for the user use the standard phrase of the code instead (frase_estandar).
    std::string razon{};
    // Headers of the final answer, in arrival order, names as received.
    std::vector<Cabecera> cabeceras{};
    // The body, when it was kept in memory; empty when a receiver took it.
    std::string cuerpo{};
    // Body bytes delivered, to memory or to the receiver.
    std::uint64_t bytes_cuerpo = 0;
    std::string url_final{};

    bool exito() const { return estado >= 200 && estado <= 299; }
    // First header of that name, compared without regard to ASCII case.
    std::optional<std::string> cabecera(std::string_view nombre) const;
    // Content-Length as a number; none when absent or not a plain decimal number.
    std::optional<std::uint64_t> longitud_contenido() const;
};

// Takes one piece of the body; an error stops the transfer and becomes the request's failure.
using Receptor = std::function<std::expected<void, std::string>(std::string_view trozo)>;

// Called as soon as the final answer's status and headers have arrived, before its body. Returns
// where the body goes: a receiver, or an empty function to keep it in memory up to
// `tope_memoria`. An error abandons the request, and the failure keeps the status (a caller that
// needs nothing but the status may stop here). Deciding here keeps an error page out of a file
// that holds a document.
using AlRecibirCabeza = std::function<std::expected<Receptor, std::string>(const Respuesta& cabeza)>;

struct Peticion {
    std::string metodo = "GET";
    std::string url{};
    // Added to curl's own (Host, Accept, Content-Length). A value may be empty. Names and values
    // with line breaks or NUL are refused before anything is sent.
    std::vector<Cabecera> cabeceras{};
    // Request body: in memory, or streamed from a file whose size is taken when the request
    // starts. At most one of the two.
    std::optional<std::string> cuerpo{};
    std::optional<std::filesystem::path> cuerpo_fichero{};
    // Resume offset: above 0 it sends "Range: bytes=N-"; the answer may still be a whole 200.
    std::uint64_t desde = 0;
    // Size of the pieces the body arrives in (bytes); 0 keeps curl's own (16 KiB). Large
    // downloads go faster with fewer, larger pieces.
    long trozo_recepcion = 0;
    // Refuse any address, first or redirected, that is not https (update packages).
    bool solo_https = false;
    // Certificate authorities trusted in place of the system's (a test's own CA); empty: the system's.
    std::filesystem::path autoridades{};
    // Follow redirects only to the first address's origin (scheme, host and port); a redirect
    // elsewhere is answered as it came, and nothing reaches the other origin. Always so for a
    // method other than GET and HEAD or a request with a body; poner_token and poner_equipo (and
    // so every API request) set it.
    bool solo_mismo_origen = false;
    Limites limites{};
    // Looked at about every 100 ms and before every piece of the body; true abandons the request.
    std::function<bool()> cancelada{};
    AlRecibirCabeza al_recibir_cabeza{};
};

enum class TipoFallo {
    Invalida,        // bad address or header, a scheme other than http/https, unreadable body file
    Conexion,        // not resolved, refused, unreachable, reset, closed without (a whole) answer
    Tls,             // TLS handshake failed or the certificate did not verify
    TiempoAgotado,   // connect limit or overall cap reached
    Estancada,       // stall limit reached
    Redireccion,     // redirect to a refused scheme, or too many redirects
    Cancelada,       // the cancel flag was seen
    DemasiadoGrande, // a body kept in memory went over its cap
    Receptor,        // the caller's receiver (or its choice of receiver) failed
};

struct FalloRed {
    TipoFallo tipo = TipoFallo::Conexion;
    // Spanish description, ready to follow "No se pudo conectar: " and the like.
    std::string texto{};
    // Status of the final answer once its whole head had arrived (its body then stalled, broke or
    // was refused); 0 when none had.
    int estado = 0;

    bool con_respuesta() const { return estado != 0; }
};

using Resultado = std::expected<Respuesta, FalloRed>;

// Keeps connections (and the name cache) between requests made one after another, as the sync
// uploads and the download workers do. One request at a time per client; a client may move
// between threads between requests.
class Cliente final {
public:
    Cliente();
    ~Cliente();
    Cliente(Cliente&&) noexcept;
    Cliente& operator=(Cliente&&) noexcept;
    Cliente(const Cliente&) = delete;
    Cliente& operator=(const Cliente&) = delete;

    struct Interno;
    std::unique_ptr<Interno> interno;
};

Resultado enviar(Cliente& cliente, const Peticion& peticion);
// One request on a fresh client.
Resultado enviar(const Peticion& peticion);

// While set, every request under way, and every one started, ends as cancelled: the application is
// closing and must not wait for a transfer (a download that keeps flowing never stalls).
void cortar_peticiones(bool cortar = true);

// Adds or replaces a header (names compared without regard to ASCII case).
void poner_cabecera(Peticion& peticion, std::string_view nombre, std::string_view valor);
// Sets the body held in memory and its Content-Type.
void poner_cuerpo(Peticion& peticion, std::string cuerpo, std::string_view tipo);

}  // namespace quendra::red
