#include "plataforma/procesos.h"
#include "util/descriptor.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <stop_token>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace quendra {

namespace {

using Reloj = std::chrono::steady_clock;

std::vector<std::string> entorno_para(const OrdenPrograma& orden) {
    std::map<std::string, std::string> vars;
    std::vector<std::string> orden_original;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string par(*e);
        const auto igual = par.find('=');
        if (igual == std::string::npos) continue;
        vars[par.substr(0, igual)] = par.substr(igual + 1);
    }
    for (const auto& [k, v] : orden.entorno_extra) vars[k] = v;
    for (const auto& k : orden.entorno_quitado) vars.erase(k);
    std::vector<std::string> r;
    r.reserve(vars.size());
    for (const auto& [k, v] : vars) r.push_back(k + "=" + v);
    return r;
}

// The deadline; the clock's last instant for a run without a time limit (never reached).
using Plazo = Reloj::time_point;

bool vencido(Plazo fin) { return Reloj::now() >= fin; }

int milisegundos_hasta(Plazo fin) {
    const auto resto = std::chrono::duration_cast<std::chrono::milliseconds>(fin - Reloj::now()).count();
    return static_cast<int>(std::clamp<long long>(resto, 0, 1000));
}

// A relative path names a program from our current folder; the child changes folder before it
// looks for it, so it gets the absolute form. Bare names stay for the PATH search.
std::string ruta_programa(const std::string& programa) {
    if (programa.find('/') == std::string::npos || programa.front() == '/') return programa;
    std::error_code ec;
    auto absoluta = std::filesystem::absolute(programa, ec);
    return ec ? programa : absoluta.string();
}

void terminar_grupo(pid_t pid) { ::kill(-pid, SIGKILL); }

