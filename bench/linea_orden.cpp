// How long a link's token stays readable by every local user in /proc/<pid>/cmdline after the program
// is started with it: through the launcher (quendra-link, as every desktop entry and link starts it)
// and, as the peer, the application started directly with the link, as every start was before the
// launcher. A sampler in this process reads the started process's command line in a tight loop from
// the moment of its exec until it listens as the instance (far past its first line), then ends it;
// the token counts as readable from the first read that shows it to the first read after that no
// longer does. Each launch is a first launch in a private HOME, on Qt's offscreen platform. Goal:
// under 5 ms. On a machine whose processors are all busy the figures include the launched program's
// waits for one: the run prints the processor pressure the kernel reported meanwhile.
//
//   banco_linea_orden [lanzamientos=20]
//
// Exit status 1 when the launcher misses the goal or a launch never reaches the instance.

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/instancia/instancia_unica.h"
#include "soporte/entorno.h"

namespace {

std::int64_t ahora_ns() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

// Someone listens on the instance socket: the started program is far past its first line.
bool escucha(const std::string& ruta) {
    sockaddr_un d{};
    d.sun_family = AF_UNIX;
    std::strncpy(d.sun_path, ruta.c_str(), sizeof d.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool r = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&d), sizeof d) == 0;
    if (fd >= 0) ::close(fd);
    return r;
}

struct Lanzamiento {
    double visible_ms = 0;     // from the first read that shows the token to the first that no longer does
    bool visto = false;
    bool llego = false;        // it listened as the instance before the limit
    long lecturas = 0;
    double por_lectura_us = 0;
};

