#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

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
    {
        PantallaPrivada p;
        ASSERT_TRUE(p.lista()) << p.error();
        display = p.display();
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
    // The server is gone: nothing answers on that display any more.
    EXPECT_NE(correr({"xdpyinfo", "-display", display}).codigo, 0);
}

}  // namespace
}  // namespace quendra::pruebas
