// The update window on a private display with the application's own page: who may answer it, what
// closing it means, and the progress reaching its page.

#include <QWebEnginePage>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "app/arranque/runtime.h"
#include "app/ventanas/ventana_actualizar.h"
#include "entorno_qt.h"
#include "shell/aplicacion_qt.h"
#include "shell/shell.h"
#include "shell/ventana.h"
#include "soporte/entorno.h"

namespace quendra::pruebas {
namespace {

constexpr const char* kLista = "document.getElementById('actNueva')?.textContent === '0.2.53+1'";

class ConVentanaActualizar : public ::testing::Test {
protected:
    void SetUp() override {
        shell::OpcionesShell o;
        o.contexto = &contexto_compilacion();
        o.despachar = [](LlamadaComando) { return false; };
        shell_ = std::make_unique<shell::Shell>(std::move(o));
        app_ = std::make_unique<shell::AplicacionQt>(
            *shell_, entorno.config(),
            shell::LanzadoresTareas{[this](std::function<void()> t) { runtime_.lanzar(std::move(t)); },
                                    [this](std::function<void()> t) { runtime_.lanzar_bloqueante(std::move(t)); }});
    }
    void TearDown() override {
        runtime_.detener();
        app_.reset();
        shell_.reset();
    }

    QWebEnginePage* pagina(const std::string& etiqueta) {
        shell::VentanaWeb* v = shell_->ventana(etiqueta);
        return v ? v->pagina() : nullptr;
    }
    // Asks and waits until the page shows the versions; the answers land in `respuestas`.
    void preguntar() {
        preguntar_en_ventana(*shell_, "0.2.53+1", "0.2.52", [this](bool r) { respuestas.push_back(r); });
        ASSERT_NE(shell_->ventana("actualizar"), nullptr);
        ASSERT_TRUE(esperar([&] { return pagina("actualizar") && evaluar(pagina("actualizar"), kLista) == "true"; }));
    }

    EntornoAislado entorno;
    Runtime runtime_;
    std::unique_ptr<shell::Shell> shell_;
    std::unique_ptr<shell::AplicacionQt> app_;
    std::vector<bool> respuestas;
};

TEST_F(ConVentanaActualizar, LaRespuestaDeSuPaginaYElCierre) {
    const struct {
        const char* nombre;
        const char* accion;  // empty: the window is closed
        bool esperado;
    } casos[] = {
        {"Actualizar ahora", "document.getElementById('actAceptar').click()", true},
        {"Más tarde", "document.getElementById('actMasTarde').click()", false},
        {"Escape", "document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'}))", false},
        {"closed", "", false},
        {"later then accept", "actMasTarde.click(); actAceptar.click()", false},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        respuestas.clear();
        preguntar();
        if (*c.accion == '\0') {
            shell_->cerrar("actualizar");
        } else {
            ejecutar(pagina("actualizar"), c.accion);
        }
        ASSERT_TRUE(esperar([&] { return !respuestas.empty(); }));
        EXPECT_EQ(respuestas, std::vector<bool>{c.esperado});
        // The flow closes the window; closing it after an answer changes nothing.
        shell_->destruir("actualizar");
        ASSERT_TRUE(esperar([&] { return shell_->ventana("actualizar") == nullptr; }));
        EXPECT_EQ(respuestas.size(), 1u);
    }
}

// A server page cannot accept an update for the user, and a second question while one is open
// counts as "no" at once.
TEST_F(ConVentanaActualizar, SoloSuPaginaRespondeYUnaSegundaCuentaComoNo) {
    shell::OpcionesVentana o;
    o.etiqueta = "main";
    o.url = "index.html";
    ASSERT_TRUE(shell_->crear_ventana(o));
    ASSERT_TRUE(esperar_carga(pagina("main")));
    preguntar();
    std::vector<std::string> vistos;
    shell_->escuchar("actualizar-respuesta", [&](const shell::EventoPagina& e) { vistos.push_back(e.ventana); });
    ejecutar(pagina("main"), "window.quendra.emit('actualizar-respuesta', {acepta: true})");
    ASSERT_TRUE(esperar([&] { return vistos.size() == 1; }));
    EXPECT_TRUE(respuestas.empty());

    std::optional<bool> segunda;
    preguntar_en_ventana(*shell_, "0.2.54", "0.2.52", [&](bool r) { segunda = r; });
    EXPECT_EQ(segunda, std::optional<bool>(false));
    EXPECT_EQ(evaluar(pagina("actualizar"), "document.getElementById('actNueva').textContent"), "\"0.2.53+1\"");

    // Payloads that are not the JSON true read as no.
    ejecutar(pagina("actualizar"), "window.quendra.emit('actualizar-respuesta', {acepta: 'true'})");
    ASSERT_TRUE(esperar([&] { return !respuestas.empty(); }));
    EXPECT_EQ(respuestas, std::vector<bool>{false});
}

TEST_F(ConVentanaActualizar, ElProgresoLlegaASuPagina) {
    auto entorno_act = entorno_actualizacion(*shell_, *app_, contexto_compilacion(), {}, [](int) {});
    preguntar();
    ejecutar(pagina("actualizar"), "document.getElementById('actAceptar').click()");
    ASSERT_TRUE(esperar([&] { return !respuestas.empty(); }));
    entorno_act->progreso(carga_progreso(1572864, 10485760));
    const std::string texto = "document.getElementById('actProgresoTexto').textContent";
    EXPECT_TRUE(esperar([&] {
        return evaluar(pagina("actualizar"), texto) == "\"Descargando actualización... 1,5 de 10,0 MB\"";
    })) << evaluar(pagina("actualizar"), texto);
    entorno_act->cerrar_ventana();
    EXPECT_TRUE(esperar([&] { return shell_->ventana("actualizar") == nullptr; }));
}

}  // namespace
}  // namespace quendra::pruebas
