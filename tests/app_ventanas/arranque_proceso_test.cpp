// The program started as a user starts it, under a private HOME and display: its start-up log holds
// setup's lines in order, and its first window is the configuration window on a first start and the
// main window on the server once a server is configured.

#include <gtest/gtest.h>
#include <httplib.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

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

// Each line appears after the one before it.
::testing::AssertionResult en_orden(const std::string& texto, const std::vector<std::string>& lineas) {
    std::size_t desde = 0;
    for (const auto& l : lineas) {
        const auto p = texto.find(" " + l + "\n", desde);
        if (p == std::string::npos) return ::testing::AssertionFailure() << "missing or out of order: " << l << "\n" << texto;
        desde = p + l.size();
    }
    return ::testing::AssertionSuccess();
}

class Programa {
public:
    explicit Programa(pruebas::EntornoAislado& entorno) {
        if (::geteuid() == 0) entorno.poner("QTWEBENGINE_DISABLE_SANDBOX", std::string("1"));
        entorno.poner("QT_QPA_PLATFORM", std::string("xcb"));
        const std::string binario = QUENDRA_EJECUTABLE;
        char* argv[] = {const_cast<char*>(binario.c_str()), nullptr};
        if (::posix_spawn(&pid_, binario.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = -1;
    }
    ~Programa() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool vivo() {
        if (pid_ <= 0) return false;
        int estado = 0;
        if (::waitpid(pid_, &estado, WNOHANG) == pid_) pid_ = -1;
        return pid_ > 0;
    }
    // Polls (bounded, so that a broken start cannot hang the test) until `condicion` holds.
    template <class F>
    bool esperar(F condicion) {
        for (int i = 0; i < 600; ++i) {
            if (condicion()) return true;
            if (!vivo()) return false;
            ::usleep(200 * 1000);
        }
        return false;
    }

private:
    pid_t pid_ = -1;
};

const std::vector<std::string> kLineasSetup = {
    "setup: inicio, version 0.2.52",
    "setup: baliza",
    "setup: cargar_pendientes",
    "setup: creando ventana inicial",
    "setup: ventana inicial creada",
    "setup: ventana de avisos",
    "setup: vigilar_actualizaciones",
    "setup: herramientas de lectura al arrancar",
    "setup: deep-link register_all",
    "setup: deep-link get_current",
    "setup: bandeja creada",
};

TEST(ArranqueProceso, PrimerArranqueAbreLaConfiguracionYRegistraElSetupEnOrden) {
    pruebas::EntornoAislado entorno;
    pruebas::PantallaPrivada pantalla;
    ASSERT_TRUE(pantalla.lista()) << pantalla.error();
    Programa programa(entorno);
    const auto log = entorno.config() / "com.quendra.desktop" / "arranque.log";
    std::string ventanas;
    ASSERT_TRUE(programa.esperar([&] {
        ventanas = salida("xwininfo -root -tree 2>/dev/null");
        return ventanas.find("\"Quendra Dazo - Configuraci") != std::string::npos &&
               pruebas::leer_fichero(log).find("setup: bandeja creada") != std::string::npos;
    })) << ventanas << pruebas::leer_fichero(log);
    const std::string texto = pruebas::leer_fichero(log);
    EXPECT_EQ(texto.rfind("+0.00s ---- nuevo arranque (epoch ", 0), 0u) << texto;
    EXPECT_TRUE(en_orden(texto, kLineasSetup));
    EXPECT_EQ(texto.find("main: "), std::string::npos) << "no main window on a first start\n" << texto;
    EXPECT_EQ(ventanas.find("\"Quendra Dazo\": ("), std::string::npos) << ventanas;
}

TEST(ArranqueProceso, ConServidorConfiguradoAbreLaPrincipalEnElServidor) {
    pruebas::EntornoAislado entorno;
    pruebas::PantallaPrivada pantalla;
    ASSERT_TRUE(pantalla.lista()) << pantalla.error();

    httplib::Server servidor;
    std::atomic<int> pedidas{0};
    servidor.Get("/inicio", [&](const httplib::Request&, httplib::Response& r) {
        ++pedidas;
        r.set_content("<!DOCTYPE html><title>servidor de prueba</title><p>documentos</p>", "text/html");
    });
    servidor.set_keep_alive_max_count(1);
    const int puerto = servidor.bind_to_any_port("127.0.0.2");
    ASSERT_GT(puerto, 0);
    std::thread hilo([&] { servidor.listen_after_bind(); });
    const auto carpeta = entorno.config() / "com.quendra.desktop";
    pruebas::escribir_fichero(carpeta / "config.json",
                              "{\"servidor\":\"http://127.0.0.2:" + std::to_string(puerto) + "/inicio\"}");

    {
        Programa programa(entorno);
        std::string ventanas;
        const bool abierta = programa.esperar([&] {
            ventanas = salida("xwininfo -root -tree 2>/dev/null");
            return pedidas > 0 && ventanas.find("\"Quendra Dazo\": (") != std::string::npos;
        });
        EXPECT_TRUE(abierta) << ventanas;
    }
    servidor.stop();
    hilo.join();

    const std::string texto = pruebas::leer_fichero(carpeta / "arranque.log");
    EXPECT_TRUE(en_orden(texto, {"setup: creando ventana inicial", "main: construyendo ventana",
                                 "main: ventana construida", "main: restore_state",
                                 "main: estado restaurado, restaurando monitor", "main: mostrada",
                                 "setup: ventana inicial creada"}));
}

}  // namespace
}  // namespace quendra