Lanzamiento lanzar(const std::string& programa, const std::string& enlace, const std::string& token,
                   const std::string& socket) {
    Lanzamiento r;
    int salida[2];
    if (::pipe2(salida, O_CLOEXEC) != 0) return r;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        char c;
        if (::read(salida[0], &c, 1) != 1) ::_exit(126);
        std::vector<char*> argv{const_cast<char*>(programa.c_str()), const_cast<char*>(enlace.c_str()), nullptr};
        ::execv(programa.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(salida[0]);
    ::setpgid(pid, pid);
    // Opened before the exec: each read looks at whatever program the process runs by then.
    const int fd = ::open(("/proc/" + std::to_string(pid) + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    (void)!::write(salida[1], "x", 1);
    ::close(salida[1]);

    std::vector<char> b(64 * 1024);
    std::int64_t primera_vista = -1;
    std::int64_t ultima_vista = -1;
    std::int64_t desaparecido = -1;
    const std::int64_t comienzo = ahora_ns();
    const std::int64_t limite = comienzo + std::int64_t{30} * 1000000000;
    std::int64_t proxima_comprobacion = comienzo;
    for (;;) {
        const ssize_t n = ::pread(fd, b.data(), b.size(), 0);
        const std::int64_t t = ahora_ns();
        ++r.lecturas;
        if (n > 0 && std::string_view(b.data(), static_cast<std::size_t>(n)).find(token) != std::string_view::npos) {
            if (primera_vista < 0) primera_vista = t;
            ultima_vista = t;
            desaparecido = -1;
        } else if (ultima_vista >= 0 && desaparecido < 0) {
            desaparecido = t;
        }
        if (t >= proxima_comprobacion) {
            proxima_comprobacion = t + 1000000;  // the slower checks once a millisecond
            int estado = 0;
            if (::waitpid(pid, &estado, WNOHANG) == pid) break;
            if (escucha(socket)) {
                r.llego = true;
                break;
            }
            if (t > limite) break;
        }
    }
    const std::int64_t fin = ahora_ns();
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(fd);
    if (primera_vista >= 0) {
        r.visto = true;
        r.visible_ms = static_cast<double>((desaparecido >= 0 ? desaparecido : fin) - primera_vista) / 1e6;
    }
    r.por_lectura_us = static_cast<double>(fin - comienzo) / 1e3 / static_cast<double>(std::max(1L, r.lecturas));
    return r;
}

struct Resumen {
    double maximo_ms = 0;
    double mediana_ms = 0;
    double minimo_ms = 0;
    int vistos = 0;
    int llegados = 0;
    double por_lectura_us = 0;
};

Resumen medir(const std::string& programa, int lanzamientos, const std::string& socket) {
    std::vector<double> tiempos;
    Resumen s;
    for (int i = 0; i < lanzamientos; ++i) {
        const std::string token = "tk" + std::to_string(::getpid()) + "x" + std::to_string(ahora_ns());
        const std::string enlace =
            "quendra://abrir?clave=7&servidor=https%3A%2F%2Fdocs.quendra.example%2F&token=" + token;
        const Lanzamiento l = lanzar(programa, enlace, token, socket);
        tiempos.push_back(l.visible_ms);
        s.vistos += l.visto ? 1 : 0;
        s.llegados += l.llego ? 1 : 0;
        s.por_lectura_us = std::max(s.por_lectura_us, l.por_lectura_us);
    }
    std::sort(tiempos.begin(), tiempos.end());
    s.maximo_ms = tiempos.back();
    s.mediana_ms = tiempos[tiempos.size() / 2];
    s.minimo_ms = tiempos.front();
    return s;
}

// The kernel's count of microseconds in which some runnable task waited for a processor; none
// without pressure information.
std::optional<std::int64_t> espera_procesador_us() {
    std::FILE* f = std::fopen("/proc/pressure/cpu", "r");
    if (f == nullptr) return std::nullopt;
    char linea[256];
    std::optional<std::int64_t> r;
    while (std::fgets(linea, sizeof linea, f) != nullptr) {
        long long total = 0;
        if (std::strncmp(linea, "some ", 5) == 0) {
            if (const char* t = std::strstr(linea, "total="); t != nullptr && std::sscanf(t, "total=%lld", &total) == 1) {
                r = total;
            }
        }
    }
    std::fclose(f);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const int lanzamientos = std::max(1, argc > 1 ? std::atoi(argv[1]) : 20);
    quendra::pruebas::EntornoAislado entorno;
    entorno.poner("QT_QPA_PLATFORM", std::string("offscreen"));
    entorno.poner("DISPLAY", std::nullopt);
    entorno.poner("WAYLAND_DISPLAY", std::nullopt);
    if (::geteuid() == 0) entorno.poner("QTWEBENGINE_DISABLE_SANDBOX", std::string("1"));
    const auto socket = quendra::ruta_instancia();
    if (!socket) {
        std::fprintf(stderr, "banco_linea_orden: %s\n", socket.error().c_str());
        return 1;
    }

    std::printf("A link's token readable in /proc/<pid>/cmdline from the exec, %d first launches each\n",
                lanzamientos);
    std::printf("%-30s %9s %9s %9s %7s %11s\n", "program", "max ms", "median ms", "min ms", "seen", "per read us");
    const auto espera_antes = espera_procesador_us();
    const std::int64_t antes = ahora_ns();
    struct Variante {
        const char* nombre;
        const char* programa;
    };
    const Variante variantes[] = {{"quendra-link (launcher)", QUENDRA_LANZADOR},
                                  {"quendra-dazo started directly", QUENDRA_APLICACION}};
    std::vector<Resumen> resumenes;
    bool completos = true;
    for (const Variante& v : variantes) {
        const Resumen s = medir(v.programa, lanzamientos, socket->string());
        std::printf("%-30s %9.3f %9.3f %9.3f %4d/%-2d %11.2f\n", v.nombre, s.maximo_ms, s.mediana_ms, s.minimo_ms,
                    s.vistos, lanzamientos, s.por_lectura_us);
        if (s.llegados != lanzamientos) {
            std::printf("  %d of %d launches did not reach the instance\n", lanzamientos - s.llegados, lanzamientos);
            completos = false;
        }
        resumenes.push_back(s);
    }
    std::printf("launcher / direct (longest): %.5f; goal: the launcher under 5 ms\n",
                resumenes[1].maximo_ms > 0 ? resumenes[0].maximo_ms / resumenes[1].maximo_ms : 0.0);
    if (const auto espera_despues = espera_procesador_us(); espera_antes && espera_despues) {
        const double parte = static_cast<double>(*espera_despues - *espera_antes) * 1e3 /
                             static_cast<double>(ahora_ns() - antes);
        std::printf("processor pressure meanwhile: some task waited for a processor %.0f%% of the time%s\n",
                    100 * parte, parte > 0.2 ? " (a busy machine: the figures include such waits)" : "");
    }
    return completos && resumenes[0].maximo_ms < 5.0 ? 0 : 1;
}
