#include "soporte/pantalla.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "plataforma/procesos.h"

extern char** environ;

namespace quendra::pruebas {

namespace {

// The program's file, looked up on PATH as a shell would (before forking: the child only execs).
std::string buscar_en_path(const std::string& programa) {
    if (programa.find('/') != std::string::npos) return programa;
    const char* path = std::getenv("PATH");
    std::string resto = path ? path : "/usr/local/bin:/usr/bin:/bin";
    for (std::size_t desde = 0; desde <= resto.size();) {
        const std::size_t fin = std::min(resto.find(':', desde), resto.size());
        const std::string candidato = (fin > desde ? resto.substr(desde, fin - desde) : std::string(".")) + "/" + programa;
        if (::access(candidato.c_str(), X_OK) == 0) return candidato;
        desde = fin + 1;
    }
    return programa;
}

// Starts a program in its own process group, killed by the kernel should this process end first
// (a test killed at its time limit, or crashed, leaves no display, window manager or bus behind;
// the kernel ties that to the thread that starts it, the test's own). Pipes made without
// O_CLOEXEC stay open in the child, which is how Xvfb and dbus-daemon hand back their display and
// address.
pid_t lanzar(const std::vector<std::string>& argumentos) {
    std::vector<char*> argv;
    for (const auto& a : argumentos) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const std::string ruta = buscar_en_path(argumentos.front());
    const pid_t padre = ::getpid();
    const int nulo = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nulo < 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only calls fit for a forked child of a threaded process from here on.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != padre) ::_exit(127);
        ::setpgid(0, 0);
        ::dup2(nulo, 0);
        ::dup2(nulo, 1);
        ::dup2(nulo, 2);
        ::execve(ruta.c_str(), argv.data(), environ);
        ::_exit(127);
    }
    ::close(nulo);
    return pid;
}

enum class Gestor { listo, sin_pantalla, terminado };

// Whether the window manager `wm` has taken the display in DISPLAY; at once `terminado` when it
// ended first (it is then reaped). Bounded far above a start on an idle machine.
Gestor gestor_listo(pid_t wm) {
    OrdenPrograma o;
    o.programa = "xprop";
    o.argumentos = {"-root", "_NET_SUPPORTING_WM_CHECK"};
    o.limite = std::chrono::seconds(20);
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < limite) {
        const auto r = ejecutar_programa(o);
        if (r && r->codigo == 0 && r->salida.find("window id") != std::string::npos) return Gestor::listo;
        int estado = 0;
        if (::waitpid(wm, &estado, WNOHANG) == wm) return Gestor::terminado;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return Gestor::sin_pantalla;
}

// Reads one line from `fd` within `limite`; empty on timeout or end of file.
std::string leer_linea(int fd, std::chrono::milliseconds limite) {
    std::string linea;
    const auto fin = std::chrono::steady_clock::now() + limite;
    while (std::chrono::steady_clock::now() < fin) {
        pollfd p{fd, POLLIN, 0};
        const auto resto = std::chrono::duration_cast<std::chrono::milliseconds>(fin - std::chrono::steady_clock::now());
        if (::poll(&p, 1, static_cast<int>(std::max<long>(1, resto.count()))) <= 0) continue;
        char c;
        const ssize_t n = ::read(fd, &c, 1);
        if (n <= 0) break;
        if (c == '\n') return linea;
        linea.push_back(c);
    }
    return linea;
}

