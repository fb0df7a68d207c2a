/*
 * Starts test programs by path with the process's current environment. Programa runs one alongside
 * the test, is polled through vivo, and is killed and reaped at the end. ejecutar_hasta_el_final
 * runs one to completion with its output sent to a file.
 */
#include "soporte/programa.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace quendra::pruebas {

Programa::Programa(EntornoAislado& entorno, const std::string& ejecutable, const std::vector<std::string>& argumentos) {
    if (::geteuid() == 0) entorno.poner("QTWEBENGINE_DISABLE_SANDBOX", std::string("1"));
    std::vector<std::string> textos{ejecutable};
    textos.insert(textos.end(), argumentos.begin(), argumentos.end());
    std::vector<char*> argv;
    for (auto& t : textos) argv.push_back(t.data());
    argv.push_back(nullptr);
    // posix_spawn, unlike posix_spawnp, does no PATH search, so ejecutable must be a path.
    if (::posix_spawn(&pid_, ejecutable.c_str(), nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
}

Programa::~Programa() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

bool Programa::vivo() {
    // A reaped child's status goes to estado_ and pid_ becomes -1, so later calls and the
    // destructor leave its id alone.
    if (pid_ > 0 && ::waitpid(pid_, &estado_, WNOHANG) == pid_) pid_ = -1;
    return pid_ > 0;
}

int ejecutar_hasta_el_final(const std::string& ejecutable, const std::vector<std::string>& argumentos,
                            const std::string& salida) {
    std::vector<std::string> textos{ejecutable};
    textos.insert(textos.end(), argumentos.begin(), argumentos.end());
    std::vector<char*> argv;
    for (auto& t : textos) argv.push_back(t.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t acciones;
    posix_spawn_file_actions_init(&acciones);
    // The file is created with mode 0600 and truncated, so each run replaces the last output.
    posix_spawn_file_actions_addopen(&acciones, 1, salida.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int e = ::posix_spawn(&pid, ejecutable.c_str(), &acciones, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&acciones);
    if (e != 0) return -1;
    int estado = 0;
    // A child ended by a signal counts as -1, like a failed start.
    if (::waitpid(pid, &estado, 0) != pid || !WIFEXITED(estado)) return -1;
    return WEXITSTATUS(estado);
}

}  // namespace quendra::pruebas
