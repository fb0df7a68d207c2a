// scripts/ejecutar as a newcomer runs it on a machine without a display: it starts the application on
// a private display and session bus, takes the screenshot and, with --captura-y-salir, ends everything
// it started. The script runs from a copy of its folder whose installer and build are stand-ins, so
// that it starts the program already built.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "soporte/entorno.h"
#include "soporte/programa.h"

namespace quendra {
namespace {

namespace fs = std::filesystem;

// Processes whose environment holds `marca` (every process the script started inherits it).
std::vector<pid_t> con_marca(const std::string& marca) {
    std::vector<pid_t> r;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string nombre = e.path().filename().string();
        if (nombre.empty() || nombre.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string entorno = pruebas::leer_fichero(e.path() / "environ");
        if (entorno.find(marca) != std::string::npos) r.push_back(static_cast<pid_t>(std::stoi(nombre)));
    }
    return r;
}

TEST(Ejecutar, CapturaYSalirTerminaTodoLoQueArranco) {
    pruebas::EntornoAislado entorno;
    const fs::path arbol = entorno.raiz() / "arbol";
    fs::create_directories(arbol / "scripts");
    fs::copy_file(fs::path(QUENDRA_SCRIPTS) / "ejecutar", arbol / "scripts" / "ejecutar");
    pruebas::escribir_fichero(arbol / "scripts" / "instalar-dependencias", "#!/bin/sh\nexit 0\n");
    fs::permissions(arbol / "scripts" / "instalar-dependencias", fs::perms::owner_all);
    fs::create_directories(arbol / "build" / "src");
    fs::create_symlink(QUENDRA_EJECUTABLE, arbol / "build" / "src" / "quendra-link");
    const fs::path bin = entorno.raiz() / "bin";
    pruebas::escribir_fichero(bin / "cmake", "#!/bin/sh\nexit 0\n");
    fs::permissions(bin / "cmake", fs::perms::owner_all);

    const std::string marca = "QUENDRA_PRUEBA_EJECUTAR=" + std::to_string(::getpid()) + "-" +
                              std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    entorno.poner(marca.substr(0, marca.find('=')), marca.substr(marca.find('=') + 1));
    entorno.poner("PATH", bin.string() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"));
    entorno.poner("DISPLAY", std::nullopt);
    entorno.poner("WAYLAND_DISPLAY", std::nullopt);
    entorno.poner("DBUS_SESSION_BUS_ADDRESS", std::nullopt);

    pruebas::Programa script(entorno, (arbol / "scripts" / "ejecutar").string(), {"--captura-y-salir"});
    ASSERT_TRUE(script.esperar([&] { return !script.vivo(); }, false));
    EXPECT_EQ(script.estado(), std::optional<int>(0));
    EXPECT_TRUE(fs::exists(arbol / "capturas" / "ejecutar.png"));

    // Whatever is left ends by itself shortly, or never: the wait only keeps a broken script from
    // hanging the test.
    std::vector<pid_t> quedan;
    const auto hasta = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!(quedan = con_marca(marca)).empty() && std::chrono::steady_clock::now() < hasta) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::string nombres;
    for (const pid_t p : quedan) {
        nombres += pruebas::leer_fichero("/proc/" + std::to_string(p) + "/comm");
        ::kill(p, SIGKILL);  // the script's leftovers, not to outlive the test
    }
    EXPECT_TRUE(quedan.empty()) << nombres;
}

}  // namespace
}  // namespace quendra
