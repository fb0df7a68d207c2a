#include "plataforma/procesos.h"
#include "util/descriptor.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <stop_token>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <linux/close_range.h>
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
    // What it (and whatever it starts) was started to work in: how a later start of ours tells a
    // program a killed run left there from anybody else's.
    if (orden.directorio) {
        std::error_code ec;
        const auto absoluto = std::filesystem::absolute(*orden.directorio, ec);
        vars[std::string(kVariableCarpetaTrabajo)] = (ec ? *orden.directorio : absoluto).lexically_normal().string();
    }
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

// The process groups of the programs being waited for, from their start until they are reaped (a
// group's number is not given to anyone else while its leader is not reaped).
struct ProgramasEnCurso {
    std::mutex mutex;
    std::set<pid_t> grupos;
    bool terminados = false;  // the process is ending: nothing may start any more
};
ProgramasEnCurso& en_curso() {
    static auto* p = new ProgramasEnCurso;  // never destroyed: the exit may still ask for it
    return *p;
}

class ProgramaAnotado {
public:
    explicit ProgramaAnotado(pid_t pid) : pid_(pid) {
        std::lock_guard lock(en_curso().mutex);
        en_curso().grupos.insert(pid_);
        // Started while the process's programs were being ended: it goes with them.
        if (en_curso().terminados) terminar_grupo(pid_);
    }
    // Before the program is reaped.
    void quitar() {
        if (pid_ < 0) return;
        std::lock_guard lock(en_curso().mutex);
        en_curso().grupos.erase(pid_);
        pid_ = -1;
    }
    ~ProgramaAnotado() { quitar(); }
    ProgramaAnotado(const ProgramaAnotado&) = delete;
    ProgramaAnotado& operator=(const ProgramaAnotado&) = delete;

private:
    pid_t pid_;
};