void terminar(pid_t pid) {
    if (pid <= 0) return;
    ::kill(-pid, SIGTERM);
    for (int i = 0; i < 50; ++i) {
        int estado;
        if (::waitpid(pid, &estado, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

}  // namespace

PantallaPrivada::PantallaPrivada() : PantallaPrivada(Opciones{}) {}

PantallaPrivada::PantallaPrivada(Opciones opciones) { arrancar(opciones); }

void PantallaPrivada::arrancar(const Opciones& opciones) {
    int tubo[2];
    if (::pipe(tubo) != 0) {
        error_ = "pipe";
        return;
    }
    // Xvfb picks a free display itself and writes its number to the descriptor we give it.
    const std::string tam = std::to_string(opciones.ancho) + "x" + std::to_string(opciones.alto) + "x24";
    const pid_t xvfb = lanzar({"Xvfb", "-displayfd", std::to_string(tubo[1]), "-screen", "0", tam, "-nolisten", "tcp"});
    ::close(tubo[1]);
    if (xvfb <= 0) {
        ::close(tubo[0]);
        error_ = "no se pudo lanzar Xvfb";
        return;
    }
    procesos_.push_back(xvfb);
    const std::string numero = leer_linea(tubo[0], std::chrono::seconds(20));
    ::close(tubo[0]);
    if (numero.empty()) {
        error_ = "Xvfb no dio su pantalla";
        return;
    }
    poner_variable("DISPLAY", ":" + numero);
    poner_variable("QT_QPA_PLATFORM", "xcb");

    if (opciones.bus_sesion) {
        int tubo_bus[2];
        if (::pipe(tubo_bus) == 0) {
            const pid_t dbus = lanzar({"dbus-daemon", "--session", "--nofork", "--nosyslog",
                                       "--print-address=" + std::to_string(tubo_bus[1])});
            ::close(tubo_bus[1]);
            if (dbus > 0) {
                procesos_.push_back(dbus);
                direccion_bus_ = leer_linea(tubo_bus[0], std::chrono::seconds(20));
            }
            ::close(tubo_bus[0]);
        }
        if (direccion_bus_.empty()) {
            error_ = "no se pudo lanzar dbus-daemon";
            return;
        }
        poner_variable("DBUS_SESSION_BUS_ADDRESS", direccion_bus_);
    }

    if (opciones.gestor_ventanas) {
        // Windows appear only once it has taken the screen (it names its check window on the root):
        // one mapped before that may stay unframed and unseen by window searches. A window manager
        // that ended before taking it (seen once on a loaded machine) is started again.
        bool listo = false;
        for (int vez = 0; vez < 3 && !listo; ++vez) {
            const pid_t wm = lanzar({"openbox", "--sm-disable"});
            if (wm <= 0) break;
            const Gestor g = gestor_listo(wm);
            // A reaped one is not ended again later: its id may belong to another process by then.
            if (g != Gestor::terminado) procesos_.push_back(wm);
            if (g == Gestor::sin_pantalla) break;
            listo = g == Gestor::listo;
        }
        // Without it the display still serves (windows unframed, as before this wait existed): a test
        // that needs frames fails on its own checks, and the others run. Seen on a loaded machine
        // with other displays starting and ending beside this one.
        if (!listo) std::fprintf(stderr, "pantalla: openbox no tomo la pantalla; se sigue sin gestor de ventanas\n");
    }
    display_ = ":" + numero;
}

void PantallaPrivada::poner_variable(const char* nombre, const std::string& valor) {
    const char* antes = std::getenv(nombre);
    previas_.emplace_back(nombre, antes ? std::optional<std::string>(antes) : std::nullopt);
    ::setenv(nombre, valor.c_str(), 1);
}

PantallaPrivada::~PantallaPrivada() {
    for (auto it = procesos_.rbegin(); it != procesos_.rend(); ++it) terminar(*it);
    for (auto it = previas_.rbegin(); it != previas_.rend(); ++it) {
        if (it->second) {
            ::setenv(it->first.c_str(), it->second->c_str(), 1);
        } else {
            ::unsetenv(it->first.c_str());
        }
    }
}

bool PantallaPrivada::captura(const std::string& ruta_png) const {
    if (display_.empty()) return false;
    const pid_t pid = lanzar({"import", "-display", display_, "-window", "root", ruta_png});
    if (pid <= 0) return false;
    int estado = 0;
    ::waitpid(pid, &estado, 0);
    return WIFEXITED(estado) && WEXITSTATUS(estado) == 0;
}

std::set<std::string> buscar_ventanas(const std::vector<std::string>& criterios) {
    OrdenPrograma o;
    o.programa = "xdotool";
    o.argumentos = {"search"};
    o.argumentos.insert(o.argumentos.end(), criterios.begin(), criterios.end());
    o.limite = std::chrono::seconds(60);
    std::set<std::string> ids;
    std::string error;
    // Windows come and go in bursts (a window shown, hidden or closed): a few more tries see the
    // burst out. A search that finds nothing ends with 1 as well, and says nothing on its errors.
    for (int intento = 0; intento < 50; ++intento) {
        const auto r = ejecutar_programa(o);
        if (!r) return ids;
        ids.clear();
        std::istringstream lineas(r->salida);
        for (std::string l; std::getline(lineas, l);) {
            if (!l.empty()) ids.insert(l);
        }
        if (r->codigo == 0 || r->errores.find("X Error") == std::string::npos) return ids;
        error = r->errores;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "xdotool search " << criterios.back() << " never read the whole list: " << error;
    return ids;
}

std::set<std::string> ventanas_visibles(const std::string& titulo) {
    return buscar_ventanas({"--onlyvisible", "--name", "^" + titulo + "$"});
}

}  // namespace quendra::pruebas
