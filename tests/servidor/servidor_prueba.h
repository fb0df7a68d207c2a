#pragma once
// A fake document server for tests: real HTTP on 127.0.0.1 (or another loopback address) with an
// ephemeral port, started by the constructor and stopped by the destructor.
//
// It keeps users with their tokens and documents with versions, contents and lock holders, and
// answers the document routes (lock actions, download with Range, upload). Every request is logged
// as it arrived. Per-route knobs force a status or a body, delay an answer, hold it at a gate until
// the test opens it, stall it or drop the connection. Later tests add routes of their own with
// `ruta` (a later route with the same pattern wins), so nothing here needs rewriting for them.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quendra::pruebas {

using ParCabecera = std::pair<std::string, std::string>;

// Header values are as the server library parsed them: percent escapes decoded and headers with an
// empty value left out. Tests that care about either read the wire themselves.
struct PeticionRecibida {
    std::string metodo{};
    std::string ruta{};                    // path as sent, escapes kept
    std::vector<std::string> segmentos{};  // the path split at "/" and percent-decoded, one per segment
    std::string consulta{};                // query as sent, without "?"
    std::vector<ParCabecera> cabeceras{};
    std::string cuerpo{};

    // First header of that name (ASCII case ignored).
    std::optional<std::string> cabecera(std::string_view nombre) const;
    // First query parameter of that name, percent-decoded.
    std::optional<std::string> parametro(std::string_view nombre) const;
};

struct Contestacion {
    int estado = 200;
    std::string cuerpo{};
    std::string tipo = "application/json";
    std::vector<ParCabecera> cabeceras{};
};

struct Documento {
    std::string contenido{};
    // Current version number; `versiones` holds every stored content by its version text ("1",
    // "2", ...) and may hold others a test adds ("2.10").
    int version = 1;
    std::map<std::string, std::string> versiones{};
    std::string bloqueado_por{};   // user holding the lock; empty when free
    std::string abierto_por{};     // last user who reported "abierto"
    std::set<std::string> editores{};  // empty: every user may edit
    std::set<std::string> lectores{};  // empty: every user may read
    bool ignorar_rango = false;      // answer Range requests with the whole document (200)
    // Every answer carries an ETag of the current content (its version and size); a Range with an
    // If-Range that does not match it is answered with the whole document, as a server does.
    bool sin_etag = false;           // neither send an ETag nor look at If-Range
    std::optional<std::string> equipo_ultima_subida{};  // X-Qeb-Equipo of the last stored upload
};

// A folder ("C") or document ("D") made by a folder upload's element request; the folders and
// documents a test puts there first stand for what the server folder already holds.
struct ElementoServidor {
    std::string clave{};
    std::string padre{};  // key of the holding folder (the destination's key for the top level)
    std::string tipo{};
    std::string nombre{};
};

struct EstadoServidor {
    std::map<std::string, std::string> tokens{};  // token -> user
    // Elements in creation order; a document element is also in `documentos`, with no content, so
    // the upload's PUT stores it.
    std::vector<ElementoServidor> elementos{};
    std::map<std::string, Documento> documentos{};
    std::uint64_t renovaciones = 0;
    // The lock actions ("bloquear", "liberar"...) in the order the document route acted on them: a
    // request held at a gate arrives (and is logged) before it acts.
    std::vector<std::string> acciones_atendidas{};
    // Free-form values for routes that later tests add.
    std::map<std::string, std::string> valores{};
    // The element route finds an existing name whatever its letter case, as some servers do.
    bool nombres_sin_mayusculas = false;

    // The user of the request's "Authorization: Bearer <token>", if the token is known.
    std::optional<std::string> usuario(const PeticionRecibida& peticion) const;
};

// A route's handler; `parametros` are the decoded segments matched by "{}" in its pattern. It runs
// with the server's state locked, so it must not call the server's own methods.
using Manejador = std::function<Contestacion(const PeticionRecibida& peticion,
                                             const std::vector<std::string>& parametros,
                                             EstadoServidor& estado)>;

enum class Corte {
    Ninguno,
    AntesDeResponder,  // the connection is closed without a byte of answer
    TrasCabecera,      // head and `bytes_antes` body bytes are sent, then the connection is closed
};

