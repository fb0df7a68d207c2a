// The line of work of a document: what is queued runs one job at a time, in the order asked for,
// never two at once; another document's line is not held up by it; closing drops what has not
// started and takes only closing's own work.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "acciones/abrir/linea.h"
#include "comun.h"
#include "soporte/aplicacion_prueba.h"

namespace quendra::pruebas {
namespace {

class Linea : public ::testing::Test {
protected:
    void anotar(const std::string& s) {
        std::lock_guard lock(mutex);
        hechos.push_back(s);
    }
    std::vector<std::string> vistos() {
        std::lock_guard lock(mutex);
        return hechos;
    }
    bool libres() {
        std::lock_guard lock(lineas.mutex);
        return lineas.lineas.empty();
    }
    // Queued work that notes its name, and whether another job of the same line ran beside it.
    std::function<void()> trabajo(const std::string& nombre) {
        return [this, nombre] {
            if (dentro.fetch_add(1) != 0) solapados = true;
            anotar(nombre);
            dentro.fetch_sub(1);
        };
    }

    LineasDocumentos lineas;
    std::mutex mutex;
    std::vector<std::string> hechos;
    std::atomic<int> dentro{0};
    std::atomic<bool> solapados{false};
    LanzarTarea lanzar = [this](std::function<void()> t) { app.lanzar_tarea(std::move(t)); };
    AplicacionPrueba app{{}, OpcionesRuntime{4, 1}};  // last: stopped before what its tasks touch
};

TEST_F(Linea, UnaPiezaTrasOtraEnElOrdenPedido) {
    auto turno = tomar_linea(lineas, "http://s/", "7");
    ASSERT_TRUE(turno.has_value());
    // Busy: nobody else takes it, the same document on the same server (a trailing "/" or not).
    EXPECT_FALSE(tomar_linea(lineas, "http://s", "7").has_value());
    EXPECT_TRUE(linea_ocupada(lineas, "http://s", "7"));
    for (const char* n : {"a", "b", "c", "d"}) ASSERT_TRUE(en_linea(lineas, lanzar, "http://s", "7", trabajo(n)));
    // Another document, or the same key on another server, is another line.
    ASSERT_TRUE(en_linea(lineas, lanzar, "http://otro", "7", trabajo("otro")));
    // Ended, not only noted: a job of another line still running would count as beside the next one.
    ASSERT_TRUE(esperar([&] { return vistos().size() == 1 && dentro.load() == 0; }));
    EXPECT_EQ(vistos(), std::vector<std::string>{"otro"});

    turno.reset();
    ASSERT_TRUE(esperar([&] { return libres(); }));
    EXPECT_EQ(vistos(), (std::vector<std::string>{"otro", "a", "b", "c", "d"}));
    EXPECT_FALSE(solapados.load());
    EXPECT_TRUE(tomar_linea(lineas, "http://s", "7").has_value());
}

TEST_F(Linea, AlCerrarLoQueNoEmpezoNoEmpieza) {
    using namespace std::chrono_literals;
    auto turno = tomar_linea(lineas, "http://s", "7");
    const auto parada = parada_lineas(lineas);
    ASSERT_TRUE(en_linea(lineas, lanzar, "http://s", "7", trabajo("apertura")));
    const auto ocupadas = cerrar_lineas(lineas);
    EXPECT_EQ(ocupadas, (std::vector<std::pair<std::string, std::string>>{{"http://s", "7"}}));
    EXPECT_TRUE(lineas_cerradas(lineas));
    EXPECT_TRUE(parada.stop_requested());
    EXPECT_FALSE(en_linea(lineas, lanzar, "http://s", "8", trabajo("otra apertura")));
    EXPECT_FALSE(tomar_linea(lineas, "http://s", "8").has_value());

    // Closing waits for the busy line on a thread of its own: not past its limit, and it gets the
    // line once whoever holds it lets go.
    EXPECT_FALSE(esperar_linea_al_cerrar(lineas, "http://s", "7", std::chrono::steady_clock::now() + 50ms));
    std::jthread cierre([&] {
        if (auto t = esperar_linea_al_cerrar(lineas, "http://s", "7", std::chrono::steady_clock::now() + 20s)) {
            trabajo("cierre")();
        }
    });
    ASSERT_TRUE(esperar([&] {
        std::lock_guard lock(lineas.mutex);
        return lineas.esperando_al_cerrar == 1;
    }));
    turno.reset();
    cierre.join();
    ASSERT_TRUE(esperar([&] { return libres(); }));
    EXPECT_EQ(vistos(), std::vector<std::string>{"cierre"});
    EXPECT_TRUE(tomar_linea(lineas, "http://s", "8", true).has_value());

    // An update that could not start: the lines take work again; what began before stays stopped.
    ASSERT_TRUE(reabrir_lineas(lineas));
    EXPECT_TRUE(parada.stop_requested());
    EXPECT_FALSE(parada_lineas(lineas).stop_requested());
    ASSERT_TRUE(en_linea(lineas, lanzar, "http://s", "8", trabajo("de nuevo")));
    ASSERT_TRUE(esperar([&] { return libres(); }));
    EXPECT_EQ(vistos(), (std::vector<std::string>{"cierre", "de nuevo"}));

    // Once the person accepted closing, nothing opens them again.
    (void)cerrar_lineas(lineas, true);
    EXPECT_FALSE(reabrir_lineas(lineas));
    EXPECT_TRUE(lineas_cerradas(lineas));
    EXPECT_FALSE(en_linea(lineas, lanzar, "http://s", "8", trabajo("tras aceptar")));
}

}  // namespace
}  // namespace quendra::pruebas
