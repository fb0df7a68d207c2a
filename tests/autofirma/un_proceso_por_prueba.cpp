// The entry of a test program whose tests each run in a process of their own. The credential store
// reaches the Secret Service through a library that keeps one connection to the session bus for the
// whole process and ends the process when that bus goes away; every test here starts and stops a bus
// and a keyring of its own, so a second test in the same process would be ended by the first one's
// bus. Asked for one test (as CTest runs them), or to list them, the program runs in place.

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "plataforma/procesos.h"

extern char** environ;

namespace {

constexpr const char* kEnSuProceso = "QUENDRA_PRUEBA_EN_SU_PROCESO";

std::string este_programa() {
    std::vector<char> ruta(4096);
    const ssize_t n = ::readlink("/proc/self/exe", ruta.data(), ruta.size() - 1);
    return n > 0 ? std::string(ruta.data(), static_cast<std::size_t>(n)) : std::string("/proc/self/exe");
}

// "Suite.Prueba" for every test the arguments select, as the program itself lists them (its filter
// and its other flags applied).
std::vector<std::string> pruebas_elegidas(const std::string& programa, std::vector<std::string> argumentos) {
    quendra::OrdenPrograma o;
    o.programa = programa;
    argumentos.emplace_back("--gtest_list_tests");
    o.argumentos = std::move(argumentos);
    o.entorno_extra = {{kEnSuProceso, "1"}};
    o.limite = std::chrono::seconds(60);
    const auto r = quendra::ejecutar_programa(o);
    std::vector<std::string> nombres;
    if (!r || r->codigo != 0) return nombres;
    std::string suite;
    std::size_t inicio = 0;
    while (inicio < r->salida.size()) {
        auto fin = r->salida.find('\n', inicio);
        if (fin == std::string::npos) fin = r->salida.size();
        std::string linea = r->salida.substr(inicio, fin - inicio);
        inicio = fin + 1;
        // A test's name is indented under its suite's; parameterised ones carry a comment after it.
        const auto primero = linea.find_first_not_of(' ');
        if (primero == std::string::npos) continue;
        const bool prueba = primero > 0;
        linea = linea.substr(primero, linea.find("  #", primero) - primero);
        if (prueba) {
            nombres.push_back(suite + linea);
        } else {
            suite = linea;
        }
    }
    return nombres;
}

// Runs one test in a child that writes to our own output; whether it passed.
bool correr_aparte(const std::string& programa, const std::vector<std::string>& argumentos, const std::string& prueba) {
    std::vector<std::string> todos{programa};
    todos.insert(todos.end(), argumentos.begin(), argumentos.end());
    todos.push_back("--gtest_filter=" + prueba);
    std::vector<char*> argv;
    for (auto& a : todos) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, programa.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
    int estado = 0;
    while (::waitpid(pid, &estado, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(estado) && WEXITSTATUS(estado) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> argumentos(argv + 1, argv + argc);
    testing::InitGoogleTest(&argc, argv);
    if (std::getenv(kEnSuProceso) != nullptr || GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    const std::string programa = este_programa();
    const auto pruebas = pruebas_elegidas(programa, argumentos);
    if (pruebas.size() <= 1) return RUN_ALL_TESTS();

    ::setenv(kEnSuProceso, "1", 1);
    std::vector<std::string> fallidas;
    for (const auto& p : pruebas) {
        if (!correr_aparte(programa, argumentos, p)) fallidas.push_back(p);
    }
    std::cout << "[==========] " << pruebas.size() << " tests, each in a process of its own.\n"
              << "[  PASSED  ] " << pruebas.size() - fallidas.size() << " tests.\n";
    for (const auto& f : fallidas) std::cout << "[  FAILED  ] " << f << "\n";
    return fallidas.empty() ? 0 : 1;
}
