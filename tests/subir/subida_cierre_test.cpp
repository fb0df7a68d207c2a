// Folder upload when the application closes: the upload stops there, no file is read any more, the
// request under way is abandoned, and what did not go up is reported.

#include <filesystem>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "con_subida.h"

namespace quendra::pruebas {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

class CierreSubida;

struct CasoCierre {
    const char* nombre;
    // Starts the upload and returns once what the case names is under way.
    std::function<void(CierreSubida&)> hasta_el_cierre;
    std::vector<std::string> pedidos;  // file element requests: "name resolution"
    std::vector<std::string> leidos;   // files read, once a read (each is read twice)
    std::vector<std::string> puts;     // keys whose content was sent (or begun)
    std::vector<std::string> entradas;  // folders the walk went into
    std::string final;
    const char* aviso;
};

void PrintTo(const CasoCierre& c, std::ostream* os) { *os << c.nombre; }

// The folder holds a.txt, b.txt (in conflict with the server's "x1"), c.txt and d.txt.
class CierreSubida : public ConSubida, public ::testing::WithParamInterface<CasoCierre> {
public:
    using ConSubida::esperar_pregunta;
    using ConSubida::estado;
    using ConSubida::raiz;
    using ConSubida::servidor;

    CierreSubida() {
        escribir_fichero(raiz / "a.txt", "a");
        escribir_fichero(raiz / "b.txt", "bb");
        escribir_fichero(raiz / "c.txt", "ccc");
        escribir_fichero(raiz / "d.txt", "dddd");
        existente("x1", "b.txt");
    }

    void empezar() {
        envejecer(raiz);
        GanchosSubida ganchos;
        ganchos.al_entrar_en_carpeta = [this](const fs::path& relativa) {
            std::lock_guard lock(mutex_leidos);
            entradas.push_back(relativa.string());
            if (relativa == cerrar_al_entrar) app.pedir_cierre();
        };
        ganchos.durante_lectura = [this](const fs::path& relativa) {
            std::lock_guard lock(mutex_leidos);
            leidos.push_back(relativa.string());
            if (relativa == cerrar_al_leer) app.pedir_cierre();
        };
        app.lanzar_tarea(
            [this, ganchos] { subir_carpeta_tarea(app, estado, raiz, "dest", servidor.base(), kToken, ganchos); });
    }
    // Starts it with `metodo` `ruta` held by the server, and waits until a request is held there.
    void retenida(const char* metodo, const char* ruta) {
        servidor.ajustar(metodo, ruta, Ajuste{.puerta = true});
        empezar();
        ASSERT_TRUE(servidor.esperar_retenidas(1));
    }