// What to do with the requests that a knob matches. With `estado` or `cuerpo` set the route does
// not run (so a forced answer changes no state); a forced body without status answers 200.
struct Ajuste {
    std::optional<int> estado{};
    std::optional<std::string> cuerpo{};
    std::string tipo = "application/json";
    std::vector<ParCabecera> cabeceras{};  // added to the answer (Location for a redirect, say)
    std::chrono::milliseconds retraso{0};
    bool puerta = false;      // held (before the route runs) until abrir_puertas
    // Held after the route has run (its change made) and before the answer leaves, until
    // abrir_puertas: a server that acts at once and answers late.
    bool puerta_tras_ruta = false;
    Corte corte = Corte::Ninguno;
    bool estancar = false;    // head and `bytes_antes` bytes, then silence until the server stops
    std::size_t bytes_antes = 0;
    int veces = -1;           // applies to this many requests, then is spent; -1: to all
    // The body in pieces of this many bytes (0: at once); after each piece `tras_trozo` (when set)
    // is told the body bytes handed to the connection so far. It runs on the server's thread
    // without the server's lock, so a test can act at an exact point of a transfer.
    std::size_t trozo = 0;
    std::function<void(std::uint64_t enviados)> tras_trozo{};
    // A forced body of this many "x" bytes (with its Content-Length), made as it is sent: for sizes
    // a test should not hold in memory; `tras_trozo` is told after each 64 KiB. 0: none.
    std::uint64_t cuerpo_generado = 0;
    // The body in chunks, with no Content-Length: its length is told by its end only (a generated
    // body too).
    bool sin_longitud = false;
};

struct OpcionesServidor {
    std::string direccion = "127.0.0.1";  // another loopback address gives a second "host"
    bool rutas_documentos = true;         // register the document routes
};

class ServidorPrueba final {
public:
    explicit ServidorPrueba(OpcionesServidor opciones = {});
    ~ServidorPrueba();
    ServidorPrueba(const ServidorPrueba&) = delete;
    ServidorPrueba& operator=(const ServidorPrueba&) = delete;

    int puerto() const;
    // "http://<direccion>:<puerto>", without a trailing "/".
    std::string base() const;

    // Routes: pattern segments are literal or "{}" (one whole decoded segment); method "*" is any.
    void ruta(std::string metodo, std::string patron, Manejador manejador);

    // Knobs: `ruta` is a raw path ("/api/documentos/12"), or a prefix ending in "*"; method "*"
    // is any. Knobs apply in the order they were added; each request uses the first live one.
    void ajustar(std::string metodo, std::string ruta, Ajuste ajuste);
    void quitar_ajustes();

    // Gates: waits until at least `n` requests are being held (false when `guarda` runs out
    // first, so a broken test fails instead of hanging); opens the gate for all held now.
    bool esperar_retenidas(std::size_t n, std::chrono::milliseconds guarda = std::chrono::seconds(20));
    void abrir_puertas();

    // Log of every request, in arrival order.
    std::vector<PeticionRecibida> peticiones() const;
    std::vector<PeticionRecibida> peticiones(std::string_view metodo, std::string_view ruta) const;
    bool esperar_peticiones(std::size_t n, std::chrono::milliseconds guarda = std::chrono::seconds(20));
    void olvidar_peticiones();

    // State.
    void anadir_usuario(std::string usuario, std::string token);
    void anadir_documento(std::string clave, std::string contenido);
    void con_estado(const std::function<void(EstadoServidor&)>& cambio);
    std::optional<Documento> documento(const std::string& clave) const;

    struct Interno;

private:
    std::unique_ptr<Interno> interno_;
};

// Registers the document routes on a server (done by the constructor unless told otherwise).
void anadir_rutas_documentos(ServidorPrueba& servidor);

// The folder upload's element route, POST /api/documentos/subir/elemento (part of the document
// routes). A document whose name its folder already holds is a "conflicto" until sent with a
// resolution: "sobrescribir" and "versionar" answer the existing key, "duplicar" makes a new element
// named "name (2)" (or the next free number), "omitir" answers "omitido"; other resolutions conflict
// again. A folder whose name exists answers the existing key. 401 without a known token.
void anadir_rutas_elementos(ServidorPrueba& servidor);

// The indexing routes, under both address forms ("/api/documentos/contenido.php/api/documentos/{clave}"
// and "/contenido.php/api/documentos/{clave}"): GET answers the settings held in
// `valores["contenido.config"]` (JSON text; extraction of txt files when unset); PUT keeps its body
// in `valores["contenido.cuerpo.<clave>"]` and answers `valores["contenido.respuesta"]`, or
// {"estado":"guardado"}. 401 without a known token.
void anadir_rutas_contenido(ServidorPrueba& servidor);

}  // namespace quendra::pruebas
