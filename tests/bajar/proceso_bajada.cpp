// A process that runs one download the way the application does, for the tests that kill it:
//   proceso_bajada [--sin-marcas] <carpeta-aplicacion> <destino> <servidor> <token> <clave>=<ruta>...
// It reloads what an earlier (killed) run saved and resumes it; with nothing saved it creates the
// download of the listed files. Ends 0 when every download is "terminada", 2 otherwise.

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "acciones/bajar/comandos.h"
#include "acciones/bajar/persistencia.h"
#include "acciones/ultimo_destino.h"
#include "soporte/aplicacion_prueba.h"

using namespace quendra;

int main(int argc, char** argv) {
    // Without marks on the partial files: the record-before-rename way, as on a file system
    // without extended attributes.
    const bool sin_marcas = argc > 1 && std::string(argv[1]) == "--sin-marcas";
    if (sin_marcas) {
        --argc;
        ++argv;
    }
    if (argc < 5) return 64;
    const std::string carpeta = argv[1];
    const std::string destino = argv[2];
    const std::string servidor = argv[3];
    const std::string token = argv[4];
    pruebas::AplicacionPrueba app(carpeta, OpcionesRuntime{2, 8});
    bajar::EntornoBajadas entorno;
    entorno.marcar_parciales = !sin_marcas;
    bajar::ColaBajadas cola(std::move(entorno));
    bajar::cargar_pendientes(cola, app);
    const auto cargadas = bajar::bajada_estado(cola);
    if (cargadas.empty()) {
        std::vector<FicheroBajada> ficheros;
        for (int i = 5; i < argc; ++i) {
            const std::string par = argv[i];
            const auto igual = par.find('=');
            ficheros.push_back({par.substr(0, igual), par.substr(igual + 1), 0, 0});
        }
        ultimo_destino().recordar(destino, std::chrono::steady_clock::now());
        const auto id = bajar::bajada_crear(cola, app, destino, servidor, token, 0);
        if (!id || !bajar::bajada_anadir(cola, *id, ficheros, {}) || !bajar::bajada_iniciar(cola, app, *id, "copia")) {
            std::fputs("no se pudo crear la bajada\n", stderr);
            return 3;
        }
    } else {
        for (const auto& r : cargadas) {
            if (r.estado == "interrumpida") (void)bajar::bajada_reanudar(cola, app, r.id, token, std::nullopt);
        }
    }
    for (;;) {
        bool en_marcha = false;
        bool todas_terminadas = true;
        for (const auto& r : bajar::bajada_estado(cola)) {
            const auto h = bajar::buscar_bajada(cola, r.id);
            en_marcha = en_marcha || r.estado == "activa" || (h && (*h)->trabajadores != 0);
            todas_terminadas = todas_terminadas && r.estado == "terminada";
        }
        if (!en_marcha) {
            bajar::cerrar_cola(cola);
            app.runtime().detener();
            return todas_terminadas ? 0 : 2;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}
