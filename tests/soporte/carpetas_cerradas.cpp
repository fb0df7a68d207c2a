#include "soporte/carpetas_cerradas.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "soporte/entorno.h"

extern char** environ;

namespace quendra::pruebas {

namespace fs = std::filesystem;

namespace {

// Set in the child: the file where it says whether it ran the test ("aqui") or why it could not.
constexpr const char* kVariableHijo = "QUENDRA_PRUEBA_CARPETAS_CERRADAS";
constexpr const char* kAqui = "aqui";

bool abre_carpeta_cerrada() {
    std::string ruta = (fs::temp_directory_path() / "quendra-cerrada-XXXXXX").string();
    if (::mkdtemp(ruta.data()) == nullptr) return true;
    ::chmod(ruta.c_str(), 0);
    const int fd = ::open(ruta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    ::rmdir(ruta.c_str());
    return fd >= 0;
}

// Runs the current test in a child that has dropped both rights from its bounding set before it
// became the test program again: root's exec then grants it every capability but those.
CarpetasCerradas en_hijo() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filtro = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    std::string veredicto = (fs::temp_directory_path() / "quendra-veredicto-XXXXXX").string();
    const int fd = ::mkstemp(veredicto.data());
    if (fd < 0) {
        ADD_FAILURE() << "no file for the child's verdict";
        return CarpetasCerradas::en_hijo;
    }
    ::close(fd);
    const fs::path programa = fs::read_symlink("/proc/self/exe");

    // Everything the child needs is built before the fork: after it, only system calls.
    std::vector<std::string> textos{programa.string(), filtro};
    std::vector<char*> argv;
    for (auto& t : textos) argv.push_back(t.data());
    argv.push_back(nullptr);
    std::string variable = std::string(kVariableHijo) + "=" + veredicto;
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
    envp.push_back(variable.data());
    envp.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
        ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    if (pid < 0) {
        ADD_FAILURE() << "fork failed";
        return CarpetasCerradas::en_hijo;
    }
    // The child's own waits are bounded; this bound only keeps a broken child from hanging the test.
    int estado = 0;
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(100);
    while (::waitpid(pid, &estado, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > limite) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &estado, 0);
            ADD_FAILURE() << "the test's child did not end";
            return CarpetasCerradas::en_hijo;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::string dicho = leer_fichero(veredicto);
    ::unlink(veredicto.c_str());
    if (dicho.empty()) {
        ADD_FAILURE() << "the test's child did not run it (status " << estado << ")";
    } else if (dicho != kAqui) {
        return CarpetasCerradas::imposibles;
    } else if (!WIFEXITED(estado) || WEXITSTATUS(estado) != 0) {
        ADD_FAILURE() << "the test failed in its child without the rights to open closed folders (see above)";
    }
    return CarpetasCerradas::en_hijo;
}

}  // namespace

CarpetasCerradas carpetas_cerradas() {
    const char* veredicto = std::getenv(kVariableHijo);
    if (!abre_carpeta_cerrada()) {
        if (veredicto != nullptr) escribir_fichero(veredicto, kAqui);
        return CarpetasCerradas::aqui;
    }
    if (veredicto != nullptr) {
        escribir_fichero(veredicto, kSinCarpetasCerradas);
        return CarpetasCerradas::imposibles;
    }
    return en_hijo();
}

}  // namespace quendra::pruebas
