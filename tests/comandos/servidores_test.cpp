// The page commands that fetch a document with the page's token from a server the page names, called
// as the shell calls them: each asks only the configured server or an origin admitted for opening
// documents, and refuses any other address with the open's text before anything is sent.

#include <gtest/gtest.h>

#include "acciones/ultimo_destino.h"
#include "llamar.h"
#include "servidor/servidor_prueba.h"
#include "soporte/aplicacion_prueba.h"
#include "soporte/entorno.h"
#include "soporte/espera.h"
#include "soporte/origenes.h"

namespace quendra::pruebas {
namespace {

namespace fs = std::filesystem;

// The key each test server stores its document under; every payload that names a document asks for
// this one, so an admitted fetch has something to find.
constexpr const char* kClave = "20240102030405";

// Three loopback servers on distinct addresses: only `configurado` is named in the app's
// configuration and only `admitido` is admitted for opening documents, while `intranet` is
// neither, so any request it records means a command reached a server it should have refused.
class ServidoresNombrados : public ConEntornoAislado {
protected:
    ServidoresNombrados() {
        // With every proxy variable cleared, requests go straight to the loopback addresses, so
        // each server's own record shows what the command sent.
        for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
            entorno.poner(v, std::nullopt);
        }
        // Without a display no button is down: a drag-out fetches its files and drags nothing.
        entorno.poner("DISPLAY", std::nullopt);
        // All three servers know the same user, token and document, so whether a request lands
        // depends only on the address check and not on what a server holds.
        for (auto* s : {&configurado, &admitido, &intranet}) {
            s->anadir_usuario("ana", "tok");
            s->anadir_documento(kClave, "contenido");
        }
        // The configured server is written with a trailing slash; the test cases compare the
        // page's text against this form.
        escribir_fichero(app.carpeta_aplicacion() / "config.json", R"({"servidor":")" + configurado.base() + R"(/"})");
        admitir_origenes(estado, {admitido.base()});
        // Only the open state is handed to the app; the other two states are null, which these
        // commands do not need.
        app.fijar_estados(&estado, nullptr, nullptr);
        fs::create_directories(destino);
        ultimo_destino().recordar(destino.string(), std::chrono::steady_clock::now());
    }
    // The destructor body runs before any member is destroyed, so stopping the runtime here drops
    // work still queued before `app`, the state and the servers go away.
    ~ServidoresNombrados() override { app.runtime().detener(); }

    // Counts every "arrastre-fin" event the app has emitted since it started, so the count only
    // grows across the cases of a test.
    std::size_t fines_arrastre() const {
        std::size_t n = 0;
        for (const auto& e : app.eventos()) n += e.evento == "arrastre-fin";
        return n;
    }

