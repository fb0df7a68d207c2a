// A program that ends as the application does once its event loop is over (salir_en_plazo), with one
// job of the kind its first argument names still running. It writes "limpio" to the file its second
// argument names from a destructor that runs only on a normal end; its code is always 7. A program
// the job started writes its process id to that name followed by ".programa", one a line.

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <stop_token>
#include <string>
#include <thread>

#include "app/arranque/runtime.h"
#include "app/arranque/salida.h"
#include "plataforma/procesos.h"

namespace {

constexpr int kCodigo = 7;

void dormir_siempre() {
    while (true) std::this_thread::sleep_for(std::chrono::hours(1));
}

// Points the standard output at a pipe nobody reads and starts a job that writes to it: the job
// blocks in the middle of a write, with the stream held. False when the pipe cannot be made.
bool atascar_salida(quendra::Runtime& runtime, const std::function<void()>& dentro) {
    int tubo[2];
    if (::pipe(tubo) != 0 || ::dup2(tubo[1], 1) < 0) return false;
    runtime.lanzar_bloqueante([dentro] {
        if (dentro) dentro();
        const std::string linea(4096, 'x');
        while (true) std::fwrite(linea.data(), 1, linea.size(), stdout);
    });
    return true;
}

// A program, started without a stop, that adds its process id to `nota` and then never ends.
quendra::OrdenPrograma programa_que_anota(const std::string& nota) {
    quendra::OrdenPrograma o;
    o.programa = "/bin/sh";
    o.argumentos = {"-c", "echo $$ >> '" + nota + "'; exec sleep 600"};
    o.limite = std::nullopt;
    return o;
}

struct Limpieza {
    std::string marca;
    ~Limpieza() { std::ofstream(marca) << "limpio"; }
};

}  // namespace

int main(int argc, char** argv) {
    using quendra::AlSalir;
    if (argc != 3) return 2;
    quendra::PlazoSalida plazo;
    const std::string modo = argv[1];
    const Limpieza limpieza{argv[2]};
    quendra::Runtime runtime;
    std::promise<void> empezado;
    std::function<void()> cerrar;
    const auto avisar = [&empezado] { empezado.set_value(); };
    if (modo == "bloqueante-sorda") {
        runtime.lanzar_bloqueante([&] {
            avisar();
            dormir_siempre();
        });
    } else if (modo == "tarea-sorda") {
        runtime.lanzar([&] {
            avisar();
            dormir_siempre();
        });
    } else if (modo == "abandonada") {
        runtime.lanzar_bloqueante(
            [&](std::stop_token) {
                avisar();
                dormir_siempre();
            },
            AlSalir::abandonar);
    } else if (modo == "obediente") {
        runtime.lanzar_bloqueante(
            [&](std::stop_token parada) {
                avisar();
                while (!parada.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            },
            AlSalir::esperar);
    } else if (modo == "salida-atascada") {
        if (!atascar_salida(runtime, avisar)) return 2;
    } else if (modo == "programa-sordo") {
        // The job waits for a program it started without its stop.
        runtime.lanzar_bloqueante([&, o = programa_que_anota(std::string(argv[2]) + ".programa")] {
            avisar();
            (void)quendra::ejecutar_programa(o);
        });
    } else if (modo == "programas-en-cadena") {
        // The job starts such a program again as soon as the last one ends, while another job holds
        // the standard output, so the exit's flush takes a while.
        if (!atascar_salida(runtime, {})) return 2;
        runtime.lanzar_bloqueante([&, o = programa_que_anota(std::string(argv[2]) + ".programa")] {
            avisar();
            while (true) (void)quendra::ejecutar_programa(o);
        });
    } else if (modo == "cierre-colgado") {
        // The application's own last steps never end (a thread it joins hangs).
        avisar();
        cerrar = [] { dormir_siempre(); };
    } else {
        return 2;
    }
    empezado.get_future().wait();
    quendra::salir_en_plazo(plazo, runtime, cerrar, kCodigo);
    return kCodigo;
}
