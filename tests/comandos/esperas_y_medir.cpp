// Calls whose arguments hold one huge text, sent one after another as a page would send them while
// both turns of their line are held: `extraccion` (contenido_extraer with a `nombre` of <MiB> MiB)
// or `lectura` (lectura_reconocer with a zone id of <MiB> MiB). Prints how the calls were answered
// while they waited, the growth of the resident size (kibibytes) once they all waited or were
// refused and of its peak over what the process held before, the requests the server saw meanwhile,
// and how many were answered once the application closed with them waiting (the runtime stopped,
// then the turns let go), so a test can hold it to a bound.
//
//   esperas_y_medir <extraccion|lectura> <calls> <MiB> [juntas]
//
// With "juntas" each call is sent as soon as the one before it was handed over, as a burst; else
// once the one before it waits or was answered.

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "acciones/abrir/estado.h"
#include "acciones/contenido/turnos.h"
#include "acciones/ocr/turno_lectura.h"
#include "comandos/despachador.h"
#include "llamar.h"
#include "servidor/servidor_prueba.h"
#include "soporte/aplicacion_prueba.h"
#include "soporte/entorno.h"
#include "soporte/origenes.h"

namespace {

using namespace std::chrono_literals;

long leer_kib(const char* campo) {
    std::ifstream estado("/proc/self/status");
    for (std::string linea; std::getline(estado, linea);) {
        if (linea.starts_with(campo)) return std::stol(linea.substr(std::string(campo).size()));
    }
    return -1;
}

struct Respuestas {
    std::mutex mutex;
    std::vector<std::string> lista;
    std::size_t cuantas() {
        std::lock_guard l(mutex);
        return lista.size();
    }
};

bool esperar(const std::function<bool()>& hecho) {
    const auto limite = std::chrono::steady_clock::now() + 600s;
    while (!hecho()) {
        if (std::chrono::steady_clock::now() > limite) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace quendra;
    if (argc != 4 && argc != 5) return 2;
    const bool juntas = argc == 5 && std::string(argv[4]) == "juntas";
    const std::string modo = argv[1];
    const bool extraccion = modo == "extraccion";
    if (!extraccion && modo != "lectura") return 2;
    const std::size_t llamadas = std::strtoul(argv[2], nullptr, 10);
    const std::size_t bytes = std::strtoul(argv[3], nullptr, 10) << 20;
    constexpr const char* kClave = "20240102030405";

    pruebas::EntornoAislado entorno;
    pruebas::ServidorPrueba servidor;
    pruebas::anadir_rutas_contenido(servidor);
    servidor.anadir_usuario("ana", "tok");
    servidor.anadir_documento(kClave, "no es un documento que se lea");
    EstadoAbrir estado;
    pruebas::admitir_origenes(estado, {servidor.base()});
    auto respuestas = std::make_shared<Respuestas>();
    {
        // 16 task threads and 32 blocking ones: what the application picks on an 8-core machine.
        pruebas::AplicacionPrueba app(entorno.raiz() / "app", {16, 32});
        app.fijar_estados(&estado, nullptr, nullptr);
        std::vector<Turno> extracciones;
        std::vector<std::function<void()>> lecturas;
        for (int i = 0; i < 2; ++i) {
            con_turno_extraccion(nullptr, [&](Turno t) { extracciones.push_back(std::move(t)); });
            en_turno_de_lectura([&](std::function<void()> t) { lecturas.push_back(std::move(t)); }, [] {});
        }
        auto en_espera = [&] { return extraccion ? extracciones_en_espera() : lecturas_en_espera(); };
        ::malloc_trim(0);
        const long antes = leer_kib("VmRSS:");
        const std::string base = servidor.base();
        for (std::size_t i = 0; i < llamadas; ++i) {
            // Made in place, one at a time: the test itself holds no more than the call being sent.
            std::string carga;
            carga.reserve(bytes + 512);
            if (extraccion) {
                carga += R"({"p":{"clave":")" + std::string(kClave) + R"(","nombre":")";
                carga.append(bytes, 'n');
                carga += R"(.txt","servidor":")" + base + R"(","token":"tok"}})";
            } else {
                carga += R"({"p":{"id":"l)" + std::to_string(i) + R"(","clave":")" + kClave +
                        R"(","nombre":"doc.pdf","servidor":")" + base + R"(","token":"tok","zonas_ocr":[{"id":")";
                carga.append(bytes, 'z');
                carga += R"(","area":"1x1+0+0","pagina":1,"psm":3}]}})";
            }
            despachar_comando(app, {extraccion ? "contenido_extraer" : "lectura_reconocer", std::move(carga), "main",
                                    "quendra-app://localhost", [respuestas](RespuestaComando r) {
                                        std::lock_guard l(respuestas->mutex);
                                        respuestas->lista.push_back(pruebas::como_texto(r).substr(0, 200));
                                    }});
            if (!juntas && !esperar([&] { return respuestas->cuantas() + en_espera() == i + 1; })) return 3;
        }
        if (!esperar([&] { return respuestas->cuantas() + en_espera() == llamadas; })) return 3;
        std::map<std::string, int> dadas;
        {
            std::lock_guard l(respuestas->mutex);
            for (const auto& r : respuestas->lista) ++dadas[r];
        }
        for (const auto& [r, n] : dadas) std::printf("respuesta %d %s\n", n, r.c_str());
        std::printf("en_espera %zu\n", en_espera());
        std::printf("residente %ld\n", leer_kib("VmRSS:") - antes);
        std::printf("pico %ld\n", leer_kib("VmHWM:") - antes);
        std::printf("descargas %zu\n", servidor.peticiones("GET", std::string("/api/documentos/") + kClave).size());
        std::fflush(stdout);
        // The application closes with the calls still waiting: the runtime stops, then the turns held
        // end, and each waiting call is dropped unrun, which answers it.
        app.pedir_cierre();
        app.cerrar_hilo_principal();
        app.runtime().detener();
        extracciones.clear();
        lecturas.clear();
        if (!esperar([&] { return respuestas->cuantas() == llamadas; })) return 4;
        std::printf("respondidas %zu\n", respuestas->cuantas());
    }
    return 0;
}