// Waits for the child; gives false if the deadline passes or a stop is requested first. Once it has
// ended, it leaves `anotado` before it is reaped.
bool esperar_hijo(pid_t pid, Plazo fin, const std::stop_token& parada, int& estado, rusage& uso,
                  ProgramaAnotado& anotado) {
    for (;;) {
        siginfo_t info{};
        const int r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
        if (r < 0 && errno == EINTR) continue;
        if (r == 0 && info.si_pid != pid) {
            if (vencido(fin) || parada.stop_requested()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        anotado.quitar();
        bool recogido = false;
        while (r == 0 && !recogido) {
            recogido = ::wait4(pid, &estado, 0, &uso) == pid;
            if (!recogido && errno != EINTR) break;
        }
        // Gone without a status (SIGCHLD ignored reaps it unseen): no exit code to report, so never
        // a success.
        if (!recogido) estado = -1;
        return true;
    }
}

// Where the child looks for the program, in order: the path itself when it has a "/", else each
// folder of our PATH, as a PATH search does (an empty entry is the folder the program runs in).
std::vector<std::string> candidatos_programa(const std::string& programa) {
    if (programa.empty()) return {};
    if (programa.find('/') != std::string::npos) return {programa};
    const char* path = std::getenv("PATH");
    const std::string lista = path != nullptr ? path : "/bin:/usr/bin";
    std::vector<std::string> r;
    for (std::size_t inicio = 0;;) {
        const auto fin = lista.find(':', inicio);
        const std::string carpeta = lista.substr(inicio, fin == std::string::npos ? std::string::npos : fin - inicio);
        r.push_back(carpeta.empty() ? programa : carpeta + "/" + programa);
        if (fin == std::string::npos) break;
        inicio = fin + 1;
    }
    return r;
}

// What the child needs, made before it exists: it shares our memory until it runs the program, so it
// makes system calls only (no allocation, no lock another thread of ours may hold).
struct Arranque {
    const char* const* rutas = nullptr;
    std::size_t cuantas_rutas = 0;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    int nulo = -1;
    int salida = -1;
    int errores = -1;
    const char* directorio = nullptr;
    const int* heredados = nullptr;
    std::size_t cuantos_heredados = 0;
    bool con_limite = false;
    rlimit limite{};
    bool con_limite_fichero = false;
    rlimit limite_fichero{};
    int error = 0;  // written by the child when it cannot run the program
};

// Neither of the child's functions is instrumented by the sanitizers: their run-time would allocate in
// our memory, which the child shares, past the limit the child may already have set.
[[noreturn, gnu::no_sanitize("address", "undefined")]] void fallar_en_el_hijo(Arranque& a, int error) {
    a.error = error != 0 ? error : ENOEXEC;
    ::_exit(127);
}

// Marks every descriptor from 3 on close-on-exec, with system calls only.
[[gnu::no_sanitize("address", "undefined")]] void cerrar_al_ejecutar_desde_3() {
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    rlimit abiertos{};
    if (::getrlimit(RLIMIT_NOFILE, &abiertos) != 0) return;
    const rlim_t hasta = std::min<rlim_t>(abiertos.rlim_cur, rlim_t{1} << 16);
    for (rlim_t fd = 3; fd < hasta; ++fd) ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
}

// The child, on a stack of its own: own process group (the time limit ends the program with
// whatever it started), default handling of every signal and an empty mask whatever our threads
// have set, the three standard streams, its folder, the inherited descriptors, the memory limit, and
// then the program. A descriptor duplicated onto its own number keeps its close-on-exec flag, so
// that flag is cleared instead; the child has its own table of descriptors.
[[gnu::no_sanitize("address", "undefined")]] int hijo(void* datos) {
    auto& a = *static_cast<Arranque*>(datos);
    struct sigaction defecto {};
    defecto.sa_handler = SIG_DFL;
    for (int s = 1; s < NSIG; ++s) {
        if (s != SIGKILL && s != SIGSTOP) ::sigaction(s, &defecto, nullptr);
    }
    if (::setpgid(0, 0) != 0) fallar_en_el_hijo(a, errno);
    if (::dup2(a.nulo, 0) < 0 || ::dup2(a.salida, 1) < 0 || ::dup2(a.errores, 2) < 0) fallar_en_el_hijo(a, errno);
    if (a.directorio != nullptr && ::chdir(a.directorio) != 0) fallar_en_el_hijo(a, errno);
    // Descriptors without close-on-exec (ones we inherited, or a library's) stay ours.
    cerrar_al_ejecutar_desde_3();
    for (std::size_t i = 0; i < a.cuantos_heredados; ++i) {
        if (::fcntl(a.heredados[i], F_SETFD, 0) != 0) fallar_en_el_hijo(a, errno);
    }
    if (a.con_limite && ::setrlimit(RLIMIT_DATA, &a.limite) != 0) fallar_en_el_hijo(a, errno);
    if (a.con_limite_fichero && ::setrlimit(RLIMIT_FSIZE, &a.limite_fichero) != 0) fallar_en_el_hijo(a, errno);
    sigset_t vacio;
    sigemptyset(&vacio);
    ::sigprocmask(SIG_SETMASK, &vacio, nullptr);
    // As a PATH search: a folder without it, or that cannot be searched, sends the search on; a
    // program found but refused is the answer if nothing else is found.
    int error = ENOENT;
    for (std::size_t i = 0; i < a.cuantas_rutas; ++i) {
        ::execve(a.rutas[i], a.argv, a.envp);
        const int e = errno;
        if (e == EACCES) {
            error = e;
        } else if (e != ENOENT && e != ENOTDIR && e != ESTALE && e != ENODEV && e != ETIMEDOUT) {
            error = e;
            break;
        }
    }
    fallar_en_el_hijo(a, error);
}

// A descriptor the child duplicates onto a standard stream must not be one: with our own streams
// closed, a pipe may get number 0 or 1, and the child would then overwrite it, or keep it
// close-on-exec where it is already in place.
bool fuera_de_las_corrientes(Descriptor& d) {
    if (d.fd < 0 || d.fd > 2) return d.fd >= 0;
    const int nuevo = ::fcntl(d.fd, F_DUPFD_CLOEXEC, 3);
    if (nuevo < 0) return false;
    d = Descriptor(nuevo);
    return true;
}

// Starts the child as the C library's own spawn does: sharing our memory, and with us suspended
// until it runs the program or fails, so nothing is copied and nothing it sets (the memory limit
// above all) comes after the program started. Every signal is blocked meanwhile, so that no handler
// of ours runs in it. Its process id, or the error that kept the program from running.
std::expected<pid_t, int> arrancar(Arranque& a) {
    if (a.cuantas_rutas == 0) return std::unexpected(ENOENT);
    // The stack, with an inaccessible page below it: an overflow faults instead of writing over
    // whatever memory of ours lies there.
    const auto pagina = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t kPila = (std::size_t{256} << 10) + pagina;
    void* pila = ::mmap(nullptr, kPila, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (pila == MAP_FAILED) return std::unexpected(errno);
    if (::mprotect(pila, pagina, PROT_NONE) != 0) {
        const int e = errno;
        ::munmap(pila, kPila);
        return std::unexpected(e);
    }
    sigset_t todas, antes;
    sigfillset(&todas);
    ::pthread_sigmask(SIG_SETMASK, &todas, &antes);
    const int errno_antes = errno;
    const pid_t pid = ::clone(hijo, static_cast<char*>(pila) + kPila, CLONE_VM | CLONE_VFORK | SIGCHLD, &a);
    const int error_clone = errno;
    errno = errno_antes;
    ::pthread_sigmask(SIG_SETMASK, &antes, nullptr);
    ::munmap(pila, kPila);
    if (pid < 0) return std::unexpected(error_clone);
    if (a.error != 0) {
        int estado = 0;
        while (::waitpid(pid, &estado, 0) < 0 && errno == EINTR) {
        }
        return std::unexpected(a.error);
    }
    return pid;
}

bool programas_terminados() {
    std::lock_guard lock(en_curso().mutex);
    return en_curso().terminados;
}

}  // namespace

std::string ruta_descriptor_heredado(int fd) { return "/dev/fd/" + std::to_string(fd); }

std::expected<ResultadoPrograma, std::string> ejecutar_programa(const OrdenPrograma& orden) {
    if (orden.parada.stop_requested() || programas_terminados()) {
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

    // Standard input is the null device, opened here so that the child only duplicates it.
    Descriptor nulo(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (nulo.fd < 0) return std::unexpected(std::string(std::strerror(errno)));
    for (auto* d : {&salida_escritura, &errores_escritura, &nulo}) {
        if (!fuera_de_las_corrientes(*d)) return std::unexpected(std::string(std::strerror(errno)));
    }

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(orden.programa.c_str()));
    for (const auto& a : orden.argumentos) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    auto entorno = entorno_para(orden);
    std::vector<char*> envp;
    for (auto& e : entorno) envp.push_back(e.data());
    envp.push_back(nullptr);
    const auto candidatos = candidatos_programa(ruta_programa(orden.programa));
    std::vector<const char*> rutas;
    for (const auto& c : candidatos) rutas.push_back(c.c_str());

    Arranque arranque;
    arranque.rutas = rutas.data();
    arranque.cuantas_rutas = rutas.size();
    arranque.argv = argv.data();
    arranque.envp = envp.data();
    arranque.nulo = nulo.fd;
    arranque.salida = salida_escritura.fd;
    arranque.errores = errores_escritura.fd;
    arranque.directorio = orden.directorio ? orden.directorio->c_str() : nullptr;
    arranque.heredados = orden.heredados.data();
    arranque.cuantos_heredados = orden.heredados.size();
    if (orden.limite_memoria) {
        arranque.con_limite = true;
        arranque.limite.rlim_cur = static_cast<rlim_t>(*orden.limite_memoria);
        arranque.limite.rlim_max = static_cast<rlim_t>(*orden.limite_memoria);
    }
    if (orden.limite_fichero) {
        arranque.con_limite_fichero = true;
        arranque.limite_fichero.rlim_cur = static_cast<rlim_t>(*orden.limite_fichero);
        arranque.limite_fichero.rlim_max = static_cast<rlim_t>(*orden.limite_fichero);
    }
    const auto pid_o_error = arrancar(arranque);
    if (!pid_o_error) return std::unexpected(std::string(std::strerror(pid_o_error.error())));
    const pid_t pid = *pid_o_error;
    ProgramaAnotado anotado(pid);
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
    if (r.tiempo_agotado || r.cancelado || !esperar_hijo(pid, fin, orden.parada, estado, uso, anotado)) {
        if (!r.tiempo_agotado && !r.cancelado) {
            if (orden.parada.stop_requested()) {
                r.cancelado = true;
            } else {
                r.tiempo_agotado = true;
            }
        }
        terminar_grupo(pid);
        anotado.quitar();
        while (::wait4(pid, &estado, 0, &uso) < 0 && errno == EINTR) {
        }
    }
    // Linux gives ru_maxrss in KiB.
    r.memoria_maxima = static_cast<std::uint64_t>(std::max<long>(uso.ru_maxrss, 0)) * 1024;
    // In blocks of 512 bytes.
    r.bytes_escritos = static_cast<std::uint64_t>(std::max<long>(uso.ru_oublock, 0)) * 512;
    r.codigo = WIFEXITED(estado) ? WEXITSTATUS(estado) : -1;
    r.senal = estado != -1 && WIFSIGNALED(estado) ? WTERMSIG(estado) : 0;
    return r;
}

void terminar_programas_en_curso() {
    std::lock_guard lock(en_curso().mutex);
    en_curso().terminados = true;
    for (const pid_t grupo : en_curso().grupos) terminar_grupo(grupo);
}

namespace {

// The folder a process was started to work in by one of our runs: the value of
// kVariableCarpetaTrabajo in the environment it was started with. None when it was not (or when it
// is not this user's, whose environment cannot be read).
std::optional<std::string> carpeta_de_trabajo(const std::string& pid) {
    std::ifstream entrada("/proc/" + pid + "/environ", std::ios::binary);
    if (!entrada) return std::nullopt;
    const std::string marca = std::string(kVariableCarpetaTrabajo) + "=";
    for (std::string par; std::getline(entrada, par, '\0');) {
        if (par.starts_with(marca)) return par.substr(marca.size());
    }
    return std::nullopt;
}

bool dentro_de(const std::string& ruta, const std::string& carpeta) {
    return ruta == carpeta || ruta.starts_with(carpeta + "/");
}

}  // namespace

std::size_t terminar_procesos_en_carpeta(const std::filesystem::path& carpeta) {
    std::error_code ec;
    const auto propia = std::filesystem::weakly_canonical(carpeta, ec).lexically_normal().string();
    if (ec || propia.empty() || propia == "/") return 0;
    std::size_t terminados = 0;
    const pid_t yo = ::getpid();
    const uid_t usuario = ::getuid();
    for (std::filesystem::directory_iterator it("/proc", ec), fin; !ec && it != fin; it.increment(ec)) {
        const std::string nombre = it->path().filename().string();
        if (nombre.empty() || nombre.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(nombre));
        if (pid == yo) continue;
        // Held by its descriptor from here on: once checked, the signal reaches that process only,
        // never another that took its id after it ended.
        const Descriptor proceso(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
        if (proceso.fd < 0) continue;
        struct stat st {};
        if (::stat(it->path().c_str(), &st) != 0 || st.st_uid != usuario) continue;
        // Only a program one of our runs started for this folder: never a person's shell or anything
        // else of theirs that happens to work in it.
        const auto suya = carpeta_de_trabajo(nombre);
        if (!suya) continue;
        const auto destino = std::filesystem::weakly_canonical(*suya, ec).lexically_normal().string();
        if (ec) {
            ec.clear();
            continue;
        }
        if (!dentro_de(destino, propia)) continue;
        if (::syscall(SYS_pidfd_send_signal, proceso.fd, SIGKILL, nullptr, 0) == 0) ++terminados;
    }
    return terminados;
}

}  // namespace quendra
