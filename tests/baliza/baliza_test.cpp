/*
 * Starts the beacon on a port the system picks and talks to it over raw TCP through conversar,
 * comparing each reply byte for byte with texts built by cors, preflight, no_encontrado and json.
 * The Baliza fixture records every key handed to documento_abierto and every value handed to
 * registrar_origen under one mutex. Tests can then check which requests reached the application
 * and which the beacon refused before asking. The BalizaConexion and BalizaPuertos tests build
 * their own OpcionesBaliza and executors. They cover the read limit, shutdown through Runtime,
 * running the document question through aparte, and failure when every listed port is taken.
 */
#include "baliza/baliza.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "app/arranque/runtime.h"
#include "cliente.h"

namespace quendra {
namespace {

using namespace std::string_literals;
using pruebas::conversar;

// Header block shared by every reply. The given origin is echoed in Access-Control-Allow-Origin
// and the remaining lines are fixed, so only the origin changes its size. Each line ends in CRLF.
std::string cors(std::string_view origen) {
    return "Access-Control-Allow-Origin: "s + std::string(origen) +
           "\r\n"
           "Access-Control-Allow-Private-Network: true\r\n"
           "Access-Control-Allow-Methods: GET, OPTIONS\r\n"
           "Access-Control-Allow-Headers: *\r\n"
           "Access-Control-Max-Age: 600\r\n"
           "Cache-Control: no-store\r\n"
           "Connection: close\r\n";
}
// Reply to OPTIONS: status 204 with an empty body. The wildcard default is what a request without
// an admitted Origin gets.
std::string preflight(std::string_view origen = "*") {
    return "HTTP/1.1 204 No Content\r\n" + cors(origen) + "Content-Length: 0\r\n\r\n";
}
// Refusal used both for unknown paths and for requests the beacon will not serve. It has the same
// headers as preflight, with status 404.
std::string no_encontrado(std::string_view origen = "*") {
    return "HTTP/1.1 404 Not Found\r\n" + cors(origen) + "Content-Length: 0\r\n\r\n";
}
// longitud is written as given, not computed from cuerpo, so each case states the byte count
// itself. For example, {"ok":true} is 11 bytes and {"ok":false} is 12.
std::string json(std::string_view longitud, std::string_view cuerpo, std::string_view origen = "*") {
    return "HTTP/1.1 200 OK\r\n" + cors(origen) + "Content-Type: application/json\r\nContent-Length: " +
           std::string(longitud) + "\r\n\r\n" + std::string(cuerpo);
}

// The only origin the fixture's origen_admitido accepts. It is also the value echoed back in
// replies to admitted pages.
constexpr std::string_view kServidor = "https://docs.ejemplo.org";

// A beacon on a port the system picks, with the application's answers recorded.
class Baliza : public ::testing::Test {
protected:
    // Port 0 lets the system pick any free port. escuchar_baliza returns the bound port, or an
    // empty value that aborts the test. documento_abierto is true only for key 000123 and
    // registrar_origen accepts everything, so the replies show the beacon's own filtering.
    void SetUp() override {
        OpcionesBaliza o;
        o.version = "0.2.52";
        o.puertos = {0};
        o.equipo = [] { return "equipo-1"s; };
        // Runs on the beacon's threads, which is why anotar takes the mutex.
        o.documento_abierto = [this](std::string_view clave) {
            anotar(preguntas_, clave);
            return clave == "000123";
        };
        o.registrar_origen = [this](std::string_view valor) {
            anotar(ofertas_, valor);
            return true;
        };
        o.origen_admitido = [](std::string_view origen) { return origen == kServidor; };
        // The callbacks capture this, so they must not outlive the fixture; TearDown stops and
        // joins the pool for that reason.
        auto p = escuchar_baliza(pool_.get_executor(), std::move(o));
        ASSERT_TRUE(p);
        puerto_ = *p;
    }
    // pool_ is declared before the mutex and vectors, so it would be destroyed after them. Joining
    // it here keeps a late callback from touching freed members.
    void TearDown() override {
        pool_.stop();
        pool_.join();
    }
    // Host header naming the loopback address and the bound port, one of the forms the beacon
    // admits.
    std::string host() const { return "Host: 127.0.0.1:" + std::to_string(puerto_) + "\r\n"; }
    // Returns a copy taken under the lock, so the caller never reads while a callback appends.
    std::vector<std::string> preguntas() {
        std::lock_guard l(mutex_);
        return preguntas_;
    }
    std::vector<std::string> ofertas() {
        std::lock_guard l(mutex_);
        return ofertas_;
    }

