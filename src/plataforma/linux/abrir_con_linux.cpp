#include "plataforma/abrir_con.h"
#include "util/descriptor.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quendra {

namespace {

std::string texto_errno(int e) { return std::strerror(e); }

bool ejecutable(const std::string& ruta) { return ::access(ruta.c_str(), X_OK) == 0; }

// The program's path as execve needs it. Resolved here, before forking, because the search
// allocates and a child of a threaded process must not.
std::expected<std::string, std::string> resolver_programa(const std::string& programa) {
    if (programa.empty()) return std::unexpected(std::string("programa vacío"));
    if (programa.find('/') != std::string::npos) {
        if (!ejecutable(programa)) return std::unexpected(programa + ": " + texto_errno(errno));
        return programa;
    }
    const char* path = std::getenv("PATH");
    std::string_view resto = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const auto dos_puntos = resto.find(':');
        const std::string_view carpeta = resto.substr(0, dos_puntos);
        // An empty entry means the current folder: never look for programs there.
        if (!carpeta.empty() && carpeta.front() == '/') {
            std::string candidato = std::string(carpeta) + "/" + programa;
            if (ejecutable(candidato)) return candidato;
        }
        if (dos_puntos == std::string_view::npos) break;
        resto.remove_prefix(dos_puntos + 1);
    }
    return std::unexpected(programa + ": no está en PATH");
}

// Runs in the grandchild, between fork and exec: async-signal-safe calls only.
[[noreturn]] void ejecutar_nieto(const char* ruta, char* const argv[], int nulo, int aviso) {
    ::dup2(nulo, STDIN_FILENO);
    ::dup2(nulo, STDOUT_FILENO);
    ::dup2(nulo, STDERR_FILENO);
    // Ignored signals and the blocked mask survive exec; the program starts with neither.
    for (int s = 1; s < NSIG; ++s) {
        if (s != SIGKILL && s != SIGSTOP) ::signal(s, SIG_DFL);
    }
    sigset_t vacio;
    ::sigemptyset(&vacio);
    ::sigprocmask(SIG_SETMASK, &vacio, nullptr);
    // Nothing of ours (sockets, files, the other end of pipes) reaches the program.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execve(ruta, argv, environ);
    const int e = errno;
    [[maybe_unused]] const auto escrito = ::write(aviso, &e, sizeof e);
    ::_exit(127);
}

}  // namespace

std::expected<void, std::string> lanzar_desacoplado(const std::string& programa,
                                                    const std::vector<std::string>& argumentos) {
    const auto ruta = resolver_programa(programa);
    if (!ruta) return std::unexpected(ruta.error());

    std::vector<std::string> textos;
    textos.reserve(argumentos.size() + 1);
    textos.push_back(programa);
    textos.insert(textos.end(), argumentos.begin(), argumentos.end());
    std::vector<char*> argv;
    argv.reserve(textos.size() + 1);
    for (auto& t : textos) argv.push_back(t.data());
    argv.push_back(nullptr);

    // The grandchild reports a failed exec through this pipe; a successful exec closes it unwritten.
    int tubo[2];
    if (::pipe2(tubo, O_CLOEXEC) != 0) return std::unexpected(texto_errno(errno));
    Descriptor lectura{tubo[0]};
    Descriptor escritura{tubo[1]};
    Descriptor nulo{::open("/dev/null", O_RDWR | O_CLOEXEC)};
    if (nulo.fd < 0) return std::unexpected("/dev/null: " + texto_errno(errno));

    const pid_t hijo = ::fork();
    if (hijo < 0) return std::unexpected(texto_errno(errno));
    if (hijo == 0) {
        // A session of its own, so closing our terminal or process group never reaches it; then a
        // second fork so that it is not our child and the system reaps it.
        ::setsid();
        const pid_t nieto = ::fork();
        if (nieto < 0) {
            const int e = errno;
            [[maybe_unused]] const auto escrito = ::write(escritura.fd, &e, sizeof e);
            ::_exit(127);
        }
        if (nieto > 0) ::_exit(0);
        ejecutar_nieto(ruta->c_str(), argv.data(), nulo.fd, escritura.fd);
    }
    escritura.cerrar();
    nulo.cerrar();
    // The intermediate child ends at once; reaping it is not waiting for the program.
    int estado = 0;
    while (::waitpid(hijo, &estado, 0) < 0 && errno == EINTR) {
    }
    int error_hijo = 0;
    ssize_t leidos = 0;
    do {
        leidos = ::read(lectura.fd, &error_hijo, sizeof error_hijo);
    } while (leidos < 0 && errno == EINTR);
    if (leidos == static_cast<ssize_t>(sizeof error_hijo)) {
        return std::unexpected(programa + ": " + texto_errno(error_hijo));
    }
    return {};
}

std::expected<void, std::string> abrir_con_programa_asociado(const std::filesystem::path& fichero) {
    std::error_code ec;
    const auto absoluta = std::filesystem::absolute(fichero, ec);
    if (ec) return std::unexpected(fichero.string() + ": " + ec.message());
    // GIO's "open" is the desktop's default action: the default application from mimeapps.list and
    // the desktop files, the type from the name and the content. It needs no running desktop, unlike
    // xdg-open's generic mode, which is the fallback when GIO's tool is missing. The path is
    // absolute, so neither can take it for an option or an address.
    if (auto gio = lanzar_desacoplado("gio", {"open", "--", absoluta.string()}); gio) return gio;
    return lanzar_desacoplado("xdg-open", {absoluta.string()});
}

}  // namespace quendra
