#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <atomic>
#include <fstream>
#include <random>
#include <set>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "plataforma/procesos.h"
#include "soporte/pantalla.h"

namespace quendra::pruebas {
namespace {

ResultadoPrograma correr(std::vector<std::string> args) {
    OrdenPrograma o;
    o.programa = args.front();
    o.argumentos.assign(args.begin() + 1, args.end());
    o.limite = std::chrono::seconds(20);
    auto r = ejecutar_programa(o);
    return r ? *r : ResultadoPrograma{};
}

// The private display and bus work while the helper lives, and everything is put back after.
TEST(PantallaPrivada, ArrancaSirveYLimpia) {
    const char* antes = std::getenv("DISPLAY");
    const std::string display_antes = antes ? antes : "<sin>";
    std::string display;
    std::vector<pid_t> procesos;
    {
        PantallaPrivada p;
        ASSERT_TRUE(p.lista()) << p.error();
        display = p.display();
        procesos = p.procesos();
        EXPECT_FALSE(procesos.empty());
        EXPECT_EQ(std::string(std::getenv("DISPLAY")), display);
        EXPECT_EQ(correr({"xdpyinfo"}).codigo, 0);
        const auto bus = correr({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                 "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames"});
        EXPECT_EQ(bus.codigo, 0) << bus.errores;
        const std::string png = ::testing::TempDir() + "pantalla_prueba.png";
        ASSERT_TRUE(p.captura(png));
        std::ifstream f(png, std::ios::binary);
        std::string firma(8, '\0');
        f.read(firma.data(), 8);
        EXPECT_EQ(firma, "\x89PNG\r\n\x1a\n");
    }
    const char* despues = std::getenv("DISPLAY");
    EXPECT_EQ(despues ? std::string(despues) : "<sin>", display_antes);
    // Everything it started is gone (asking the display number instead would race with another
    // test's server that takes the freed number at once).
    for (const pid_t pid : procesos) {
        errno = 0;
        EXPECT_TRUE(::kill(pid, 0) == -1 && errno == ESRCH) << "process " << pid << " still there";
    }
}

pid_t lanzar_xlogo(const std::string& titulo) {
    const char* argv[] = {"xlogo", "-title", titulo.c_str(), nullptr};
    pid_t pid = -1;
    if (::posix_spawnp(&pid, "xlogo", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) return -1;
    return pid;
}

// A window that stays is in every list of the shown windows, however many others come and go
// meanwhile: a search that met a window going away is not taken as a list.
TEST(PantallaPrivada, UnaVentanaQueSigueEstaEnCadaListaMientrasOtrasVanYVienen) {
    PantallaPrivada p(PantallaPrivada::Opciones{.gestor_ventanas = false, .bus_sesion = false});
    ASSERT_TRUE(p.lista()) << p.error();
    const pid_t fija = lanzar_xlogo("fija");
    ASSERT_GT(fija, 0);
    std::set<std::string> vista;
    for (int i = 0; i < 600 && vista.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        vista = ventanas_visibles("fija");
    }
    ASSERT_EQ(vista.size(), 1u);

    std::atomic<bool> seguir{true};
    std::jthread pasajeras([&] {
        std::minstd_rand azar(7);
        while (seguir) {
            const pid_t pid = lanzar_xlogo("pasajera");
            if (pid <= 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5 + azar() % 40));
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    });
    for (int i = 0; i < 150; ++i) {
        EXPECT_EQ(ventanas_visibles("fija"), vista) << "read " << i;
    }
    seguir = false;
    pasajeras.join();
    ::kill(fija, SIGKILL);
    ::waitpid(fija, nullptr, 0);
}

}  // namespace
}  // namespace quendra::pruebas