    asio::thread_pool pool_{2};
    std::uint16_t puerto_ = 0;

private:
    // A single mutex guards both vectors.
    void anotar(std::vector<std::string>& v, std::string_view t) {
        std::lock_guard l(mutex_);
        v.emplace_back(t);
    }
    std::mutex mutex_;
    std::vector<std::string> preguntas_;
    std::vector<std::string> ofertas_;
};

// Pins the size of the shared header block with a one-byte origin. A change to cors then shows up
// here as well as in every byte-exact case.
TEST(BalizaBloqueCors, MideLoQueSeCuentaConElOrigenComodin) { EXPECT_EQ(cors("*").size(), 226u); }

// Requests of a local program (no Origin): the answers byte for byte, chosen by the first line only.
TEST_F(Baliza, AnswersEachFirstLineWithItsExactBytes) {
    struct Caso {
        std::string peticion;
        std::string esperado;
    };
    // Each case holds one request and its exact expected reply. The JSON key shows what the beacon
    // makes of clave: a%20b becomes a20b, ab\rcd becomes abcd, and k1clave=k2 yields k1. Requests
    // without a complete header block, with a lowercase method, with POST, or with another path
    // all get the wildcard 404.
    const std::vector<Caso> casos = {
        {"OPTIONS /anything HTTP/1.1\r\n" + host() + "\r\n", preflight()},
        {"OPTIONS *", preflight()},
        {"GET /quendra-link/abierto HTTP/1.1\r\n\r\n", json("27", R"({"clave":"","abierto":true})")},
        {"GET /quendra-link/abierto?clave=000123&servidor=x HTTP/1.1\r\n" + host() + "\r\n",
         json("33", R"({"clave":"000123","abierto":true})")},
        // Cleaned, not decoded.
        {"GET /quendra-link/abierto?clave=a%20b HTTP/1.1\r\n\r\n", json("32", R"({"clave":"a20b","abierto":false})")},
        // Bare line feeds end lines too.
        {"GET /quendra-link/abierto?x=1&clave=k1clave=k2 HTTP/1.1\n\n", json("30", R"({"clave":"k1","abierto":false})")},
        // A key only in a header does not count; the line alone is read.
        {"GET /quendra-link/abierto HTTP/1.1\r\nX: clave=7\r\n\r\n", json("27", R"({"clave":"","abierto":true})")},
        {"GET /quendra-link/origen HTTP/1.1\r\n\r\n", json("12", R"({"ok":false})")},
        {"GET /quendra-link/origen?o= HTTP/1.1\r\n\r\n", json("12", R"({"ok":false})")},
        {"GET /quendra-link/version HTTP/1.1\r\n" + host() + "\r\n",
         json("61", R"({"app":"quendra-link","version":"0.2.52","equipo":"equipo-1"})")},
        // Data only for a header block read whole, up to its blank line.
        {"GET /quendra-link", no_encontrado()},
        {"GET /quendra-link HTTP/1.1\r\n", no_encontrado()},
        {"GET /quendra-link HTTP/1.1\r\n" + host() + "\r", no_encontrado()},
        {"get /quendra-link HTTP/1.1\r\n\r\n", no_encontrado()},
        {"POST /quendra-link HTTP/1.1\r\n\r\n", no_encontrado()},
        {"GET /otra HTTP/1.1\r\n\r\n", no_encontrado()},
        {"GET /\r\n", no_encontrado()},
        // Only the first read counts: a line cut after 11 bytes is not ours.
        {"GET /quendr", no_encontrado()},
        // A lone carriage return does not end the line.
        {"GET /quendra-link/abierto?clave=ab\rcd HTTP/1.1\r\n\r\n", json("32", R"({"clave":"abcd","abierto":false})")},
    };
    // Every reply carries Connection: close and conversar reads until the beacon closes, so each
    // case needs its own connection.
    for (const auto& c : casos) {
        EXPECT_EQ(conversar(puerto_, c.peticion), c.esperado) << c.peticion;
    }
    // The empty key is answered abierto:true although the callback would return false for it, so
    // the beacon answers it without asking. Only the four non-empty keys appear, in the order
    // sent.
    EXPECT_EQ(preguntas(), (std::vector<std::string>{"000123", "a20b", "k1", "abcd"}));
    EXPECT_TRUE(ofertas().empty());  // no query, or an empty value: never handed on
}

// Without an Origin, the first query pair's value is percent-decoded whatever its key (o or url)
// and handed on with no check of the server it names. A + becomes a space, and everything after
// the first & is ignored.
TEST_F(Baliza, HandsTheFirstPairsDecodedValueOnAsTheOfferedOrigin) {
    EXPECT_EQ(conversar(puerto_, "GET /quendra-link/origen?o=https%3A%2F%2Fdocs.ejemplo.org%2Fcore&x=1?y HTTP/1.1\r\n\r\n"),
              json("11", R"({"ok":true})"));
    EXPECT_EQ(conversar(puerto_, "GET /quendra-link/origen?url=http://a+b/ HTTP/1.1\r\n\r\n"), json("11", R"({"ok":true})"));
    EXPECT_EQ(ofertas(), (std::vector<std::string>{"https://docs.ejemplo.org/core", "http://a b/"}));
}

// Browser requests: only an admitted Origin gets data, with that Origin echoed.
TEST_F(Baliza, AnswersAdmittedPagesAndRefusesForeignOnes) {
    // With an admitted Origin, replies echo that origin instead of the wildcard.
    const std::string admitido = "Origin: https://docs.ejemplo.org\r\n";
    const std::string identidad = R"({"app":"quendra-link","version":"0.2.52","equipo":"equipo-1"})";
    struct Caso {
        std::string peticion;
        std::string esperado;
    };
    // The OPTIONS case shows a lowercase header name and a value padded with spaces still
    // admitted. A foreign Origin, or the literal null, gets the wildcard 404 whatever the path.
    // With the admitted Origin, an offer naming another server answers ok:false, and the final
    // check shows it never reaches registrar_origen.
    const std::vector<Caso> casos = {
        {"GET /quendra-link HTTP/1.1\r\n" + host() + admitido + "\r\n", json("61", identidad, kServidor)},
        {"OPTIONS /quendra-link/abierto HTTP/1.1\r\n" + host() + "origin:  https://docs.ejemplo.org \r\n\r\n",
         preflight(kServidor)},
        {"GET /otra HTTP/1.1\r\n" + host() + admitido + "\r\n", no_encontrado(kServidor)},
        {"GET /quendra-link HTTP/1.1\r\n" + host() + "Origin: https://otro.example\r\n\r\n", no_encontrado()},
        {"GET /quendra-link/abierto?clave=000123 HTTP/1.1\r\nOrigin: null\r\n\r\n", no_encontrado()},
        {"OPTIONS / HTTP/1.1\r\nOrigin: https://otro.example\r\n\r\n", no_encontrado()},
        // The offer counts only for the page's own server.
        {"GET /quendra-link/origen?o=https://docs.ejemplo.org/core HTTP/1.1\r\n" + admitido + "\r\n",
         json("11", R"({"ok":true})", kServidor)},
        {"GET /quendra-link/origen?o=https://otro.example/core HTTP/1.1\r\n" + admitido + "\r\n",
         json("12", R"({"ok":false})", kServidor)},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(conversar(puerto_, c.peticion), c.esperado) << c.peticion;
    }
    // The Origin: null request with key 000123 was refused before documento_abierto ran.
    EXPECT_TRUE(preguntas().empty());
    EXPECT_EQ(ofertas(), (std::vector<std::string>{"https://docs.ejemplo.org/core"}));
}

// A page may call us as 127.0.0.1 or as localhost, with our port or none; any other name in Host is
// one a rebinding attacker controls.
TEST_F(Baliza, AnswersOurLoopbackNamesAndRefusesReboundOnes) {
    const std::string p = std::to_string(puerto_);
    // A port different from puerto_, with 65535 mapped to 1 so the addition never leaves the
    // uint16 range.
    const std::string otro = std::to_string(puerto_ == 65535 ? 1 : puerto_ + 1);
    const std::string identidad = R"({"app":"quendra-link","version":"0.2.52","equipo":"equipo-1"})";
    struct Caso {
        std::string host;
        bool admitido;
    };
    const std::vector<Caso> casos = {
        {"127.0.0.1:" + p, true},       {"127.0.0.1", true},           {"localhost:" + p, true},
        {"localhost", true},            {"LocalHost:" + p, true},      {"127.0.0.1:" + otro, false},
        {"localhost:" + otro, false},   {"localhost:", false},         {"127.0.0.2:" + p, false},
        {"atacante.example:" + p, false}, {"localhost.atacante.example:" + p, false}, {"[::1]:" + p, false},
        {"", false},
    };
    for (const auto& c : casos) {
        // A refused Host gets the wildcard 404 even with an admitted Origin, so the Host check
        // decides before the Origin is echoed.
        for (const bool con_origen : {false, true}) {
            const std::string peticion = "GET /quendra-link HTTP/1.1\r\nHost: " + c.host + "\r\n" +
                                         (con_origen ? "Origin: https://docs.ejemplo.org\r\n" : "") + "\r\n";
            const std::string esperado = !c.admitido   ? no_encontrado()
                                         : con_origen ? json("61", identidad, kServidor)
                                                      : json("61", identidad);
            EXPECT_EQ(conversar(puerto_, peticion), esperado) << c.host << (con_origen ? " (page)" : "");
        }
    }
}

// One read of 2048 bytes: a longer request line leaves Host and Origin unread, so nothing that
// needs them is answered.
TEST_F(Baliza, ALineLongerThanTheReadGetsNoData) {
    // Pads the first line with a dummy query pair to exactly 2100 bytes, counting " HTTP/1.1". For
    // example, "GET /quendra-link/version?" plus "&relleno=" is 35 bytes, so 2056 x's follow, and
    // the line alone outruns the 2048-byte read.
    auto linea = [](std::string inicio) {
        inicio += "&relleno=";
        inicio += std::string(2100 - inicio.size() - std::string_view(" HTTP/1.1").size(), 'x');
        return inicio + " HTTP/1.1";
    };
    // The Origin here is foreign, but the expected reply is the wildcard 404, which matches the
    // Origin never being read.
    const std::string cabeceras = "\r\n" + host() + "Origin: https://otro.example\r\n\r\n";
    for (const std::string inicio :
         {"GET /quendra-link/abierto?clave=000123", "GET /quendra-link/origen?o=https://otro.example",
          "GET /quendra-link/version?"}) {
        const std::string l = linea(inicio);
        ASSERT_EQ(l.size(), 2100u);
        EXPECT_EQ(conversar(puerto_, l + cabeceras), no_encontrado()) << inicio;
    }
    // None of the three paths reached a callback.
    EXPECT_TRUE(preguntas().empty());
    EXPECT_TRUE(ofertas().empty());
}

// A browser sends no Origin for an image or a navigation, but it does send fetch metadata: such a
// request is a page of any site, not a local program.
TEST_F(Baliza, ABrowserRequestWithoutOriginCannotOfferAServer) {
    // The offer names a foreign server and carries no Origin. The Sec-Fetch headers added below
    // are what mark each case as a browser request.
    const std::string oferta = "GET /quendra-link/origen?o=https%3A%2F%2Fatacante.example HTTP/1.1\r\n" + host();
    const std::vector<std::string> casos = {
        oferta + "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: no-cors\r\nSec-Fetch-Dest: image\r\n\r\n",
        oferta + "sec-fetch-mode: navigate\r\n\r\n",
        oferta + "Sec-Fetch-Site: none\r\n\r\n",
        "GET /quendra-link/abierto?clave=000123 HTTP/1.1\r\n" + host() + "Sec-Fetch-Site: cross-site\r\n\r\n",
        "GET /quendra-link HTTP/1.1\r\n" + host() + "Sec-Fetch-Mode: no-cors\r\n\r\n",
    };
    // The cases cover the offer, the document question and the identity reply, with Sec-Fetch
    // names in either letter case. Each is refused with the wildcard 404.
    for (const auto& c : casos) EXPECT_EQ(conversar(puerto_, c), no_encontrado()) << c;
    EXPECT_TRUE(preguntas().empty());
    EXPECT_TRUE(ofertas().empty());

    // A page of an admitted origin sends both, and still offers its own server.
    const std::string pagina = "GET /quendra-link/origen?o=https%3A%2F%2Fdocs.ejemplo.org%2Fcore HTTP/1.1\r\n" +
                               host() + "Origin: https://docs.ejemplo.org\r\nSec-Fetch-Site: cross-site\r\n"
                               "Sec-Fetch-Mode: cors\r\nSec-Fetch-Dest: empty\r\n\r\n";
    // Sec-Fetch headers do not block a request whose Origin is admitted.
    EXPECT_EQ(conversar(puerto_, pagina), json("11", R"({"ok":true})", kServidor));
    EXPECT_EQ(ofertas(), std::vector<std::string>{"https://docs.ejemplo.org/core"});
}

// With a 20 ms read limit and nothing written, the beacon closes the connection without sending a
// byte. conversar skips the write for an empty request.
TEST(BalizaConexion, DropsASilentClientUnansweredOnceItsLimitPasses) {
    asio::thread_pool pool(1);
    OpcionesBaliza o;
    o.puertos = {0};
    o.limite_lectura = std::chrono::milliseconds(20);
    const auto puerto = escuchar_baliza(pool.get_executor(), o);
    ASSERT_TRUE(puerto);
    EXPECT_EQ(conversar(*puerto, ""), "");
    pool.stop();
    pool.join();
}

TEST(BalizaConexion, EndsWithTheRuntimeWhileAConnectionWaits) {
    Runtime runtime;
    OpcionesBaliza o;
    o.puertos = {0};
    // An hour-long read limit leaves shutdown as the only thing that can end the waiting
    // connection.
    o.limite_lectura = std::chrono::hours(1);
    const auto puerto = escuchar_baliza(runtime.ejecutor_sockets(), o);
    ASSERT_TRUE(puerto);
    asio::io_context io;
    asio::ip::tcp::socket s(io);
    // Connected but silent, so the beacon is left waiting on its read.
    s.connect(pruebas::punto_baliza(*puerto));
    runtime.detener();  // must not wait for the silent client
    EXPECT_EQ(pruebas::hasta_el_cierre(s), "");
    asio::ip::tcp::socket otro(io);
    std::error_code error;
    // The error-code overload of connect, so a refused connection is reported in error rather than
    // thrown.
    otro.connect(pruebas::punto_baliza(*puerto), error);
    EXPECT_TRUE(error);  // the listener is gone too
}

// The document question looks at other processes: it runs where `aparte` puts it, never on the
// beacon's threads; other answers stay in place; a dropped job closes the connection unanswered.
TEST(BalizaConexion, AnswersTheDocumentQuestionAwayFromItsThreads) {
    // pool serves the beacon and lento is where aparte sends jobs. The flags record which of the
    // two ran documento_abierto.
    asio::thread_pool pool(1), lento(1);
    std::atomic<int> apartados{0};
    std::atomic<bool> descartar{false}, en_pool{true}, en_lento{false};
    OpcionesBaliza o;
    o.puertos = {0};
    o.documento_abierto = [&](std::string_view) {
        en_pool = pool.get_executor().running_in_this_thread();
        en_lento = lento.get_executor().running_in_this_thread();
        return true;
    };
    // Counts every hand-off. Once descartar is set, the job is dropped and never runs.
    o.aparte = [&](std::function<void()> trabajo) {
        ++apartados;
        if (!descartar) asio::post(lento, std::move(trabajo));
    };
    const auto puerto = escuchar_baliza(pool.get_executor(), o);
    ASSERT_TRUE(puerto);
    const std::string pregunta = "GET /quendra-link/abierto?clave=7 HTTP/1.1\r\n\r\n";
    // {"clave":"7","abierto":true} is 28 bytes.
    EXPECT_EQ(conversar(*puerto, pregunta), json("28", R"({"clave":"7","abierto":true})"));
    EXPECT_FALSE(en_pool);
    EXPECT_TRUE(en_lento);
    // The identity reply does not go through aparte, so apartados stays at 1.
    EXPECT_TRUE(conversar(*puerto, "GET /quendra-link HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 200 OK"));
    EXPECT_EQ(apartados, 1);
    descartar = true;
    // The dropped job means no reply: the connection closes with nothing written.
    EXPECT_EQ(conversar(*puerto, pregunta), "");
    pool.stop();
    pool.join();
    // lento is joined, not stopped, so a job already posted finishes first.
    lento.join();
}

TEST(BalizaPuertos, IsAbsentWhenEveryPortIsTaken) {
    asio::io_context io;
    // Both acceptors keep their ports bound while escuchar_baliza tries them, so every listed port
    // is taken.
    asio::ip::tcp::acceptor a(io, pruebas::punto_baliza(0)), b(io, pruebas::punto_baliza(0));
    asio::thread_pool pool(1);
    OpcionesBaliza o;
    o.puertos = {a.local_endpoint().port(), b.local_endpoint().port()};
    EXPECT_FALSE(escuchar_baliza(pool.get_executor(), o));
    pool.join();
}

}  // namespace
}  // namespace quendra
