// The fake server's document answers, which later tests rely on to stand for the real server.

#include <gtest/gtest.h>

#include "red/api.h"
#include "red/comun.h"

namespace quendra::pruebas {
namespace {

using namespace quendra::red;

// Document "40" starts with content "v1", and eva is added with token tok-eva. Only ana and luis
// are then made editors of "40", so eva is a known user without edit rights, which the 403 step
// relies on.
class Documentos : public ConServidor {
protected:
    Documentos() {
        servidor.anadir_documento("40", "v1");
        servidor.anadir_usuario("eva", "tok-eva");
        // con_estado hands the server state to the lambda; editores is assigned, replacing
        // whatever anadir_documento put there.
        servidor.con_estado([](EstadoServidor& e) { e.documentos["40"].editores = {"ana", "luis"}; });
    }

    // Posts {"accion": que} to the document for clave. A failed send is flagged by EXPECT_TRUE,
    // and a default Respuesta is still returned so the table loop carries on and names the step.
    Respuesta accion(const std::string& token, const std::string& que, const std::string& clave = "40") {
        auto p = peticion_api("POST", url_documento(servidor.base(), clave), token);
        poner_cuerpo(p, R"({"accion":")" + que + R"("})", "application/json");
        auto r = enviar(p);
        EXPECT_TRUE(r.has_value());
        return r.value_or(Respuesta{});
    }

