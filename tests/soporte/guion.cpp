/*
 * Runs a shell script as a child with two pipes: the constructor spawns sh with one pipe feeding
 * its standard input and the other taking its standard output, keeping our ends in entrada_ and
 * salida_. leer_linea buffers reads in pendiente_ and hands out whole lines. The destructor closes
 * both ends, then kills and reaps the child.
 */
#include "soporte/guion.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quendra::pruebas {

Guion::Guion(const std::string& guion, const std::vector<std::string>& argumentos) {
    int a[2], b[2];
    if (::pipe2(a, O_CLOEXEC) != 0) return;
    if (::pipe2(b, O_CLOEXEC) != 0) {
        ::close(a[0]);
        ::close(a[1]);
        return;
    }
    posix_spawn_file_actions_t acciones;
    posix_spawn_file_actions_init(&acciones);
    posix_spawn_file_actions_adddup2(&acciones, a[0], 0);
    posix_spawn_file_actions_adddup2(&acciones, b[1], 1);
    // The second "sh" becomes the script's $0, so argumentos arrive as $1, $2 and on.
    std::vector<std::string> textos{"sh", "-c", guion, "sh"};
    textos.insert(textos.end(), argumentos.begin(), argumentos.end());
    std::vector<char*> argv;
    for (auto& t : textos) argv.push_back(t.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&pid_, "sh", &acciones, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&acciones);
    ::close(a[0]);
    ::close(b[1]);
    entrada_ = a[1];
    salida_ = b[0];
}

Guion::~Guion() {
    cerrar_entrada();
    if (salida_ >= 0) ::close(salida_);
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

std::string Guion::leer_linea() {
    for (;;) {
        if (const auto fin = pendiente_.find('\n'); fin != std::string::npos) {
            auto linea = pendiente_.substr(0, fin);
            pendiente_.erase(0, fin + 1);
            return linea;
        }
        char buf[256];
        const auto n = salida_ >= 0 ? ::read(salida_, buf, sizeof buf) : 0;
        // End of output or a read error ends the loop; a last piece without a newline stays in
        // pendiente_ and is not returned.
        if (n <= 0) return {};
        pendiente_.append(buf, static_cast<std::size_t>(n));
    }
}

void Guion::escribir_linea(std::string_view texto) {
    std::string t(texto);
    t += '\n';
    if (entrada_ >= 0) (void)!::write(entrada_, t.data(), t.size());
}

void Guion::cerrar_entrada() {
    if (entrada_ >= 0) ::close(entrada_);
    entrada_ = -1;
}

void Guion::esperar_fin_sin_recoger() {
    if (pid_ <= 0) return;
    siginfo_t info{};
    ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
}

int Guion::recoger() {
    int estado = -1;
    if (pid_ > 0 && ::waitpid(pid_, &estado, 0) == pid_) pid_ = -1;
    return estado;
}

}  // namespace quendra::pruebas
