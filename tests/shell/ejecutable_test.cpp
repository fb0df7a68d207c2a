// The program as a user starts it: on a private display with a private HOME it opens its first
// window on the local pages, logs its start, and a screenshot shows the window drawn.

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "soporte/entorno.h"
#include "soporte/pantalla.h"

extern char** environ;

namespace quendra {
namespace {

std::string salida(const std::string& orden) {
    std::string r;
    if (FILE* f = ::popen(orden.c_str(), "r")) {
        char b[4096];
        std::size_t n;
        while ((n = std::fread(b, 1, sizeof b, f)) > 0) r.append(b, n);
        ::pclose(f);
    }
    return r;
}

// Fraction of the screenshot's pixels that have exactly this colour.
double fraccion_color(const std::string& png, const std::string& color) {
    std::string r = salida("convert '" + png + "' -fill black +opaque '" + color + "' -fill white -opaque '" + color +
                           "' -format '%[fx:mean]' info: 2>/dev/null");
    return r.empty() ? 0.0 : std::stod(r);
}

TEST(Ejecutable, AbreSuPrimeraVentanaEnLaPaginaLocal) {
    pruebas::EntornoAislado entorno;
    pruebas::PantallaPrivada pantalla;
    ASSERT_TRUE(pantalla.lista()) << pantalla.error();
    if (::geteuid() == 0) entorno.poner("QTWEBENGINE_DISABLE_SANDBOX", std::string("1"));
    entorno.poner("QT_QPA_PLATFORM", std::string("xcb"));

    const std::string binario = QUENDRA_EJECUTABLE;
    char* argv[] = {const_cast<char*>(binario.c_str()), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, binario.c_str(), nullptr, nullptr, argv, environ), 0);

    const auto log = entorno.config() / "com.quendra.desktop" / "arranque.log";
    const std::string captura = (entorno.raiz() / "captura.png").string();
    // Waits (bounded) for the page to be drawn: its background colour covers a good part of the screen.
    bool dibujada = false;
    for (int i = 0; i < 300 && !dibujada; ++i) {
        int estado = 0;
        if (::waitpid(pid, &estado, WNOHANG) == pid) {
            pid = -1;
            break;
        }
        ::usleep(200 * 1000);
        dibujada = pantalla.captura(captura) && fraccion_color(captura, "#f4f5f2") > 0.1;
    }
    const std::string ventanas = salida("xwininfo -root -tree 2>/dev/null");
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
    ASSERT_TRUE(dibujada) << "the program ended or drew nothing";
    // Kept beside the build for whoever wants to look at it.
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(QUENDRA_DIR_BINARIOS) / "capturas", ec);
    std::filesystem::copy_file(captura, std::filesystem::path(QUENDRA_DIR_BINARIOS) / "capturas" / "primera-ventana.png",
                               std::filesystem::copy_options::overwrite_existing, ec);
    // On a first start the first window is the configuration window.
    EXPECT_NE(ventanas.find("\"Quendra Dazo - Configuraci"), std::string::npos) << ventanas;
    const std::string texto = pruebas::leer_fichero(log);
    for (const char* linea : {"---- nuevo arranque (epoch ", "setup: inicio, version 0.2.52",
                              "setup: creando ventana inicial", "setup: ventana inicial creada"}) {
        EXPECT_NE(texto.find(linea), std::string::npos) << linea << "\n" << texto;
    }
}

}  // namespace
}  // namespace quendra
