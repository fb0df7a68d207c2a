// Closing the application ends an extraction under way: the background indexing of a document
// whose reading would take long (a document of parts that inflate to gigabytes, a PDF that keeps
// pdftotext busy for ever) ends soon after closing's stop, pdftotext with it, the runtime stops,
// and nothing is sent to the server as the document's text.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <signal.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

#include "acciones/contenido/indexado.h"
#include "comun.h"
#include "herramientas/pdf_prueba.h"
#include "servidor/servidor_prueba.h"
#include "soporte/aplicacion_prueba.h"
#include "soporte/entorno.h"
#include "soporte/espera.h"
#include "soporte/origenes.h"

namespace quendra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A PDF of forms nested nine deep, each drawing the next ten times: a billion small squares that
// keep pdftotext busy far past any test, in 2.6 KB.
std::string pdf_de_formas_anidadas() {
    const auto flujo = [](const std::string& dic, const std::string& cuerpo) {
        return dic.substr(0, dic.size() - 2) + " /Length " + std::to_string(cuerpo.size()) + " >>\nstream\n" + cuerpo +
               "\nendstream";
    };
    std::vector<std::string> objetos{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /F 14 0 R >> >> /Contents 4 0 R >>",
        flujo("<< >>", "/F Do"),
        flujo("<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] >>", "0 0 1 1 re f"),
    };
    std::string diez;
    for (int i = 0; i < 10; ++i) diez += "/F Do ";
    for (int k = 1; k <= 9; ++k) {
        objetos.push_back(flujo("<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /XObject << /F " +
                                    std::to_string(4 + k) + " 0 R >> >> >>",
                                diez));
    }
    return pruebas::pdf_de_objetos(objetos);
}

// Our children running `nombre` (the programs' own process groups included).
std::set<pid_t> hijos_llamados(const std::string& nombre) {
    std::set<pid_t> r;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string pid = e.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(e.path() / "stat");
        std::string linea;
        if (!std::getline(stat, linea)) continue;
        // "pid (comm) state ppid ...": the name may hold blanks, so it is read between the brackets.
        const auto abre = linea.find('(');
        const auto cierra = linea.rfind(')');
        if (abre == std::string::npos || cierra == std::string::npos) continue;
        std::istringstream resto(linea.substr(cierra + 2));
        std::string estado;
        pid_t padre = 0;
        resto >> estado >> padre;
        if (padre == ::getpid() && linea.substr(abre + 1, cierra - abre - 1) == nombre && estado != "Z") {
            r.insert(static_cast<pid_t>(std::stol(pid)));
        }
    }
    return r;
}

class CierreExtraccion : public pruebas::ConEntornoAislado {
protected:
    CierreExtraccion() {
        pruebas::anadir_rutas_contenido(servidor);
        servidor.anadir_usuario("ana", "tok");
        servidor.con_estado([](pruebas::EstadoServidor& e) {
            e.valores["contenido.config"] = R"({"contenido":true,"filtros":["docx","pdf"]})";
        });
    }
    pruebas::ServidorPrueba servidor;
};

TEST_F(CierreExtraccion, ElCierreTerminaLaLecturaEnCursoYElRuntimeSeDetiene) {
    const fs::path dir = entorno.temporal();
    // Forty headers of 200 MiB of blanks around their paragraphs (no text), 200 KB each deflated:
    // read whole, many seconds of inflating and scanning.
    const pruebas::ParteZip blancos =
        pruebas::parte_deflactada("<w:hdr><w:p>", " ", std::uint64_t{200} << 20, "</w:p></w:hdr>");
    const pruebas::ParteZip documento = pruebas::parte_guardada("<w:document><w:p><w:t>hola</w:t></w:p></w:document>");
    pruebas::escribir_zip(
        dir / "largo.docx", 41,
        [](std::uint64_t i) { return i == 0 ? std::string("word/document.xml") : "word/header" + std::to_string(i) + ".xml"; },
        [&](std::uint64_t i) -> const pruebas::ParteZip& { return i == 0 ? documento : blancos; });
    std::ofstream(dir / "anidado.pdf", std::ios::binary) << pdf_de_formas_anidadas();
    ASSERT_LT(fs::file_size(dir / "anidado.pdf"), 3000u);
    const auto pdftotext = pruebas::solo_programas(std::nullopt, std::string("pdftotext"));

    const struct {
        std::string nombre;
        std::string clave;
        bool programa;  // in flight once pdftotext runs
    } casos[] = {{"largo.docx", "20240102030405", false}, {"anidado.pdf", "20240102030406", true}};
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        std::atomic<bool> empezada = false;
        std::atomic<bool> terminada = false;
        pruebas::AplicacionPrueba app(dir, OpcionesRuntime{2, 2});
        EntornoContenido e = entorno_contenido(app);
        e.admitir_servidor = pruebas::admision_de({servidor.base()});
        e.pdftotext = pdftotext;
        e.en_bloqueante = [&app, &empezada](std::function<void()> t) {
            app.lanzar_bloqueante([&empezada, t = std::move(t)] {
                empezada = true;
                t();
            });
        };
        e.al_terminar_indexado = [&terminada](const std::string&) { terminada = true; };
        indexar_tras_subida(servidor.base(), "tok", c.clave, (dir / c.nombre).string(), e);

        ASSERT_TRUE(pruebas::esperar_condicion([&] { return empezada.load(); }));
        if (c.programa) {
            ASSERT_TRUE(pruebas::esperar_condicion([] { return !hijos_llamados("pdftotext").empty(); }));
        }
        std::this_thread::sleep_for(300ms);  // well into the reading
        ASSERT_FALSE(terminada.load());

        app.pedir_cierre();
        auto detenido = std::async(std::launch::async, [&app] { app.runtime().detener(); });
        // Only a guard against a hung test: the reading ends within about a second of the stop.
        const bool a_tiempo = detenido.wait_for(60s) == std::future_status::ready;
        EXPECT_TRUE(a_tiempo);
        if (!a_tiempo) {
            for (const pid_t p : hijos_llamados("pdftotext")) ::kill(p, SIGKILL);
        }
        detenido.wait();
        EXPECT_TRUE(terminada.load());
        EXPECT_TRUE(hijos_llamados("pdftotext").empty());
        // The reading that was cut short is no text of the document: nothing went to the server.
        for (const auto& p : servidor.peticiones()) EXPECT_NE(p.metodo, "PUT") << p.ruta;
    }
}

}  // namespace
}  // namespace quendra
