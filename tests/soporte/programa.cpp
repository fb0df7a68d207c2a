#include "soporte/programa.h"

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
    if (::posix_spawn(&pid_, ejecutable.c_str(), nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
}

Programa::~Programa() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

bool Programa::vivo() {
    if (pid_ > 0 && ::waitpid(pid_, &estado_, WNOHANG) == pid_) pid_ = -1;
    return pid_ > 0;
}

}  // namespace quendra::pruebas
