// Peak memory of saving a large file that a page hands over with `guardar_y_mostrar`'s arguments (a
// name, and the file as a JSON array of byte values), against a peer in the same run: nlohmann::json
// parsing the same payload and taking the same bytes out of it. Each side runs in a child process of
// its own that resets its peak-memory mark once the payload text is in memory, so each figure is what
// that side adds on top of the text the shell hands over. Times are printed for information only.
//
//   banco_carga_guardar [megabytes=100] [--maximos]
//
// The file is pseudo-random (like a compressed document, ~3.6 characters of text a byte); --maximos
// makes every byte 255, the longest text a page can send. Exit status 1 when the save adds more than
// twice the file, or fails.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "comandos/comando.h"
#include "comandos/despachador.h"
#include "soporte/aplicacion_prueba.h"

namespace {

using namespace quendra;

constexpr double kMiB = 1024.0 * 1024.0;

// The payload as a page's JSON.stringify writes it.
std::string generar_carga(std::size_t bytes, bool maximos) {
    std::string t;
    t.reserve(4 * bytes + 64);
    t += R"({"nombre":"informe.xlsx","datos":[)";
    std::mt19937_64 gen(20240601);
    char cifras[4];
    for (std::size_t k = 0; k < bytes; ++k) {
        const unsigned b = maximos ? 255u : static_cast<unsigned>(gen() & 0xFF);
        if (k > 0) t.push_back(',');
        const auto r = std::to_chars(cifras, cifras + sizeof cifras, b);
        t.append(cifras, r.ptr);
    }
    t += "]}";
    return t;
}

long leer_kib(std::string_view campo) {
    std::ifstream f("/proc/self/status");
    std::string linea;
    while (std::getline(f, linea)) {
        if (linea.starts_with(campo)) return std::strtol(linea.c_str() + campo.size(), nullptr, 10);
    }
    return -1;
}

bool guardar(const std::filesystem::path& ruta, const std::vector<std::uint8_t>& datos) {
    std::ofstream f(ruta, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(datos.data()), static_cast<std::streamsize>(datos.size()));
    return static_cast<bool>(f.flush());
}

struct Medida {
    bool ok = false;
    long base_kib = 0;  // resident before the work: the program and the payload text
    long pico_kib = 0;  // peak resident during the work
    double segundos = 0;
};

// Runs `trabajo` in a child process and reports its peak memory above what it started with.
Medida medir(const std::function<bool()>& trabajo) {
    int tubo[2];
    if (pipe(tubo) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(tubo[0]);
        Medida m;
        // "5" resets the peak-resident mark (VmHWM) to the current size.
        const int fd = open("/proc/self/clear_refs", O_WRONLY);
        if (fd >= 0 && write(fd, "5", 1) == 1) {
            m.base_kib = leer_kib("VmRSS:");
            const auto t0 = std::chrono::steady_clock::now();
            m.ok = trabajo();
            m.segundos = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            m.pico_kib = leer_kib("VmHWM:");
        } else {
            std::fprintf(stderr, "no se puede reiniciar el pico de memoria (/proc/self/clear_refs)\n");
        }
        if (fd >= 0) close(fd);
        const bool escrito = write(tubo[1], &m, sizeof m) == static_cast<ssize_t>(sizeof m);
        _exit(escrito ? 0 : 1);
    }
    close(tubo[1]);
    Medida m;
    if (pid < 0 || read(tubo[0], &m, sizeof m) != static_cast<ssize_t>(sizeof m)) m = {};
    close(tubo[0]);
    if (pid > 0) waitpid(pid, nullptr, 0);
    return m;
}

void informar(const char* quien, const Medida& m, std::size_t fichero, std::size_t texto) {
    const double anadido = static_cast<double>(m.pico_kib - m.base_kib) * 1024.0;
    std::printf("%-26s %s  pico anadido %8.1f MiB = %5.2f x fichero = %5.2f x texto;"
                "  pico total %5.2f x fichero;  %.2f s\n",
                quien, m.ok ? "ok   " : "FALLO", anadido / kMiB, anadido / static_cast<double>(fichero),
                anadido / static_cast<double>(texto),
                static_cast<double>(m.pico_kib) * 1024.0 / static_cast<double>(fichero), m.segundos);
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t megas = 100;
    bool maximos = false;
    for (int k = 1; k < argc; ++k) {
        if (std::strcmp(argv[k], "--maximos") == 0) {
            maximos = true;
        } else {
            megas = std::strtoull(argv[k], nullptr, 10);
        }
    }
    const std::size_t bytes = megas * 1024 * 1024;
    std::string texto = generar_carga(bytes, maximos);

    char plantilla[] = "/tmp/quendra-banco-XXXXXX";
    if (mkdtemp(plantilla) == nullptr) return 2;
    const std::filesystem::path carpeta = plantilla;

    // Ours: the dispatcher's own decoding, with its real bounds, of a command declared with
    // `guardar_y_mostrar`'s arguments whose body writes the file. The text is moved into the call as
    // the shell moves it; this runs in the child, so the parent keeps its own.
    const Medida nuestra = medir([&] {
        pruebas::AplicacionPrueba app;
        const Comando c = registrar(
            "guardar_y_mostrar", Modo::sincrono, "string",
            argumentos(arg::app, arg::texto("nombre"), arg::octetos("datos")),
            [&](Aplicacion&, std::string nombre,
                std::vector<std::uint8_t> datos) -> std::expected<std::string, std::string> {
                if (datos.size() != bytes || !guardar(carpeta / nombre, datos)) return std::unexpected("no guardado");
                return (carpeta / nombre).string();
            });
        std::atomic<bool> ok = false;
        std::atomic<bool> respondida = false;
        ejecutar_comando(app, c,
                         LlamadaComando{"guardar_y_mostrar", std::move(texto), "main", "quendra-app://localhost",
                                        [&](RespuestaComando r) {
                                            ok = std::holds_alternative<RespuestaExito>(r);
                                            respondida = true;
                                        }});
        // A large payload is parsed on a task; the body then runs on the main thread, played here.
        while (!respondida) {
            if (app.atender_hilo_principal() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return ok.load();
    });

    // The peer: a JSON DOM of the same text, the bytes taken out of it and written.
    const Medida par = medir([&] {
        const nlohmann::json j = nlohmann::json::parse(texto);
        const auto datos = j.at("datos").get<std::vector<std::uint8_t>>();
        return datos.size() == bytes && guardar(carpeta / j.at("nombre").get<std::string>(), datos);
    });
    std::filesystem::remove_all(carpeta);

    std::printf("fichero %zu bytes (%.1f MiB), texto JSON %zu bytes (%.2f caracteres por byte)%s\n", bytes,
                static_cast<double>(bytes) / kMiB, texto.size(),
                static_cast<double>(texto.size()) / static_cast<double>(bytes), maximos ? ", todos 255" : "");
    informar("quendra (despachador)", nuestra, bytes, texto.size());
    informar("nlohmann::json (par)", par, bytes, texto.size());
    const double anadido_nuestro = static_cast<double>(nuestra.pico_kib - nuestra.base_kib) * 1024.0;
    const double anadido_par = static_cast<double>(par.pico_kib - par.base_kib) * 1024.0;
    if (par.ok && anadido_par > 0) std::printf("quendra / nlohmann: %.3f\n", anadido_nuestro / anadido_par);
    const bool dentro = nuestra.ok && anadido_nuestro <= 2.0 * static_cast<double>(bytes);
    std::printf("%s\n", dentro ? "dentro de 2 x fichero" : "FUERA de 2 x fichero");
    return dentro ? 0 : 1;
}
