#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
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

}  // namespace
}  // namespace quendra::pruebas