// Waits for the child; gives false if the deadline passes or a stop is requested first.
bool esperar_hijo(pid_t pid, Plazo fin, const std::stop_token& parada, int& estado, rusage& uso) {
    for (;;) {
        const pid_t r = ::wait4(pid, &estado, WNOHANG, &uso);
        if (r == pid) return true;
        if (r < 0 && errno != EINTR) return true;
        if (vencido(fin) || parada.stop_requested()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

std::string ruta_descriptor_heredado(int fd) { return "/dev/fd/" + std::to_string(fd); }

std::expected<ResultadoPrograma, std::string> ejecutar_programa(const OrdenPrograma& orden) {
    if (orden.parada.stop_requested()) {
        ResultadoPrograma r;
        r.cancelado = true;
        return r;
    }
    int tubo_salida[2];
    int tubo_errores[2];
    if (::pipe2(tubo_salida, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
    Descriptor salida_lectura(tubo_salida[0]), salida_escritura(tubo_salida[1]);
    if (::pipe2(tubo_errores, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
    Descriptor errores_lectura(tubo_errores[0]), errores_escritura(tubo_errores[1]);

    posix_spawn_file_actions_t acciones;
    posix_spawn_file_actions_init(&acciones);
    posix_spawn_file_actions_addopen(&acciones, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&acciones, salida_escritura.fd, 1);
    posix_spawn_file_actions_adddup2(&acciones, errores_escritura.fd, 2);
    if (orden.directorio) posix_spawn_file_actions_addchdir_np(&acciones, orden.directorio->c_str());
    // A descriptor duplicated onto its own number loses its close-on-exec flag in the child only.
    for (const int fd : orden.heredados) posix_spawn_file_actions_adddup2(&acciones, fd, fd);

    // Own process group, so the time limit ends the program together with whatever it started;
    // default signal handling and an empty mask whatever our threads have set.
    posix_spawnattr_t atributos;
    posix_spawnattr_init(&atributos);
    sigset_t vacio, todos;
    sigemptyset(&vacio);
    sigfillset(&todos);
    posix_spawnattr_setsigmask(&atributos, &vacio);
    posix_spawnattr_setsigdefault(&atributos, &todos);
    posix_spawnattr_setpgroup(&atributos, 0);
    posix_spawnattr_setflags(&atributos, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const std::string programa = ruta_programa(orden.programa);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(orden.programa.c_str()));
    for (const auto& a : orden.argumentos) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    auto entorno = entorno_para(orden);
    std::vector<char*> envp;
    for (auto& e : entorno) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    const int error = programa.empty()
                          ? ENOENT
                          : ::posix_spawnp(&pid, programa.c_str(), &acciones, &atributos, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&acciones);
    posix_spawnattr_destroy(&atributos);
    if (error != 0) return std::unexpected(std::string(std::strerror(error)));
    salida_escritura.cerrar();
    errores_escritura.cerrar();

    ResultadoPrograma r;
    const Plazo fin = orden.limite ? Reloj::now() + *orden.limite : Plazo::max();
    std::array<Descriptor*, 2> fuentes{&salida_lectura, &errores_lectura};
    std::array<std::string*, 2> destinos{&r.salida, &r.errores};
    std::array<bool*, 2> recortes{&r.salida_recortada, &r.errores_recortados};

    // A stop request wakes the wait below through a pipe of its own. The callback, declared after the
    // pipe, is gone before the pipe closes; until then it may run on the requesting thread.
    Descriptor aviso_lectura, aviso_escritura;
    if (orden.parada.stop_possible()) {
        int tubo_aviso[2];
        if (::pipe2(tubo_aviso, O_CLOEXEC | O_NONBLOCK) == 0) {
            aviso_lectura.fd = tubo_aviso[0];
            aviso_escritura.fd = tubo_aviso[1];
        }
    }
    const int aviso = aviso_escritura.fd;
    std::stop_callback al_parar(orden.parada, [aviso] {
        if (aviso >= 0 && ::write(aviso, "x", 1) < 0) {
            // Full or gone: the wait sees the request at its next wake-up anyway.
        }
    });
    std::array<char, 65536> bufer;

    // Both pipes at once: a program that fills standard error before writing its output must not
    // block on a pipe nobody reads.
    while (salida_lectura.fd >= 0 || errores_lectura.fd >= 0) {
        if (vencido(fin)) {
            r.tiempo_agotado = true;
            break;
        }
        if (orden.parada.stop_requested()) {
            r.cancelado = true;
            break;
        }
        std::array<pollfd, 3> pf{pollfd{salida_lectura.fd, POLLIN, 0}, pollfd{errores_lectura.fd, POLLIN, 0},
                                 pollfd{aviso_lectura.fd, POLLIN, 0}};
        const int n = ::poll(pf.data(), pf.size(), milisegundos_hasta(fin));
        if (n < 0 && errno != EINTR) break;
        for (std::size_t i = 0; i < 2; ++i) {
            if (fuentes[i]->fd < 0 || (pf[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            const ssize_t leidos = ::read(fuentes[i]->fd, bufer.data(), bufer.size());
            if (leidos < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (leidos <= 0) {
                fuentes[i]->cerrar();
                continue;
            }
            std::string& d = *destinos[i];
            const std::size_t cabe = orden.tope_salida > d.size() ? orden.tope_salida - d.size() : 0;
            const auto l = static_cast<std::size_t>(leidos);
            d.append(bufer.data(), std::min(cabe, l));
            if (l > cabe) *recortes[i] = true;
        }
    }

    int estado = 0;
    rusage uso{};
    if (r.tiempo_agotado || r.cancelado || !esperar_hijo(pid, fin, orden.parada, estado, uso)) {
        if (!r.tiempo_agotado && !r.cancelado) {
            if (orden.parada.stop_requested()) {
                r.cancelado = true;
            } else {
                r.tiempo_agotado = true;
            }
        }
        terminar_grupo(pid);
        while (::wait4(pid, &estado, 0, &uso) < 0 && errno == EINTR) {
        }
    }
    // Linux gives ru_maxrss in KiB.
    r.memoria_maxima = static_cast<std::uint64_t>(std::max<long>(uso.ru_maxrss, 0)) * 1024;
    r.codigo = WIFEXITED(estado) ? WEXITSTATUS(estado) : -1;
    return r;
}

}  // namespace quendra