    std::mutex mutex_leidos;
    std::vector<std::string> leidos;
    std::vector<std::string> entradas;  // folders the walk went into
    fs::path cerrar_al_entrar;          // the application closes as the walk goes into this folder
    fs::path cerrar_al_leer;            // ... as this file is first read
};

// Closing comes while the server holds a request it never answers (the upload gives it up by
// itself), or while b.txt's question waits for an answer: closing takes the question back (nobody
// is left to answer it, and it is nobody's choice), and an answer that comes after it finds none.
TEST_P(CierreSubida, ClosingStopsTheUploadReadsNothingMoreAndReportsTheRest) {
    const CasoCierre& c = GetParam();
    c.hasta_el_cierre(*this);
    const auto preguntas = preguntas_abiertas(estado);
    app.pedir_cierre();
    ASSERT_TRUE(esperar_fin());
    EXPECT_TRUE(preguntas_abiertas(estado).empty());
    for (const auto& p : preguntas) resolver_conflicto(estado, p.id, {"sobrescribir", false});

    std::vector<std::string> pedidos;
    for (const auto& p : servidor.peticiones("POST", "/api/documentos/subir/elemento")) {
        const auto cuerpo = json::parse(p.cuerpo);
        if (cuerpo["tipo"] == "D") {
            pedidos.push_back(cuerpo["nombre"].get<std::string>() + " " + cuerpo.value("resolucion", "-"));
        }
    }
    EXPECT_EQ(pedidos, c.pedidos);
    {
        std::lock_guard lock(mutex_leidos);
        EXPECT_EQ(leidos, c.leidos);
        EXPECT_EQ(entradas, c.entradas);
    }
    std::vector<std::string> puts;
    for (const auto& p : servidor.peticiones("PUT", "*")) puts.push_back(p.segmentos.back());
    EXPECT_EQ(puts, c.puts);
    EXPECT_EQ(eventos("progreso-bytes").back(), c.final);
    EXPECT_EQ(app.avisos(), (std::vector<AvisoMostrado>{{"Subida de carpeta incompleta", c.aviso, ""}}));
    servidor.abrir_puertas();
}

INSTANTIATE_TEST_SUITE_P(
    Casos, CierreSubida,
    ::testing::Values(
        CasoCierre{"creando_la_carpeta",
                   [](CierreSubida& t) { t.retenida("POST", "/api/documentos/subir/elemento"); },
                   {},
                   {},
                   {},
                   {},
                   R"({"hechos":0,"total":10,"actual":"Sin subir: 4 ficheros","completado":true})",
                   "No se pudieron subir 4 ficheros."},
        CasoCierre{"con_una_pregunta_abierta",
                   [](CierreSubida& t) {
                       t.empezar();
                       t.esperar_pregunta(1);
                   },
                   {"a.txt -", "b.txt -"},
                   {},
                   {},
                   {},
                   R"({"hechos":0,"total":10,"actual":"Sin subir: 4 ficheros","completado":true})",
                   "No se pudieron subir 4 ficheros."},
        CasoCierre{"subiendo_un_contenido",
                   [](CierreSubida& t) {
                       t.servidor.ajustar("PUT", "/api/documentos/x1", Ajuste{.puerta = true});
                       t.empezar();
                       resolver_conflicto(t.estado, t.esperar_pregunta(1), {"sobrescribir", false});
                       ASSERT_TRUE(t.servidor.esperar_retenidas(1));
                   },
                   {"a.txt -", "b.txt -", "b.txt sobrescribir", "c.txt -", "d.txt -"},
                   {"a.txt", "a.txt", "b.txt", "b.txt"},
                   {"el3", "x1"},
                   {},
                   R"({"hechos":1,"total":10,"actual":"Sin subir: 3 ficheros","completado":true})",
                   "No se pudieron subir 3 ficheros."},
        // During a.txt's first read: it is read no more, nor is any other file.
        CasoCierre{"leyendo",
                   [](CierreSubida& t) {
                       t.cerrar_al_leer = "a.txt";
                       t.empezar();
                       resolver_conflicto(t.estado, t.esperar_pregunta(1), {"sobrescribir", false});
                       ASSERT_TRUE(hasta([&] {
                           std::lock_guard lock(t.mutex_leidos);
                           return !t.leidos.empty();
                       }));
                   },
                   {"a.txt -", "b.txt -", "b.txt sobrescribir", "c.txt -", "d.txt -"},
                   {"a.txt"},
                   {},
                   {},
                   R"({"hechos":0,"total":10,"actual":"Sin subir: 4 ficheros","completado":true})",
                   "No se pudieron subir 4 ficheros."},
        // The walk stops too: it goes into no folder after "e", and "e" and the chosen folder, whose
        // contents are now unknown, are reported.
        CasoCierre{"recorriendo",
                   [](CierreSubida& t) {
                       escribir_fichero(t.raiz / "e" / "x.txt", "x");
                       escribir_fichero(t.raiz / "f" / "y.txt", "y");
                       t.cerrar_al_entrar = "e";
                       t.empezar();
                       ASSERT_TRUE(hasta([&] {
                           std::lock_guard lock(t.mutex_leidos);
                           return !t.entradas.empty();
                       }));
                   },
                   {},
                   {},
                   {},
                   {"e"},
                   R"({"hechos":0,"total":10,"actual":"Sin subir: 4 ficheros y 2 carpetas","completado":true})",
                   "No se pudieron subir 4 ficheros y 2 carpetas."}),
    [](const auto& info) { return std::string(info.param.nombre); });

}  // namespace
}  // namespace quendra::pruebas