    // PUT of the raw body to document "40" with the machine's equipo attached. The test later
    // expects the server to have stored it as "PC1".
    Respuesta subir(const std::string& token, const std::string& cuerpo) {
        auto p = peticion_api("PUT", url_documento(servidor.base(), "40"), token);
        poner_cuerpo(p, cuerpo, "application/octet-stream");
        poner_equipo(p);
        auto r = enviar(p);
        EXPECT_TRUE(r.has_value());
        return r.value_or(Respuesta{});
    }
};

// Steps run in table order against one shared server state, so each expected lock holder depends
// on the steps before it. The four refusals leave "40" unlocked, ana's lock survives luis's 409
// and 403, and luis's "liberar" answers 200 yet changes nothing. Only the token returned by
// "renovar" (renovado-1) releases it, after which luis can lock.
TEST_F(Documentos, AccionesDeBloqueoEnOrden) {
    // Set before any step so the upload in "ana sube" carries PC1 as its equipo.
    entorno.poner("COMPUTERNAME", "PC1");
    struct Paso {
        const char* nombre;
        std::function<Respuesta()> hacer;
        int estado;
        std::string cuerpo;      // empty: not checked
        // Expected lock holder after the step; empty means unlocked.
        std::string bloqueado_por;
    };
    const Paso pasos[] = {
        {"token desconocido", [&] { return accion("tok-x", "bloquear"); }, 401, "", ""},
        {"documento que no existe", [&] { return accion("tok-ana", "bloquear", "99"); }, 404, "", ""},
        {"accion desconocida", [&] { return accion("tok-ana", "romper"); }, 400, "", ""},
        {"sin derecho de edicion", [&] { return accion("tok-eva", "bloquear"); }, 403, "", ""},
        {"ana bloquea", [&] { return accion("tok-ana", "bloquear"); }, 200, "", "ana"},
        {"ana abre", [&] { return accion("tok-ana", "abierto"); }, 200, "", "ana"},
        {"luis no puede bloquear", [&] { return accion("tok-luis", "bloquear"); }, 409, R"({"por":"ana"})", "ana"},
        {"luis no puede subir", [&] { return subir("tok-luis", "de luis"); }, 403, "", "ana"},
        {"ana sube", [&] { return subir("tok-ana", "v2"); }, 200, "", "ana"},
        {"ana renueva", [&] { return accion("tok-ana", "renovar"); }, 200, R"({"token":"renovado-1"})", "ana"},
        {"luis no libera lo de ana", [&] { return accion("tok-luis", "liberar"); }, 200, "", "ana"},
        {"el token renovado libera", [&] { return accion("renovado-1", "liberar"); }, 200, "", ""},
        {"luis bloquea", [&] { return accion("tok-luis", "bloquear"); }, 200, "", "luis"},
    };
    for (const auto& p : pasos) {
        const auto r = p.hacer();
        EXPECT_EQ(r.estado, p.estado) << p.nombre;
        if (!p.cuerpo.empty()) {
            EXPECT_EQ(r.cuerpo, p.cuerpo) << p.nombre;
        }
        // Read after every step, whatever its status, so a refused step that still changed the
        // lock is caught.
        EXPECT_EQ(servidor.documento("40")->bloqueado_por, p.bloqueado_por) << p.nombre;
    }
    // ana's upload moved the content to "v2" and the version from 1 to 2, with the old content
    // kept under key "1". abierto_por still names ana from the "abierto" step even though she
    // released the lock and luis now holds it.
    const auto doc = servidor.documento("40");
    EXPECT_EQ(doc->contenido, "v2");
    EXPECT_EQ(doc->version, 2);
    EXPECT_EQ(doc->versiones.at("1"), "v1");
    EXPECT_EQ(doc->abierto_por, "ana");
    EXPECT_EQ(doc->equipo_ultima_subida, "PC1");
}

// Version keys are strings, so "?version=2.10" finds the added entry and "?version=7" gets 404.
// With lectores set to ana alone, luis gets 404, not 403, even though he is an editor. No token
// gets 401, and every refusal has the body "{}".
TEST_F(Documentos, BajadaPorVersionYPorLector) {
    servidor.con_estado([](EstadoServidor& e) {
        e.documentos["40"].versiones["2.10"] = "antigua";
        e.documentos["40"].lectores = {"ana"};
    });
    struct Caso {
        std::string token;
        std::string consulta;
        int estado;
        std::string cuerpo;
    };
    const Caso casos[] = {
        {"tok-ana", "", 200, "v1"},
        {"tok-ana", "?version=2.10", 200, "antigua"},
        {"tok-ana", "?version=7", 404, "{}"},
        {"tok-luis", "", 404, "{}"},
        {"", "", 401, "{}"},
    };
    for (const auto& c : casos) {
        // The query string is appended to the document URL as it stands; an empty one asks for the
        // current content.
        const auto r = enviar(peticion_api("GET", url_documento(servidor.base(), "40") + c.consulta, c.token));
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->estado, c.estado) << c.token << c.consulta;
        EXPECT_EQ(r->cuerpo, c.cuerpo) << c.token << c.consulta;
    }
}

// A route added with servidor.ruta wins over the built-in GET of a document. The "{}" segment is
// captured into par, so "/api/documentos/40" answers "propia 40".
TEST_F(Documentos, RutaPropiaGanaALaIncorporada) {
    servidor.ruta("GET", "/api/documentos/{}", [](const PeticionRecibida&, const std::vector<std::string>& par,
                                                  EstadoServidor&) {
        return Contestacion{200, "propia " + par[0]};
    });
    servidor.ruta("GET", "/api/parametros/temp-dias", [](const PeticionRecibida& p, const std::vector<std::string>&,
                                                         EstadoServidor& e) {
        // e.usuario(p) identifies the caller from the request; without a known user the route
        // answers 401, and tok-ana passes.
        if (!e.usuario(p)) return Contestacion{401, "{}"};
        return Contestacion{200, R"({"tempDias":3})"};
    });
    auto r = enviar(peticion_api("GET", url_documento(servidor.base(), "40"), "tok-ana"));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->cuerpo, "propia 40");
    r = enviar(peticion_api("GET", url_servidor(servidor.base(), "/api/parametros/temp-dias"), "tok-ana"));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->cuerpo, R"({"tempDias":3})");
}

}  // namespace
}  // namespace quendra::pruebas