    // Declared before `app`, the servers outlive it, since members are destroyed in reverse order.
    ServidorPrueba configurado{{.direccion = "127.0.0.2"}};
    ServidorPrueba admitido{{.direccion = "127.0.0.3"}};
    // A private service on this machine that answers anyone's token.
    ServidorPrueba intranet{{.direccion = "127.0.0.4"}};
    // `entorno` belongs to the base class and is built before this member.
    fs::path destino = entorno.raiz() / "destino";
    EstadoAbrir estado;
    AplicacionPrueba app{entorno.raiz() / "app"};
};

TEST_F(ServidoresNombrados, CadaComandoSoloPideAServidoresAdmitidos) {
    struct Comando {
        const char* nombre;
        std::function<std::string(const std::string&)> carga;  // from the server's text
        bool pide;                                              // fetches at once when admitted
    };
    // A `std::string` copy lets the payload lambdas join the key with raw string literals using
    // `+`, which two `const char*` values cannot do.
    const std::string clave = kClave;
    const std::vector<Comando> comandos = {
        {"arrastre_nativo",
         [](const std::string& s) {
             return R"({"servidor":")" + s + R"(","token":"tok","ficheros":[{"c":"1","r":"a.txt","t":0,"m":0}]})";
         },
         true},
        {"bajada_crear",
         [this](const std::string& s) {
             // The payload sets `bytesTotal` to 0; this command does not fetch at once (`pide` is
             // false), so an admitted server is checked only through an "ok:" reply.
             return R"({"destino":")" + destino.string() + R"(","servidor":")" + s + R"(","token":"tok","bytesTotal":0})";
         },
         false},
        {"contenido_extraer",
         [&](const std::string& s) {
             return R"({"p":{"clave":")" + clave + R"(","nombre":"a.txt","servidor":")" + s + R"(","token":"tok"}})";
         },
         true},
        {"lectura_reconocer",
         [&](const std::string& s) {
             return R"({"p":{"id":"z","clave":")" + clave + R"(","nombre":"a.pdf","servidor":")" + s +
                    R"(","token":"tok","zonas_texto":[{"id":"t","area":"","pagina":1,"mant_posicion":false}]}})";
         },
         true},
        {"ocr_documento",
         [&](const std::string& s) {
             return R"({"p":{"clave":")" + clave + R"(","nombre":"a.pdf","servidor":")" + s +
                    R"(","token":"tok","modo":"T"}})";
         },
         true},
    };
    struct Servidor {
        const char* nombre;
        std::string texto;
        const ServidorPrueba* pedido;  // none: refused
    };
    const std::vector<Servidor> servidores = {
        {"un servicio de la intranet", intranet.base() + "/interno/informe.pdf?", nullptr},
        {"el configurado con una consulta", configurado.base() + "/?a=" + intranet.base(), nullptr},
        {"el configurado con un usuario", "http://ana@" + configurado.base().substr(7) + "/", nullptr},
        {"el configurado", configurado.base() + "/", &configurado},
        {"un origen admitido", admitido.base(), &admitido},
    };
    // Running total of admitted drag-outs, compared against `fines_arrastre()`, which counts every
    // end event since the fixture started.
    std::size_t arrastres = 0;
    for (const auto& c : comandos) {
        for (const auto& s : servidores) {
            SCOPED_TRACE(std::string(c.nombre) + ", " + s.nombre);
            // Clearing all three servers' records first means each case's checks see only its own
            // requests.
            for (auto* x : {&configurado, &admitido, &intranet}) x->olvidar_peticiones();
            const auto r = llamar(app, c.nombre, c.carga(s.texto));
            ASSERT_TRUE(r.respuesta.has_value());
            // A refused server must get the open's exact text with the server text quoted, and
            // neither admitted server may have received anything, so the refusal happened before
            // any request.
            if (s.pedido == nullptr) {
                EXPECT_EQ(*r.respuesta, "err:El servidor \"" + s.texto +
                                            "\" no es el servidor configurado en Quendra Dazo: el documento no se abre.");
                EXPECT_TRUE(configurado.peticiones().empty());
                EXPECT_TRUE(admitido.peticiones().empty());
            } else if (c.pide) {
                // The drag-out's fetch may still run after the reply, so the test waits for its
                // end event before looking at the server's requests.
                if (std::string(c.nombre) == "arrastre_nativo") {
                    ++arrastres;
                    ASSERT_TRUE(esperar_condicion([&] { return fines_arrastre() >= arrastres; }));
                }
                const auto pedidas = s.pedido->peticiones();
                ASSERT_FALSE(pedidas.empty()) << *r.respuesta;
                for (const auto& p : pedidas) EXPECT_EQ(p.cabecera("Authorization"), "Bearer tok") << p.ruta;
            } else {
                EXPECT_TRUE(r.respuesta->starts_with("ok:")) << *r.respuesta;
            }
            // Checked in every case, admitted ones included, so an admitted fetch cannot be
            // redirected to the intranet service either.
            EXPECT_TRUE(intranet.peticiones().empty());
        }
    }
}

}  // namespace
}  // namespace quendra::pruebas
