/*
 * Runs once per test process and holds its shared setup: an isolated HOME, a private display with
 * a window manager and no session bus, the xcb platform, and one QApplication that lives until
 * every test has ended. The two contexts are built lazily in function-local statics, and the test
 * context is a copy of the build's with its pages swapped. The JavaScript helpers hand their work
 * to the page, then spin events through esperar until the engine's callback has fired.
 */
#include "entorno_qt.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QWebEnginePage>

#include <gtest/gtest.h>

#include <memory>
#include <unistd.h>

#include "shell/esquema.h"
#include "soporte/entorno.h"
#include "soporte/pantalla.h"

namespace quendra::pruebas {
namespace {

class EntornoQt final : public ::testing::Environment {
public:
    void SetUp() override {
        aislado_ = std::make_unique<EntornoAislado>();
        PantallaPrivada::Opciones o;
        o.gestor_ventanas = true;
        o.bus_sesion = false;
        pantalla_ = std::make_unique<PantallaPrivada>(o);
        ASSERT_TRUE(pantalla_->lista()) << pantalla_->error();
        aislado_->poner("QT_QPA_PLATFORM", std::string("xcb"));
        // The engine's sandbox refuses to start as root; tests only, and only then.
        if (::geteuid() == 0) aislado_->poner("QTWEBENGINE_DISABLE_SANDBOX", std::string("1"));
        // Called before the QApplication exists, as is the attribute below, which Qt reads only
        // when the application is constructed.
        shell::registrar_esquema_local();
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        aplicacion_ = std::make_unique<QApplication>(argc_, argv_);
        aplicacion_->setQuitOnLastWindowClosed(false);
    }
    void TearDown() override {
        // Torn down in reverse order, so the application goes while its display still exists.
        aplicacion_.reset();
        pantalla_.reset();
        aislado_.reset();
    }

private:
    // QApplication keeps references to argc and argv, so they are members that outlive it.
    int argc_ = 1;
    char nombre_[16] = "pruebas_shell";
    char* argv_[2] = {nombre_, nullptr};
    std::unique_ptr<EntornoAislado> aislado_;
    std::unique_ptr<PantallaPrivada> pantalla_;
    std::unique_ptr<QApplication> aplicacion_;
};

// Registered during static initialization; gtest owns the environment and runs SetUp before the
// first test.
[[maybe_unused]] const auto* const registrado = ::testing::AddGlobalTestEnvironment(new EntornoQt);

}  // namespace

const Contexto& contexto_compilacion() {
    static const Contexto c = [] {
        auto r = generar_contexto();
        // A throw leaves the static uninitialized, so the next caller tries again.
        if (!r) throw std::runtime_error(r.error());
        return std::move(*r);
    }();
    return c;
}

const Contexto& contexto_pruebas() {
    static const unsigned char indice[] =
        "<!DOCTYPE html><html lang=\"es\"><head><meta charset=\"UTF-8\"><title>prueba</title>"
        "<link rel=\"stylesheet\" href=\"styles.css\"></head><body><main>pagina local de prueba</main></body></html>";
    static const Contexto c = [] {
        Contexto copia = contexto_compilacion();
        const PaginaIncrustada* estilos = buscar_pagina(copia.paginas, "/styles.css");
        if (!estilos) throw std::runtime_error("the build embeds no styles.css");
        // Static so these pages last as long as the context they are put into.
        static const PaginaIncrustada paginas[] = {
            {"/index.html", "text/html", std::span<const unsigned char>(indice, sizeof indice - 1)},
            *estilos,
        };
        copia.paginas = AlmacenPaginas{paginas};
        return copia;
    }();
    return c;
}

bool esperar(const std::function<bool()>& condicion, std::chrono::milliseconds limite) {
    return QTest::qWaitFor(condicion, static_cast<int>(limite.count()));
}

std::string evaluar(QWebEnginePage* pagina, const std::string& expresion) {
    bool hecho = false;
    std::string resultado;
    // A throwing expression yields undefined, which is no QString, so the result stays empty:
    // "1+1" gives "2", "undefined" gives "".
    const std::string codigo = "(function(){ try { return JSON.stringify(" + expresion + "); } catch (e) { return undefined; } })()";
    pagina->runJavaScript(QString::fromStdString(codigo), [&](const QVariant& v) {
        if (v.typeId() == QMetaType::QString) resultado = v.toString().toStdString();
        hecho = true;
    });
    esperar([&] { return hecho; });
    return resultado;
}

void ejecutar(QWebEnginePage* pagina, const std::string& codigo) {
    bool hecho = false;
    pagina->runJavaScript(QString::fromStdString(codigo), [&](const QVariant&) { hecho = true; });
    esperar([&] { return hecho; });
}

std::string esperar_valor(QWebEnginePage* pagina, const std::string& expresion) {
    std::string valor;
    esperar([&] {
        valor = evaluar(pagina, expresion);
        // The literal "null" is not empty, so a null value also ends the wait.
        return !valor.empty();
    });
    return valor;
}

bool esperar_carga(QWebEnginePage* pagina) {
    // The spy must exist before events run, or a loadFinished already queued would be missed;
    // argument 0 is the success flag.
    QSignalSpy fin(pagina, &QWebEnginePage::loadFinished);
    if (!esperar([&] { return fin.count() > 0; })) return false;
    return fin.takeFirst().at(0).toBool();
}

}  // namespace quendra::pruebas
