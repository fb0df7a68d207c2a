/*
 * Exercises enviar, the HTTP sender, against the fake document server and against raw loopback
 * sockets that write exact bytes. The tests cover which headers go out and to whom, what counts as
 * a whole answer, how status and headers are read, each failure kind, which redirects are
 * followed, and where a body comes from and goes. Tests that hold a request at a server gate run
 * enviar on another thread and wait until the server reports it held. They then act, and open the
 * gates so the server thread is released.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>

#include "red/api.h"
#include "red/comun.h"
#include "red/estado_http.h"
#include "red/peticion.h"

namespace quendra::pruebas {
namespace {

using namespace quendra::red;
using namespace std::chrono_literals;

// A loopback port where nothing listens.
int puerto_cerrado() {
    // Binding to port 0 makes the kernel choose a free port. Reading it back and then closing the
    // socket leaves a port with no listener, so a connection to it is refused.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t l = sizeof a;
    ::bind(s, reinterpret_cast<sockaddr*>(&a), l);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &l);
    ::close(s);
    return ntohs(a.sin_port);
}

// Only the request built by peticion_api carries Authorization; a plain get() to a non-API path
// carries none.
TEST_F(ConServidor, TokenSoloEnLasPeticionesDeLaApi) {
    servidor.ajustar("GET", "/descargas/latest.json", {.cuerpo = "{}"});
    ASSERT_TRUE(enviar(peticion_api("GET", url_documento(servidor.base(), "7"), "tok-ana")));
    ASSERT_TRUE(enviar(get("/descargas/latest.json")));

    const auto api = servidor.peticiones("GET", "/api/documentos/7");
    ASSERT_EQ(api.size(), 1u);
    EXPECT_EQ(api[0].cabecera("Authorization"), "Bearer tok-ana");
    const auto manifiesto = servidor.peticiones("GET", "/descargas/latest.json");
    ASSERT_EQ(manifiesto.size(), 1u);
    EXPECT_EQ(manifiesto[0].cabecera("Authorization"), std::nullopt);
    // No user agent of our own either, and no machine name where it was not asked for.
    EXPECT_EQ(api[0].cabecera("User-Agent"), std::nullopt);
    EXPECT_EQ(api[0].cabecera("X-Qeb-Equipo"), std::nullopt);
}

TEST_F(ConServidor, NombreDeEquipoEnLaCabecera) {
    struct Caso {
        std::optional<std::string> computername;
        std::optional<std::string> hostname;
        std::string esperado;
    };
    // COMPUTERNAME wins over HOSTNAME. In these cases letters, digits, "-", "_" and "." survive,
    // while the space, the non-ASCII ñ, CR and LF are dropped, so "año 2\r\nX" becomes "ao2X".
    const Caso casos[] = {
        {"PC-OFICINA_1", "otro", "PC-OFICINA_1"},
        {std::nullopt, "equipo.local", "equipo.local"},
        {"año 2\r\nX", std::nullopt, "ao2X"},
    };
    for (const auto& c : casos) {
        entorno.poner("COMPUTERNAME", c.computername);
        entorno.poner("HOSTNAME", c.hostname);
        servidor.olvidar_peticiones();
        auto p = peticion_api("PUT", url_documento(servidor.base(), "sin-doc"), "tok-ana");
        poner_equipo(p);
        poner_cuerpo(p, "x", "application/octet-stream");
        ASSERT_TRUE(enviar(p));
        const auto vistas = servidor.peticiones();
        ASSERT_EQ(vistas.size(), 1u);
        EXPECT_EQ(vistas[0].cabecera("X-Qeb-Equipo"), c.esperado);
        EXPECT_EQ(vistas[0].cabecera("Content-Type"), "application/octet-stream");
    }
}

// The fake server's library drops empty header values, so this one is read off the wire.
TEST_F(ConServidor, NombreDeEquipoVacioSeEnviaIgual) {
    // None of "***" survives the filtering, so the header value is empty. The raw server captures
    // the request head to show the header is still sent as "X-Qeb-Equipo:" followed directly by
    // CRLF.
    entorno.poner("COMPUTERNAME", "***");
    ServidorCrudo crudo("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    Peticion p;
    p.url = crudo.url("/api/x");
    poner_equipo(p);
    const auto r = enviar(p);
    // Taken only after enviar returns, by which point the raw server has answered and closed.
    const auto cabeza = crudo.cabeza.get();
    ASSERT_TRUE(r.has_value()) << r.error().texto;
    EXPECT_NE(cabeza.find("\r\nX-Qeb-Equipo:\r\n"), std::string::npos) << cabeza;
}

// What is not a whole answer is none: a connection that closes in the middle of a head (curl takes
// the close for the end of a body with no length), and a head whose length does not read (curl goes
// by its own guess of it). Neither a GET nor a PUT passes for answered.
TEST_F(ConServidor, LoQueNoEsUnaRespuestaEnteraNoEsRespuesta) {
    // The first three end in the middle of a head. The fourth completes an interim 100 head but
    // breaks off the final 204 head. The last three have a whole head whose Content-Length is not
    // a number or overflows 64 bits; the 404 shows that a readable status does not save it.
    const char* cortes[] = {
        "HTTP/1.1 200 OK\r\n",
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n",
        "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No Content\r\n",
        "HTTP/1.1 200 OK\r\nContent-Length: 1x0\r\n\r\n0123456789",
        "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n0123456789",
        "HTTP/1.1 404 Not Found\r\nContent-Length: 1x0\r\n\r\n0123456789",
    };
    for (const char* corte : cortes) {
        // Each method gets its own raw server, since one serves a single request and then closes.
        for (const char* metodo : {"GET", "PUT"}) {
            SCOPED_TRACE(std::string(metodo) + " " + corte);
            ServidorCrudo crudo(corte);
            Peticion p;
            p.metodo = metodo;
            p.url = crudo.url("/api/documentos/1");
            if (p.metodo == "PUT") poner_cuerpo(p, "datos", "application/octet-stream");
            const auto r = enviar(p);
            // The status is streamed only to report a response that was returned when none should
            // have been.
            ASSERT_FALSE(r.has_value()) << r->estado;
            EXPECT_EQ(r.error().tipo, TipoFallo::Conexion) << r.error().texto;
            // No answer is reported for any of these, even where a status line was read.
            EXPECT_FALSE(r.error().con_respuesta());
        }
    }
    // A whole head with no body and no length is an answer: the close ends its body.
    ServidorCrudo entero("HTTP/1.1 200 OK\r\n\r\n");
    Peticion p;
    p.url = entero.url("/api/documentos/1");
    const auto r = enviar(p);
    ASSERT_TRUE(r.has_value()) << r.error().texto;
    EXPECT_EQ(r->estado, 200);
    // The close ends an empty body: zero bytes, still a 200.
    EXPECT_EQ(r->bytes_cuerpo, 0u);
}

TEST_F(ConServidor, EstadoYFraseDeLaRespuesta) {
    struct Caso {
        int estado;
        std::string cuerpo;
        std::string razon_recibida;
        std::string texto;
    };
    // Status, the server's own reason phrase and the body pass through as received. texto_estado
    // builds the user-facing text from the code alone, and exito() holds only for 200 to 299.
    const Caso casos[] = {
        {200, "hola", "OK", "200 OK"},
        {204, "", "No Content", "204 No Content"},
        {404, "", "Not Found", "404 Not Found"},
        {409, "{\"por\":\"luis\"}", "Conflict", "409 Conflict"},
        {503, "caido", "Service Unavailable", "503 Service Unavailable"},
        // The reason phrase shown to the user is the standard one, whatever the server wrote.
        {599, "raro", "Internal Server Error", "599 <unknown status code>"},
    };
    for (const auto& c : casos) {
        // Cleared each case so only this case's status and body apply to /estado.
        servidor.quitar_ajustes();
        servidor.ajustar("*", "/estado", {.estado = c.estado, .cuerpo = c.cuerpo});
        const auto r = enviar(get("/estado"));
        ASSERT_TRUE(r.has_value()) << c.estado << ": " << r.error().texto;
        EXPECT_EQ(r->estado, c.estado);
        EXPECT_EQ(r->razon, c.razon_recibida);
        EXPECT_EQ(r->cuerpo, c.cuerpo);
        EXPECT_EQ(r->bytes_cuerpo, c.cuerpo.size());
        EXPECT_EQ(texto_estado(r->estado), c.texto);
        EXPECT_EQ(r->exito(), c.estado >= 200 && c.estado <= 299);
    }
}

TEST_F(ConServidor, CabecerasDeLaRespuesta) {
    // Lookup ignores case and trims blanks around the value, so " b  " reads as "b".
    // longitud_contenido() gives 5 for the 5-byte body.
    servidor.ajustar("GET", "/c", {.cuerpo = "12345", .cabeceras = {{"X-Uno", "a"}, {"X-Dos", " b  "}}});
    const auto r = enviar(get("/c"));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->cabecera("x-uno"), "a");
    EXPECT_EQ(r->cabecera("X-DOS"), "b");
    EXPECT_EQ(r->longitud_contenido(), 5u);
    EXPECT_EQ(r->cabecera("X-Tres"), std::nullopt);
}

TEST_F(ConServidor, ConexionRechazada) {
    Peticion p;
    // A closed port: refusal is a connection failure with no answer, and its text must contain the
    // Spanish phrase checked below.
    p.url = "http://127.0.0.1:" + std::to_string(puerto_cerrado()) + "/api/documentos/1";
    const auto r = enviar(p);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().tipo, TipoFallo::Conexion);
    EXPECT_FALSE(r.error().con_respuesta());
    EXPECT_NE(r.error().texto.find("conexión rechazada"), std::string::npos) << r.error().texto;
}

// A short stall limit set by the test; the server stalls before its head, right after it or in
// the middle of the body. All are the stall kind; once the head is whole its status is known.
TEST_F(ConServidor, TransferenciaEstancadaSeAbandona) {
    struct Caso {
        const char* nombre;
        Ajuste ajuste;
        int estado;
    };
    // The gate case never sends a head, so no status is known (0). The other two send a whole
    // head, 409 and 200 (the latter with 100 body bytes), and then stall, so their status is
    // reported.
    const Caso casos[] = {
        {"sin cabecera", {.puerta = true}, 0},
        {"tras la cabecera", {.estado = 409, .cuerpo = std::string(5000, 'x'), .estancar = true}, 409},
        {"a mitad del cuerpo", {.cuerpo = std::string(5000, 'x'), .estancar = true, .bytes_antes = 100}, 200},
    };
    for (const auto& c : casos) {
        servidor.quitar_ajustes();
        servidor.ajustar("GET", "/lento", c.ajuste);
        auto p = get("/lento");
        // A rate of 1000 bytes per second over a 300 ms window is the stall limit under test;
        // every case sends less than that and is abandoned.
        p.limites.bytes_por_segundo = 1000;
        p.limites.ventana_lenta = 300ms;
        const auto r = enviar(p);
        ASSERT_FALSE(r.has_value()) << c.nombre;
        EXPECT_EQ(r.error().tipo, TipoFallo::Estancada) << c.nombre << ": " << r.error().texto;
        EXPECT_EQ(r.error().estado, c.estado) << c.nombre;
        // Frees the gate case's held server thread before the next case.
        servidor.abrir_puertas();
    }
}

TEST_F(ConServidor, TopeTotalDeLaPeticion) {
    // The gate holds the POST with no end, so only the 300 ms overall limit can stop it. The kind
    // is TiempoAgotado, distinct from a stall.
    servidor.ajustar("POST", "/api/documentos/1", {.puerta = true});
    auto p = peticion_api("POST", url_documento(servidor.base(), "1"), "tok-ana");
    poner_cuerpo(p, R"({"accion":"bloquear"})", "application/json");
    p.limites.total = 300ms;
    const auto r = enviar(p);
    // Opened before any assertion can return from the test.
    servidor.abrir_puertas();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().tipo, TipoFallo::TiempoAgotado) << r.error().texto;
}

// The connection closes before any answer, or after the head in the middle of the body: callers
// tell "could not connect" from "the download broke" by whether an answer had arrived.
TEST_F(ConServidor, ConexionCortada) {
    struct Caso {
        const char* nombre;
        Ajuste ajuste;
        int estado;
    };
    // Both are connection failures and differ by status: 0 when the connection closed before any
    // head, 200 once the head was read.
    const Caso casos[] = {
        {"antes de responder", {.corte = Corte::AntesDeResponder}, 0},
        {"tras la cabecera", {.cuerpo = std::string(1000, 'z'), .corte = Corte::TrasCabecera, .bytes_antes = 10}, 200},
    };
    for (const auto& c : casos) {
        servidor.quitar_ajustes();
        servidor.ajustar("GET", "/corte", c.ajuste);
        std::string recibido;
        auto p = get("/corte");
        // Called with the head; the Receptor it returns is then given each body piece. Here it
        // collects them, to show that exactly the 10 bytes sent before the cut were delivered.
        p.al_recibir_cabeza = [&](const Respuesta&) -> std::expected<Receptor, std::string> {
            return [&](std::string_view t) -> std::expected<void, std::string> {
                recibido += t;
                return {};
            };
        };
        const auto r = enviar(p);
        ASSERT_FALSE(r.has_value()) << c.nombre;
        EXPECT_EQ(r.error().tipo, TipoFallo::Conexion) << c.nombre << ": " << r.error().texto;
        EXPECT_EQ(r.error().estado, c.estado) << c.nombre;
        EXPECT_EQ(recibido, std::string(c.estado ? 10 : 0, 'z')) << c.nombre;
    }
}

// Where a redirect may lead. A request with a body, the user's token or the machine name stays
// within the origin it was sent to: a redirect elsewhere is not followed but is itself the answer,
// and the other server sees nothing. Anything else may go on (and curl leaves Authorization behind).
TEST_F(ConServidor, RedireccionesSegunLoQueLlevaLaPeticion) {
    entorno.poner("COMPUTERNAME", "equipo-prueba");
    ServidorPrueba otro_host({.direccion = "127.0.0.2"});
    ServidorPrueba otro_puerto;
    // Carries a body, the token and the machine name, any one of which keeps the request to its
    // origin.
    const auto subida = [](const std::string& url) {
        auto p = peticion_api("PUT", url, "tok-ana");
        poner_equipo(p);
        poner_cuerpo(p, "documento", "application/octet-stream");
        return p;
    };
    // No token or machine name, but a body: a redirect to another port is still not followed.
    const auto post_sin_cabeceras = [](const std::string& url) {
        Peticion p;
        p.metodo = "POST";
        p.url = url;
        poner_cuerpo(p, R"({"accion":"bloquear"})", "application/json");
        return p;
    };
    const auto api = [](const std::string& url) { return peticion_api("GET", url, "tok-ana"); };
    const auto solo_equipo = [](const std::string& url) {
        Peticion p;
        p.url = url;
        poner_equipo(p);
        return p;
    };
    const auto anonima = [](const std::string& url) {
        Peticion p;
        p.url = url;
        return p;
    };
    // The token set as a plain header rather than through peticion_api. Per the table it is
    // followed to another host, where Authorization must not arrive.
    const auto token_a_mano = [](const std::string& url) {
        Peticion p;
        p.url = url;
        poner_cabecera(p, "Authorization", "Bearer tok-ana");
        return p;
    };
    struct Caso {
        const char* nombre;
        std::function<Peticion(const std::string&)> peticion;
        int redireccion;
        ServidorPrueba* destino;
        bool seguida;
    };
    const Caso casos[] = {
        {"subida 307 mismo origen", subida, 307, &servidor, true},
        {"subida 308 mismo origen", subida, 308, &servidor, true},
        {"subida 307 otro puerto", subida, 307, &otro_puerto, false},
        {"subida 308 otro puerto", subida, 308, &otro_puerto, false},
        {"subida 308 otro host", subida, 308, &otro_host, false},
        {"post 307 otro puerto", post_sin_cabeceras, 307, &otro_puerto, false},
        // Followed, these would turn into a GET without the body, whose answer would pass for the
        // answer to the upload or the lock.
        {"subida 301 mismo origen", subida, 301, &servidor, false},
        {"subida 303 mismo origen", subida, 303, &servidor, false},
        {"post 302 mismo origen", post_sin_cabeceras, 302, &servidor, false},
        {"api 302 mismo origen", api, 302, &servidor, true},
        {"api 302 otro puerto", api, 302, &otro_puerto, false},
        {"equipo 302 otro host", solo_equipo, 302, &otro_host, false},
        {"anonima 302 otro puerto", anonima, 302, &otro_puerto, true},
        {"token a mano 302 otro host", token_a_mano, 302, &otro_host, true},
    };
    for (const auto& c : casos) {
        // All three servers are reset and given the same /destino each case, so the checks see
        // only this case's requests.
        for (auto* s : {&servidor, &otro_host, &otro_puerto}) {
            s->quitar_ajustes();
            s->ajustar("*", "/destino", {.cuerpo = "llegado"});
            s->olvidar_peticiones();
        }
        const std::string destino = c.destino->base() + "/destino";
        // The redirect's own body must not end up in the answer.
        servidor.ajustar("*", "/origen", {.estado = c.redireccion, .cuerpo = "redirigiendo",
                                          .cabeceras = {{"Location", destino}}});
        auto p = c.peticion(servidor.base() + "/origen");
        int cabezas = 0;
        // The head callback must run once, on the final answer, whether or not the redirect was
        // followed; never on both heads.
        p.al_recibir_cabeza = [&](const Respuesta&) -> std::expected<Receptor, std::string> {
            ++cabezas;
            return Receptor{};
        };
        const auto r = enviar(p);
        ASSERT_TRUE(r.has_value()) << c.nombre << ": " << r.error().texto;
        EXPECT_EQ(cabezas, 1) << c.nombre;
        const auto vistas = c.destino->peticiones("*", "/destino");
        // Not followed: the 3xx itself is the result, its Location intact, and the target received
        // nothing.
        if (!c.seguida) {
            EXPECT_EQ(r->estado, c.redireccion) << c.nombre;
            EXPECT_EQ(r->cabecera("Location"), destino) << c.nombre;
            EXPECT_TRUE(vistas.empty()) << c.nombre;
            continue;
        }
        EXPECT_EQ(r->estado, 200) << c.nombre;
        EXPECT_EQ(r->cuerpo, "llegado") << c.nombre;
        EXPECT_EQ(r->url_final, destino) << c.nombre;
        ASSERT_EQ(vistas.size(), 1u) << c.nombre;
        // A followed redirect keeps method and body, so the PUT arrives as a PUT carrying
        // "documento".
        EXPECT_EQ(vistas[0].metodo, p.metodo) << c.nombre;
        EXPECT_EQ(vistas[0].cuerpo, p.cuerpo.value_or("")) << c.nombre;
        // What says who is asking arrives only where it was sent.
        for (const char* nombre : {"Authorization", "X-Qeb-Equipo"}) {
            // llevada is whether the request itself set the header. It may reach the target only
            // when the target is the original server.
            const bool llevada =
                std::ranges::any_of(p.cabeceras, [&](const Cabecera& h) { return h.nombre == nombre; });
            EXPECT_EQ(vistas[0].cabecera(nombre).has_value(), llevada && c.destino == &servidor)
                << c.nombre << ": " << nombre;
        }
    }
}

TEST_F(ConServidor, RedireccionesRechazadas) {
    struct Caso {
        const char* nombre;
        std::string destino;
        int redirecciones;
    };
    // Schemes other than HTTP in Location are refused even with redirects allowed. /vuelta
    // pointing to itself runs out a limit of 3. All four are Redireccion failures.
    const Caso casos[] = {
        {"file", "file:///etc/passwd", 5},
        {"ftp", "ftp://127.0.0.1/x", 5},
        {"gopher", "gopher://127.0.0.1/x", 5},
        {"bucle", "/vuelta", 3},
    };
    for (const auto& c : casos) {
        servidor.quitar_ajustes();
        servidor.ajustar("GET", "/vuelta", {.estado = 302, .cabeceras = {{"Location", c.destino}}});
        auto p = get("/vuelta");
        p.limites.redirecciones = c.redirecciones;
        const auto r = enviar(p);
        ASSERT_FALSE(r.has_value()) << c.nombre;
        EXPECT_EQ(r.error().tipo, TipoFallo::Redireccion) << c.nombre << ": " << r.error().texto;
    }
    // Without following, the redirect itself is the answer.
    auto p = get("/vuelta");
    // A limit of 0 turns following off, so the 302 with its Location is the answer.
    p.limites.redirecciones = 0;
    const auto r = enviar(p);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->estado, 302);
    EXPECT_EQ(r->cabecera("Location"), "/vuelta");
}

TEST_F(ConServidor, PeticionesInvalidasNoSeEnvian) {
    struct Caso {
        const char* nombre;
        Peticion peticion;
    };
    auto con_cabecera = [&](std::string nombre, std::string valor) {
        auto p = get("/x");
        p.cabeceras.push_back({std::move(nombre), std::move(valor)});
        return p;
    };
    auto con_url = [](std::string url, bool solo_https = false) {
        Peticion p;
        p.url = std::move(url);
        p.solo_https = solo_https;
        return p;
    };
    auto con_metodo = [&](std::string metodo) {
        auto p = get("/x");
        p.metodo = std::move(metodo);
        return p;
    };
    // Each is refused before any connection: CR LF in the token, NUL in a value, a blank or empty
    // header name, a non-HTTP or schemeless URL, plain http where solo_https is set, and a blank
    // in the method.
    const Caso casos[] = {
        {"token con salto de linea", peticion_api("GET", servidor.base() + "/api/x", "t\r\nX-Inyectada: 1")},
        {"valor con NUL", con_cabecera("X-A", std::string("a\0b", 3))},
        {"nombre con blanco", con_cabecera("X A", "b")},
        {"nombre vacio", con_cabecera("", "b")},
        {"file", con_url("file:///etc/passwd")},
        {"ftp", con_url("ftp://127.0.0.1/x")},
        {"sin esquema", con_url("127.0.0.1/x")},
        {"http donde solo vale https", con_url(servidor.base() + "/x", true)},
        {"metodo con blanco", con_metodo("GET /otra")},
    };
    for (const auto& c : casos) {
        const auto r = enviar(c.peticion);
        ASSERT_FALSE(r.has_value()) << c.nombre;
        EXPECT_EQ(r.error().tipo, TipoFallo::Invalida) << c.nombre << ": " << r.error().texto;
    }
    // An empty request log shows none of the nine went out.
    EXPECT_TRUE(servidor.peticiones().empty());
}

TEST_F(ConServidor, PuertaRetieneHastaQueSeAbre) {
    // The gate holds the PUT before its route runs. enviar goes to another thread because it
    // blocks until the gate opens.
    servidor.ajustar("PUT", "/api/documentos/5", {.puerta = true, .veces = 1});
    servidor.anadir_documento("5", "viejo");
    auto p = peticion_api("PUT", url_documento(servidor.base(), "5"), "tok-ana");
    poner_cuerpo(p, "nuevo", "application/octet-stream");
    // p is captured by value, so the thread owns its own request.
    auto envio = std::async(std::launch::async, [p] { return enviar(p); });

    // Returns true once one request is held, so the checks after it do not race the request's
    // arrival.
    ASSERT_TRUE(servidor.esperar_retenidas(1));
    // Held before the route runs: nothing stored, no answer yet.
    EXPECT_EQ(servidor.documento("5")->contenido, "viejo");
    // Polling with a zero wait: timeout means enviar has not yet returned.
    EXPECT_EQ(envio.wait_for(0s), std::future_status::timeout);

    servidor.abrir_puertas();
    const auto r = envio.get();
    ASSERT_TRUE(r.has_value()) << r.error().texto;
    EXPECT_EQ(r->estado, 200);
    EXPECT_EQ(servidor.documento("5")->contenido, "nuevo");
}

TEST_F(ConServidor, CancelacionEnEsperaYEnMitadDelCuerpo) {
    // Waiting for the head: the flag is set from outside while the request is held.
    {
        servidor.ajustar("GET", "/espera", {.puerta = true});
        // Atomic because it is set here while enviar reads it on the other thread.
        std::atomic<bool> cancelar{false};
        auto p = get("/espera");
        p.cancelada = [&] { return cancelar.load(); };
        auto envio = std::async(std::launch::async, [&] { return enviar(p); });
        ASSERT_TRUE(servidor.esperar_retenidas(1));
        cancelar = true;
        const auto r = envio.get();
        // Opened after get(), which releases the held server thread; the failure still reports
        // status 0, since no head came.
        servidor.abrir_puertas();
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().tipo, TipoFallo::Cancelada);
        EXPECT_EQ(r.error().estado, 0);
    }
    // During the body: the flag is set by the first piece; nothing after it is delivered.
    {
        // The server sends 50 body bytes, then stalls. The receiver sets the flag on its first
        // piece, and the result must be Cancelada with status 200, since the head was whole. A
        // plain bool is enough because enviar runs on this same thread.
        servidor.ajustar("GET", "/cuerpo", {.cuerpo = std::string(100000, 'c'), .estancar = true, .bytes_antes = 50});
        bool cancelar = false;
        std::uint64_t recibidos = 0;
        auto p = get("/cuerpo");
        p.cancelada = [&] { return cancelar; };
        p.al_recibir_cabeza = [&](const Respuesta&) -> std::expected<Receptor, std::string> {
            return [&](std::string_view t) -> std::expected<void, std::string> {
                recibidos += t.size();
                cancelar = true;
                return {};
            };
        };
        const auto r = enviar(p);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().tipo, TipoFallo::Cancelada);
        EXPECT_EQ(r.error().estado, 200);
        EXPECT_EQ(recibidos, 50u);
    }
}

// Closing cuts every request: the one under way, and any started before the cut is lifted.
TEST_F(ConServidor, CortarPeticionesTerminaLasEnCursoYLasNuevas) {
    servidor.ajustar("GET", "/espera", {.puerta = true});
    // Held at the gate on another thread so cortar_peticiones() can act while the request is under
    // way.
    auto envio = std::async(std::launch::async, [&] { return enviar(get("/espera")); });
    ASSERT_TRUE(servidor.esperar_retenidas(1));
    // Cuts the held request, and every new one fails as Cancelada until cortar_peticiones(false)
    // lifts the cut.
    cortar_peticiones();
    const auto r = envio.get();
    servidor.abrir_puertas();
    const auto nueva = enviar(get("/otra"));
    // Lifted before the assertions, so a failing check cannot leave later requests cut.
    cortar_peticiones(false);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().tipo, TipoFallo::Cancelada);
    ASSERT_FALSE(nueva.has_value());
    EXPECT_EQ(nueva.error().tipo, TipoFallo::Cancelada);
    const auto despues = enviar(get("/otra"));
    ASSERT_TRUE(despues.has_value()) << despues.error().texto;
}

TEST_F(ConServidor, CuerpoDeLaPeticionDesdeFicheroYDesdeMemoria) {
    servidor.anadir_documento("8", "");
    // 3 MiB plus 17 bytes, so the file body is not a whole number of megabytes.
    const std::string grande(3 * 1024 * 1024 + 17, 'g');
    const auto ruta = entorno.temporal() / "subida.bin";
    escribir_fichero(ruta, grande);

    Cliente cliente;  // one client, requests one after another
    auto p = peticion_api("PUT", url_documento(servidor.base(), "8"), "tok-ana");
    p.cuerpo_fichero = ruta;
    poner_cabecera(p, "Content-Type", "application/octet-stream");
    // The file is sent as the PUT body, and the server stores it byte for byte.
    auto r = enviar(cliente, p);
    ASSERT_TRUE(r.has_value()) << r.error().texto;
    EXPECT_EQ(r->estado, 200);
    EXPECT_EQ(servidor.documento("8")->contenido, grande);

    // Applied while cuerpo_fichero is still set; the server storing "pequeño" shows the in-memory
    // body is what went.
    poner_cuerpo(p, "pequeño", "application/octet-stream");
    r = enviar(cliente, p);
    ASSERT_TRUE(r.has_value()) << r.error().texto;
    EXPECT_EQ(servidor.documento("8")->contenido, "pequeño");

    p.cuerpo.reset();
    // A body file that does not exist makes the request Invalida.
    p.cuerpo_fichero = entorno.temporal() / "no-existe.bin";
    r = enviar(cliente, p);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().tipo, TipoFallo::Invalida);
    // Two PUTs recorded: the missing file is caught before a third is sent.
    EXPECT_EQ(servidor.peticiones("PUT", "*").size(), 2u);
}

TEST_F(ConServidor, DestinoDelCuerpo) {
    servidor.ajustar("GET", "/grande", {.cuerpo = std::string(4096, 'm')});
    // Memory over its cap.
    auto p = get("/grande");
    // A 1000-byte cap against a 4096-byte body gives DemasiadoGrande, with status 200 already
    // known from the head.
    p.limites.tope_memoria = 1000;
    auto r = enviar(p);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().tipo, TipoFallo::DemasiadoGrande);
    EXPECT_EQ(r.error().estado, 200);

    // A receiver that fails on its first piece.
    p = get("/grande");
    // The receiver's own error text becomes the failure text, with kind Receptor.
    p.al_recibir_cabeza = [](const Respuesta&) -> std::expected<Receptor, std::string> {
        return [](std::string_view) -> std::expected<void, std::string> { return std::unexpected("disco lleno"); };
    };
    r = enviar(p);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().tipo, TipoFallo::Receptor);
    EXPECT_EQ(r.error().texto, "disco lleno");

    // The choice is made on the head; an empty answer still gets its choice made.
    servidor.ajustar("GET", "/vacio", {.estado = 200, .cuerpo = ""});
    int llamadas = 0;
    p = get("/vacio");
    // Even with an empty body the callback runs once, seeing status 200 and a Content-Length of 0.
    p.al_recibir_cabeza = [&](const Respuesta& cabeza) -> std::expected<Receptor, std::string> {
        ++llamadas;
        EXPECT_EQ(cabeza.estado, 200);
        EXPECT_EQ(cabeza.longitud_contenido(), 0u);
        return Receptor{};
    };
    r = enviar(p);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(llamadas, 1);
}

}  // namespace
}  // namespace quendra::pruebas
