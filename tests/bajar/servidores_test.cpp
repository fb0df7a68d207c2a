// The servers a download may fetch from: the configured server and the origins admitted for opening
// documents, each at the address as the admission writes it. Any other address a page names, at
// creation or at a resume, and any stored one, is refused with the open's text before the token goes
// anywhere; a stored download refused so is kept and says why.

#include <gtest/gtest.h>

#include "acciones/bajar/persistencia.h"
#include "comun.h"
#include "soporte/origenes.h"

namespace quendra::pruebas {
namespace {

using namespace quendra::bajar;
namespace fs = std::filesystem;

std::string rechazo(const std::string& servidor) {
    return "El servidor \"" + servidor + "\" no es el servidor configurado en Quendra Dazo: el documento no se abre.";
}

std::string puerto(const ServidorPrueba& s) { return s.base().substr(s.base().rfind(':') + 1); }

class Servidores : public ConCola {
protected:
    Servidores() {
        for (auto* s : {&configurado, &admitido, &intranet}) s->anadir_usuario("ana", kTokenBajar);
        configurado.anadir_documento("k", "del configurado");
        admitido.anadir_documento("k", "del admitido");
        // A private service that answers anyone's token.
        intranet.anadir_documento("k", "secreto");
        escribir_fichero(app_dir / "config.json", R"({"servidor":")" + configurado.base() + R"(/"})");
        admitir_origenes(estado_abrir, {admitido.base()});
    }

    ServidorPrueba configurado{{.direccion = "127.0.0.2"}};
    ServidorPrueba admitido{{.direccion = "127.0.0.3"}};
    ServidorPrueba intranet{{.direccion = "127.0.0.4"}};
};

TEST_F(Servidores, SoloSeCreaParaServidoresAdmitidos) {
    struct Caso {
        std::string nombre;
        std::string servidor;          // as the page names it
        const ServidorPrueba* pedido;  // none: refused
        std::string guardado = {};     // the address the download keeps
        std::string contenido = {};
    };
    const std::vector<Caso> casos = {
        {"el configurado", configurado.base(), &configurado, configurado.base() + "/", "del configurado"},
        {"un origen admitido, escrito a su manera", "HTTP://127.0.0.3:" + puerto(admitido) + "/a/../", &admitido,
         admitido.base() + "/", "del admitido"},
        {"un servicio de la intranet", intranet.base() + "/interno/informe.pdf?", nullptr},
        {"el mismo servicio sin rodeos", intranet.base() + "/", nullptr},
        {"el configurado con una consulta", configurado.base() + "/?x=" + intranet.base(), nullptr},
        {"el configurado con un fragmento", configurado.base() + "/#", nullptr},
        {"el configurado con un usuario", "http://ana:x@" + configurado.base().substr(7) + "/", nullptr},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        fs::remove_all(destino);
        fs::create_directories(destino);
        for (auto* s : {&configurado, &admitido, &intranet}) s->olvidar_peticiones();
        const auto antes = bajar::bajada_estado(cola).size();
        const auto id = bajar::bajada_crear(cola, app, destino.string(), c.servidor, kTokenBajar, 0);
        if (c.pedido == nullptr) {
            EXPECT_EQ(id, std::unexpected(rechazo(c.servidor)));
            EXPECT_EQ(bajar::bajada_estado(cola).size(), antes);
        } else {
            ASSERT_TRUE(id.has_value()) << id.error();
            EXPECT_EQ(bajada(*id)->servidor, c.guardado);
            ASSERT_TRUE(bajar::bajada_anadir(cola, *id, {{"k", "k.txt", 0, 0}}, {}).has_value());
            ASSERT_TRUE(bajar::bajada_iniciar(cola, app, *id, "copia").has_value());
            EXPECT_EQ(esperar_fin(*id).estado, "terminada");
            EXPECT_EQ(leer_fichero(destino / "k.txt"), c.contenido);
            const auto pedidas = c.pedido->peticiones();
            ASSERT_EQ(pedidas.size(), 1u);
            EXPECT_EQ(pedidas[0].ruta, "/api/documentos/k");
            EXPECT_EQ(pedidas[0].cabecera("Authorization"), std::string("Bearer ") + kTokenBajar);
        }
        EXPECT_TRUE(intranet.peticiones().empty());
    }
}

// A download an earlier version stored for a server that is not ours comes back at start-up, stays
// stopped and says why; a resume runs it only once it names one of ours.
TEST_F(Servidores, UnaBajadaGuardadaDeOtroServidorSeQuedaParadaYLoDice) {
    const std::string guardado = intranet.base() + "/interno/informe.pdf?";
    fs::create_directories(carpeta_bajadas());
    escribir_fichero(carpeta_bajadas() / "7.lista.json",
                     R"({"destino":")" + destino.string() + R"(","servidor":")" + guardado +
                         R"(","politica":"copia","creado":)" + std::to_string(segundos.load()) +
                         R"(,"bytes_total":0,"ficheros":[["k","k.txt",0,0]],"carpetas":[]})");
    escribir_fichero(carpeta_bajadas() / "7.estado.json",
                     R"({"estado":"activa","res":"0","trz":"0","errores":{},"bytes_hechos":0})");
    cargar_pendientes(cola, app);
    auto r = resumen("7");
    EXPECT_EQ(r.estado, "interrumpida");
    EXPECT_EQ(r.primer_error, rechazo(guardado));

    struct Intento {
        const char* nombre;
        std::optional<std::string> servidor;
        std::string error;  // empty: it runs
    };
    const std::vector<Intento> intentos = {
        {"con el servidor guardado", std::nullopt, rechazo(guardado)},
        {"nombrando la intranet", intranet.base(), rechazo(intranet.base())},
        {"nombrando el configurado con una consulta", configurado.base() + "/?", rechazo(configurado.base() + "/?")},
        {"nombrando el configurado", configurado.base(), ""},
    };
    for (const auto& i : intentos) {
        SCOPED_TRACE(i.nombre);
        const auto hecho = bajar::bajada_reanudar(cola, app, "7", kTokenBajar, i.servidor);
        if (!i.error.empty()) {
            EXPECT_EQ(hecho, std::unexpected(i.error));
            // Nothing was kept: neither the token nor the address.
            EXPECT_TRUE(bajada("7")->token.empty());
            EXPECT_EQ(bajada("7")->servidor, guardado);
            EXPECT_EQ(resumen("7").estado, "interrumpida");
            EXPECT_EQ(resumen("7").primer_error, rechazo(guardado));
            continue;
        }
        ASSERT_TRUE(hecho.has_value()) << hecho.error();
        r = esperar_fin("7");
        EXPECT_EQ(r.estado, "terminada");
        EXPECT_EQ(r.primer_error, "");
        EXPECT_EQ(leer_fichero(destino / "k.txt"), "del configurado");
        EXPECT_EQ(bajada("7")->servidor, configurado.base() + "/");
    }
    // Kept on disk all along, never dropped.
    EXPECT_TRUE(fs::exists(carpeta_bajadas() / "7.lista.json"));
    EXPECT_TRUE(intranet.peticiones().empty());
    const auto pedidas = configurado.peticiones();
    ASSERT_EQ(pedidas.size(), 1u);
    EXPECT_EQ(pedidas[0].ruta, "/api/documentos/k");
    EXPECT_EQ(pedidas[0].cabecera("Authorization"), std::string("Bearer ") + kTokenBajar);
}

}  // namespace
}  // namespace quendra::pruebas
