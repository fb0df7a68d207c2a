// Notices, confirmation windows and the tray on a private display, with the application's own pages
// in the real web engine.

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QImage>
#include <QTimer>
#include <QSystemTrayIcon>
#include <QMenu>
#include <QWebEnginePage>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/ventanas/avisos.h"
#include "app/instancia/bandeja.h"
#include "app/ventanas/colocacion.h"
#include "app/ventanas/confirmar.h"
#include "app/ventanas/consulta_confirmar.h"
#include "app/instancia/servicios.h"
#include "app/ventanas/pasos_ventana.h"
#include "app/arranque/runtime.h"
#include "entorno_qt.h"
#include "shell/aplicacion_qt.h"
#include "shell/shell.h"
#include "shell/ventana.h"
#include "soporte/entorno.h"
#include "soporte/pool_ocupado.h"

namespace quendra::pruebas {
namespace {

class ConVentanas : public ::testing::Test {
protected:
    void SetUp() override {
        runtime_ = std::make_unique<Runtime>();
        shell::OpcionesShell o;
        o.contexto = &contexto_compilacion();
        o.despachar = [](LlamadaComando) { return false; };
        shell_ = std::make_unique<shell::Shell>(std::move(o));
        app_ = std::make_unique<shell::AplicacionQt>(
            *shell_, entorno.config(),
            shell::LanzadoresTareas{[this](std::function<void()> t) { runtime_->lanzar(std::move(t)); },
                                    [this](std::function<void()> t) { runtime_->lanzar_bloqueante(std::move(t)); }});
    }
    void TearDown() override {
        runtime_->detener();
        app_.reset();
        shell_.reset();
        runtime_.reset();
    }

    shell::Shell& armazon() { return *shell_; }
    QWebEnginePage* pagina(const std::string& etiqueta) {
        shell::VentanaWeb* v = armazon().ventana(etiqueta);
        return v ? v->pagina() : nullptr;
    }
    // Waits until the window's page has run its script (its texts are filled).
    bool lista(const std::string& etiqueta, const std::string& expresion) {
        return esperar([&] {
            QWebEnginePage* p = pagina(etiqueta);
            return p && evaluar(p, expresion) == "true";
        });
    }

    // The confirmation windows open now, by label.
    std::set<std::string> confirmaciones_abiertas() const {
        std::set<std::string> r;
        for (const auto& e : shell_->etiquetas()) {
            if (e.starts_with("confirmar-")) r.insert(e);
        }
        return r;
    }
    // Waits for a confirmation window that `antes` did not have, and answers its label.
    std::string nueva_confirmacion(const std::set<std::string>& antes) {
        std::string nueva;
        esperar([&] {
            for (const auto& e : confirmaciones_abiertas()) {
                if (!antes.contains(e)) nueva = e;
            }
            return !nueva.empty();
        });
        return nueva;
    }

    EntornoAislado entorno;
    std::unique_ptr<Runtime> runtime_;
    std::unique_ptr<shell::Shell> shell_;
    std::unique_ptr<shell::AplicacionQt> app_;
};

// The confirmation page has run its script (the window's first document is an empty one).
constexpr const char* kConfirmarLista = "document.getElementById('confAceptar')?.textContent === 'Sí'";

// The hide waits, stepped by the test instead of a clock.
struct Esperas {
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> pendientes;
    ProgramarEspera programar() {
        return [this](std::chrono::milliseconds e, std::function<void()> t) { pendientes.emplace_back(e, std::move(t)); };
    }
};

TEST_F(ConVentanas, AvisoColocadoSinFocoYOcultoTrasElUltimo) {
    Esperas esperas;
    auto avisos = crear_avisos(armazon(), esperas.programar());

    // Without the window, a notice changes nothing.
    mostrar_aviso(avisos, "Abriendo documento", "Informe", "pdf");
    ASSERT_TRUE(esperar([] { return true; }));
    esperar([&] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(avisos->generacion.load(), 0u);
    EXPECT_TRUE(esperas.pendientes.empty());

    ASSERT_TRUE(crear_ventana_aviso(armazon()));
    shell::VentanaWeb* v = armazon().ventana("aviso");
    ASSERT_NE(v, nullptr);
    EXPECT_FALSE(v->isVisible());
    // The page's listener is registered through the bridge a moment after load; until a first
    // notice shows, none is counted.
    ASSERT_TRUE(esperar([&] {
        mostrar_aviso(avisos, "", "calentando", "");
        return esperar([&] { return evaluar(pagina("aviso"), "document.getElementById('avisoTexto')?.textContent") ==
                                    "\"calentando\""; },
                       std::chrono::milliseconds(500));
    }));
    esperar([&] { return false; }, std::chrono::milliseconds(200));  // late warm-up posts land
    for (auto& [espera, tarea] : esperas.pendientes) tarea();
    esperas.pendientes.clear();
    const std::uint64_t previas = avisos->generacion.load();
    EXPECT_FALSE(v->isVisible());

    // The first notice: text on the page, window shown at the bottom right, not focused.
    mostrar_aviso(avisos, "Abriendo documento", "Informe anual", "docx");
    ASSERT_TRUE(esperar([&] { return esperas.pendientes.size() == 1; }));
    EXPECT_EQ(esperas.pendientes[0].first, std::chrono::milliseconds(2000));
    EXPECT_TRUE(v->isVisible());
    EXPECT_FALSE(v->isActiveWindow());
    EXPECT_TRUE(lista("aviso", "document.getElementById('avisoTexto').textContent === 'Informe anual'"));
    EXPECT_EQ(evaluar(pagina("aviso"), "document.querySelector('#avisoDoc text').textContent"), "\"DOCX\"");
    const auto monitor = armazon().monitor_principal();
    const auto tamano = armazon().tamano_exterior("aviso");
    ASSERT_TRUE(monitor && tamano);
    const auto esperada = posicion_abajo_derecha({monitor->x, monitor->y, monitor->ancho, monitor->alto, monitor->escala},
                                                 tamano->first, tamano->second);
    EXPECT_TRUE(esperar([&] { return armazon().posicion_exterior("aviso") == esperada; }))
        << "at " << armazon().posicion_exterior("aviso")->first << "," << armazon().posicion_exterior("aviso")->second
        << " instead of " << esperada.first << "," << esperada.second;

    // A newer notice replaces the text at once; the first one's wait ends and hides nothing.
    mostrar_aviso(avisos, "Sincronizado", "Informe anual", "");
    ASSERT_TRUE(esperar([&] { return esperas.pendientes.size() == 2; }));
    EXPECT_TRUE(lista("aviso", "document.getElementById('avisoTitulo').textContent === 'Sincronizado'"));
    esperas.pendientes[0].second();
    EXPECT_TRUE(v->isVisible()) << "an older notice's wait must not hide a newer notice";
    esperas.pendientes[1].second();
    EXPECT_FALSE(v->isVisible());
    EXPECT_EQ(avisos->generacion.load(), previas + 2);
}

// A running confirmation, answered in the test's own way; result() waits for its answer.
struct Pregunta {
    std::uint64_t n = 0;
    std::optional<bool> resultado;
};

std::shared_ptr<Pregunta> preguntar(const std::shared_ptr<Confirmaciones>& c, std::optional<std::string> no,
                                    std::string texto = "¿Seguro?") {
    auto p = std::make_shared<Pregunta>();
    p->n = iniciar_confirmacion(c, "Pregunta", std::move(texto), "Sí", std::move(no),
                                [p](bool r) { p->resultado = r; });
    return p;
}

TEST_F(ConVentanas, ConfirmacionRespondidaPorSuPagina) {
    auto c = crear_confirmaciones(armazon());
    struct Caso {
        const char* nombre;
        std::optional<std::string> no;
        std::string accion;  // run in the page; empty: the window is closed instead
        bool esperado;
    };
    const Caso casos[] = {
        {"accept click", "No", "document.getElementById('confAceptar').click()", true},
        {"cancel click", "No", "document.getElementById('confCancelar').click()", false},
        {"Escape", "No", "document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'}))", false},
        {"closed", "No", "", false},
        {"one button, Escape", std::nullopt, "document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'}))",
         true},
        {"one button, closed", std::nullopt, "", true},
        // Clicks after the first answer change nothing.
        {"double click", "No",
         "document.getElementById('confCancelar').click(); document.getElementById('confAceptar').click()", false},
    };
    std::optional<std::uint64_t> anterior;
    for (const auto& caso : casos) {
        auto p = preguntar(c, caso.no, "línea 1\nlínea 2 & más = 3 + 4?");
        if (anterior) {
            EXPECT_EQ(p->n, *anterior + 1) << caso.nombre;
        }
        anterior = p->n;
        const std::string etiqueta = "confirmar-" + std::to_string(p->n);
        ASSERT_NE(armazon().ventana(etiqueta), nullptr) << caso.nombre;
        ASSERT_TRUE(lista(etiqueta, "document.getElementById('confAceptar').textContent === 'Sí'")) << caso.nombre;
        EXPECT_EQ(evaluar(pagina(etiqueta), "document.getElementById('confTexto').textContent"),
                  "\"línea 1\\nlínea 2 & más = 3 + 4?\"");
        if (caso.accion.empty()) {
            armazon().cerrar(etiqueta);
        } else {
            ejecutar(pagina(etiqueta), caso.accion);
        }
        ASSERT_TRUE(esperar([&] { return p->resultado.has_value(); })) << caso.nombre;
        EXPECT_EQ(*p->resultado, caso.esperado) << caso.nombre;
        EXPECT_TRUE(esperar([&] { return armazon().ventana(etiqueta) == nullptr; })) << caso.nombre;
    }
}

TEST_F(ConVentanas, RespuestaFalsificadaDesdeOtraVentanaSeIgnora) {
    auto c = crear_confirmaciones(armazon());
    // Another window showing a local page, and a second confirmation window.
    shell::OpcionesVentana o;
    o.etiqueta = "main";
    o.url = "index.html";
    ASSERT_TRUE(armazon().crear_ventana(o));
    ASSERT_TRUE(esperar_carga(pagina("main")));

    auto primera = preguntar(c, "No");
    auto segunda = preguntar(c, "No");
    const std::string v1 = etiqueta_confirmar(primera->n), v2 = etiqueta_confirmar(segunda->n);
    ASSERT_TRUE(lista(v1, kConfirmarLista));
    ASSERT_TRUE(lista(v2, kConfirmarLista));

    // Both try to accept the first question for the user; the answers reach the shell as events.
    const std::string falsa = "window.quendra.emit('" + evento_confirmar(primera->n) + "', {acepta: true})";
    std::vector<std::string> vistos;
    armazon().escuchar(evento_confirmar(primera->n), [&](const shell::EventoPagina& e) { vistos.push_back(e.ventana); });
    ejecutar(pagina("main"), falsa);
    ejecutar(pagina(v2), falsa);
    ASSERT_TRUE(esperar([&] { return vistos.size() == 2; }));
    EXPECT_FALSE(primera->resultado.has_value());
    EXPECT_NE(armazon().ventana(v1), nullptr);

    // The question's own page still decides, and each window answers independently.
    ejecutar(pagina(v1), "document.getElementById('confCancelar').click()");
    ASSERT_TRUE(esperar([&] { return primera->resultado.has_value(); }));
    EXPECT_FALSE(*primera->resultado);
    EXPECT_FALSE(segunda->resultado.has_value());
    ejecutar(pagina(v2), "document.getElementById('confAceptar').click()");
    ASSERT_TRUE(esperar([&] { return segunda->resultado.has_value(); }));
    EXPECT_TRUE(*segunda->resultado);
}

TEST_F(ConVentanas, ConfirmarDesdeUnaTareaNoLaRetiene) {
    auto c = crear_confirmaciones(armazon());
    const auto antes = confirmaciones_abiertas();
    // Owned with the callbacks: a failed check below must not leave them writing into a test that
    // has returned (the question is answered no when the shell goes).
    auto respuesta = std::make_shared<std::promise<bool>>();
    auto futuro = respuesta->get_future();
    auto vuelta = std::make_shared<std::promise<void>>();
    auto volvio = vuelta->get_future();
    runtime_->lanzar([c, respuesta, vuelta] {
        confirmar(c, "T", "x", "Sí", std::string("No"), [respuesta](bool r) { respuesta->set_value(r); });
        vuelta->set_value();  // the task goes on at once, its thread free for others
    });
    volvio.get();
    // Its number is the run's next one, whatever questions other tests asked before.
    const std::string etiqueta = nueva_confirmacion(antes);
    ASSERT_FALSE(etiqueta.empty());
    ASSERT_TRUE(lista(etiqueta, kConfirmarLista));
    ejecutar(pagina(etiqueta), "document.getElementById('confAceptar').click()");
    ASSERT_TRUE(esperar([&] { return futuro.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_TRUE(futuro.get());
}

class ConBandeja : public ConVentanas {
protected:
    void SetUp() override {
        ConVentanas::SetUp();
        EntornoBandeja e;
        e.shell = &armazon();
        e.app = app_.get();
        e.crear_configuracion = [this] {
            ++configuraciones;
            shell::OpcionesVentana o;
            o.etiqueta = "configuracion";
            o.url = "configuracion.html";
            (void)armazon().crear_ventana(o);
        };
        e.autoinicio_activo = [this] { return autoinicio; };
        e.aplicar_autoinicio = [this](bool activar) {
            aplicado.push_back(activar);
            bandeja->marcar_autoinicio(activar);
        };
        confirmaciones = crear_confirmaciones(armazon());
        e.cierre.preguntar = [this](std::string t, std::string x, std::string si, std::optional<std::string> no,
                                    std::function<void(bool)> fin) {
            confirmar(confirmaciones, std::move(t), std::move(x), std::move(si), std::move(no), std::move(fin));
        };
        e.cierre.en_tarea = [this](std::function<void()> t) { runtime_->lanzar(std::move(t)); };
        e.cierre.liberar_todos = [this] { anotar("liberar"); };
        e.cierre.guardar_estado = [this] {
            anotar("guardar");
            return true;
        };
        e.cierre.salir = [this](int codigo) {
            anotar("salir " + std::to_string(codigo));
            return true;
        };
        bandeja = std::make_unique<Bandeja>(std::move(e), true);
    }
    void TearDown() override {
        bandeja.reset();
        ConVentanas::TearDown();
    }

    std::shared_ptr<Confirmaciones> confirmaciones;
    std::unique_ptr<Bandeja> bandeja;
    int configuraciones = 0;
    std::optional<bool> autoinicio;
    std::vector<bool> aplicado;
    // The closing task's steps, written from its thread.
    void anotar(std::string paso) {
        std::lock_guard l(mutex_pasos);
        pasos_.push_back(std::move(paso));
    }
    std::vector<std::string> pasos() {
        std::lock_guard l(mutex_pasos);
        return pasos_;
    }
    std::mutex mutex_pasos;
    std::vector<std::string> pasos_;
};

TEST_F(ConBandeja, MenuEnSuOrdenConSusTextos) {
    std::vector<std::pair<std::string, std::string>> items;
    for (QAction* a : bandeja->menu()->actions()) {
        items.emplace_back(a->objectName().toStdString(), a->isSeparator() ? "-" : a->text().toStdString());
        EXPECT_TRUE(a->isEnabled());
    }
    EXPECT_EQ(items, (std::vector<std::pair<std::string, std::string>>{{"firma_auto", "Firma automática..."},
                                                                        {"cambiar_servidor", "Cambiar servidor..."},
                                                                        {"autoinicio", "Iniciar con Windows"},
                                                                        {"", "-"},
                                                                        {"cerrar", "Cerrar Quendra Dazo"}}));
    EXPECT_TRUE(bandeja->accion("autoinicio")->isCheckable());
    EXPECT_TRUE(bandeja->accion("autoinicio")->isChecked());

    // The check item switches to the opposite of what the system holds; enables when unknown.
    struct Caso {
        std::optional<bool> activo;
        bool aplicado;
    };
    for (const Caso& c : {Caso{true, false}, Caso{false, true}, Caso{std::nullopt, true}}) {
        autoinicio = c.activo;
        aplicado.clear();
        bandeja->accion("autoinicio")->trigger();
        EXPECT_EQ(aplicado, std::vector<bool>{c.aplicado});
        EXPECT_EQ(bandeja->accion("autoinicio")->isChecked(), c.aplicado);
    }
}

TEST_F(ConBandeja, ClicIzquierdoYVentanas) {
    // No window: the configuration window is created; then it is shown again, not recreated.
    bandeja->al_pulsar_izquierdo();
    EXPECT_EQ(configuraciones, 1);
    armazon().ocultar("configuracion");
    bandeja->al_pulsar_izquierdo();
    EXPECT_EQ(configuraciones, 1);
    EXPECT_TRUE(armazon().ventana("configuracion")->isVisible());

    // "Cambiar servidor..." with the window there reloads and shows it.
    armazon().ocultar("configuracion");
    bandeja->accion("cambiar_servidor")->trigger();
    EXPECT_EQ(configuraciones, 1);
    EXPECT_TRUE(armazon().ventana("configuracion")->isVisible());

    // With a main window, a left click toggles it.
    shell::OpcionesVentana o;
    o.etiqueta = "main";
    o.url = "index.html";
    ASSERT_TRUE(armazon().crear_ventana(o));
    ASSERT_TRUE(esperar_carga(pagina("main")));
    bandeja->al_pulsar_izquierdo();
    EXPECT_FALSE(armazon().ventana("main")->isVisible());
    bandeja->al_pulsar_izquierdo();
    EXPECT_TRUE(armazon().ventana("main")->isVisible());

    // "Firma automática..." with the main window hidden shows it and tells its page.
    ejecutar(pagina("main"), "window.__firma = 0; window.quendra.listen('firma-auto-abrir', () => window.__firma++)");
    armazon().ocultar("main");
    bandeja->accion("firma_auto")->trigger();
    EXPECT_TRUE(armazon().ventana("main")->isVisible());
    EXPECT_TRUE(esperar([&] { return evaluar(pagina("main"), "window.__firma") == "1"; }));
}

TEST_F(ConBandeja, CerrarPreguntaYSoloTrasAceptarLiberaYSale) {
    struct Caso {
        const char* accion;
        std::vector<std::string> pasos;
    };
    const Caso casos[] = {
        {"document.getElementById('confCancelar').click()", {}},
        {"document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'}))", {}},
        {"document.getElementById('confAceptar').click()", {"liberar", "guardar", "salir 0"}},
    };
    for (const auto& caso : casos) {
        {
            std::lock_guard l(mutex_pasos);
            pasos_.clear();
        }
        const auto antes = confirmaciones_abiertas();
        bandeja->accion("cerrar")->trigger();
        const std::string etiqueta = nueva_confirmacion(antes);
        ASSERT_FALSE(etiqueta.empty());
        ASSERT_TRUE(lista(etiqueta, "document.getElementById('confAceptar').textContent === 'Cerrar'"));
        EXPECT_EQ(evaluar(pagina(etiqueta), "document.getElementById('confTitulo').textContent"),
                  "\"¿Cerrar Quendra Dazo?\"");
        ejecutar(pagina(etiqueta), caso.accion);
        ASSERT_TRUE(esperar([&] { return armazon().ventana(etiqueta) == nullptr; }));
        // The task ends after the window; the runtime's stop below waits for it in the last case.
        if (caso.pasos.empty()) {
            esperar([&] { return false; }, std::chrono::milliseconds(300));
        } else {
            ASSERT_TRUE(esperar([&] { return pasos().size() == caso.pasos.size(); }));
        }
        EXPECT_EQ(pasos(), caso.pasos) << caso.accion;
    }
}

// Two closes accepted while the first is still giving the documents back are one closing: its steps
// run once, and the second returns only once the first has ended. A closing that finds the event
// loop ended (a window step that could not run, an exit request that could not be delivered) stops
// there: the orderly exit after the loop ends the process, never a closing step.
TEST(CierreUnaFase, UnSegundoCierreSeUneAlPrimeroYNingunoTerminaElProceso) {
    struct Caso {
        bool guardado;  // the windows' step ran (the loop had not ended)
        bool entregada;  // the exit request was delivered
        std::vector<std::string> pasos;
    };
    const Caso casos[] = {
        {true, true, {"liberar", "guardar", "vista previa", "salir", "fin", "fin"}},
        {false, true, {"liberar", "guardar", "fin", "fin"}},
        {true, false, {"liberar", "guardar", "vista previa", "salir", "fin", "fin"}},
    };
    for (const auto& caso : casos) {
        std::mutex mutex;
        std::vector<std::string> pasos;
        const auto anotar = [&](std::string paso) {
            std::lock_guard l(mutex);
            pasos.push_back(std::move(paso));
        };
        std::promise<void> soltar;
        std::shared_future<void> suelto = soltar.get_future().share();
        std::vector<std::thread> hilos;
        PasosCierre p;
        p.preguntar = [](std::string, std::string, std::string, std::optional<std::string>, std::function<void(bool)> fin) {
            fin(true);
        };
        p.en_tarea = [&](std::function<void()> t) {
            hilos.emplace_back([t, &anotar] {
                t();
                anotar("fin");
            });
        };
        // The first closing's release is held until both closes are accepted.
        p.liberar_todos = [&] {
            anotar("liberar");
            suelto.wait();
        };
        p.guardar_estado = [&] {
            anotar("guardar");
            return caso.guardado;
        };
        p.cerrar_vista_previa = [&] {
            anotar("vista previa");
            return true;
        };
        p.salir = [&](int) {
            anotar("salir");
            return caso.entregada;
        };
        confirmar_cierre(p);
        confirmar_cierre(p);
        soltar.set_value();
        for (auto& h : hilos) h.join();
        EXPECT_EQ(pasos, caso.pasos);
    }
}

// A step for the main thread that is still queued when the event loop ends is dropped, and the
// task waiting for it goes on: the exit, which waits for that task's thread, is never held by it.
TEST_F(ConVentanas, UnPasoEnElHiloPrincipalNoEsperaTrasElFinDelBucle) {
    std::atomic<bool> corrio{false};
    std::atomic<bool> pedido{false};
    std::future<bool> espera;
    QTimer::singleShot(0, qApp, [&] {
        espera = std::async(std::launch::async, [&] {
            pedido = true;
            return en_principal_y_esperar(armazon(), [&] { corrio = true; });
        });
        // The main thread stays here until the step is surely queued, then ends the loop.
        while (!pedido) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        QCoreApplication::exit(0);
    });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    ASSERT_EQ(espera.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the task waits for ever";
    EXPECT_FALSE(espera.get());
    EXPECT_FALSE(corrio);
    // Once the loop has ended, a new step is not even queued.
    EXPECT_FALSE(std::async(std::launch::async, [&] { return en_principal_y_esperar(armazon(), [] {}); }).get());
}

// The tray entry and every window carry the build's icon (a blank tray entry is the only way to the
// close and server items, so it must never be empty).
TEST_F(ConVentanas, BandejaYVentanasLlevanElIconoDeLaAplicacion) {
    auto bandeja = crear_bandeja(armazon(), *app_, [](int) {});
    ASSERT_TRUE(bandeja);
    const QImage imagen = (*bandeja)->icono()->icon().pixmap(32, 32).toImage();
    ASSERT_FALSE(imagen.isNull());
    int visibles = 0;
    for (int y = 0; y < imagen.height(); ++y) {
        for (int x = 0; x < imagen.width(); ++x) visibles += qAlpha(imagen.pixel(x, y)) > 0 ? 1 : 0;
    }
    EXPECT_GT(visibles, imagen.width() * imagen.height() / 4) << "the tray image is (nearly) blank";

    shell::OpcionesVentana o;
    o.etiqueta = "main";
    o.url = "index.html";
    ASSERT_TRUE(armazon().crear_ventana(o));
    EXPECT_FALSE(armazon().ventana("main")->windowIcon().isNull());
    EXPECT_EQ(armazon().ventana("main")->windowIcon().cacheKey(), QApplication::windowIcon().cacheKey());
}

// The application's own wiring, as setup builds it: one notice window, one set of confirmations for
// the documents' warnings and the tray's close question, a task pool of four.
TEST_F(ConVentanas, CerrarConPreguntasAbiertasSaleSinRetenerHilos) {
    runtime_->detener();
    runtime_ = std::make_unique<Runtime>(OpcionesRuntime{4, 2});
    ASSERT_TRUE(instalar_avisos(armazon(), *app_));
    auto bandeja = crear_bandeja(armazon(), *app_, [](int codigo) { QCoreApplication::exit(codigo); });
    ASSERT_TRUE(bandeja);

    // Five unanswered warnings, asked from tasks as the documents do, hold none of the four threads.
    for (int i = 0; i < 5; ++i) {
        runtime_->lanzar([this] { app_->confirmar("Documento en edición", "x", "Entendido", std::nullopt); });
    }
    std::optional<bool> pendiente;
    runtime_->lanzar([this, &pendiente] {
        app_->confirmar("Otra", "x", "Sí", std::string("No"), [&pendiente](bool r) { pendiente = r; });
    });
    std::promise<void> otra_tarea;
    auto futuro = otra_tarea.get_future();
    runtime_->lanzar([&] { otra_tarea.set_value(); });
    ASSERT_TRUE(esperar([&] { return futuro.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    ASSERT_TRUE(esperar([&] { return confirmaciones_abiertas().size() == 6; }));

    // A notice and two close questions on top: every window has its own label and shows.
    app_->mostrar_aviso("Sincronizado", "Informe", "pdf");
    auto antes = confirmaciones_abiertas();
    (*bandeja)->accion("cerrar")->trigger();
    const std::string primera = nueva_confirmacion(antes);
    antes.insert(primera);
    (*bandeja)->accion("cerrar")->trigger();
    const std::string segunda = nueva_confirmacion(antes);
    ASSERT_FALSE(primera.empty());
    ASSERT_FALSE(segunda.empty());
    EXPECT_EQ(confirmaciones_abiertas().size(), 8u);
    ASSERT_TRUE(esperar([&] { return armazon().ventana("aviso")->isVisible(); }));
    for (const auto& e : confirmaciones_abiertas()) {
        ASSERT_TRUE(esperar([&] { return armazon().ventana(e)->isVisible(); })) << e;
    }

    // Accepting one close question ends the loop with 0; every other question is answered no, and
    // stopping the runtime finds no task waiting for a window.
    // The click is made from inside the loop: an exit asked for before the loop runs is forgotten
    // when it starts, and the loop would then wait for ever.
    ASSERT_TRUE(lista(segunda, "document.getElementById('confAceptar').textContent === 'Cerrar'"));
    QTimer::singleShot(0, qApp, [&] { ejecutar(pagina(segunda), "document.getElementById('confAceptar').click()"); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_EQ(pendiente, std::optional<bool>(false));
    EXPECT_TRUE(esperar([&] { return confirmaciones_abiertas().empty(); }));
    runtime_->detener();
}

// Every thread of the task pool is held by slow work when the person closes from the tray: neither
// the question nor closing's steps wait for one of them, and the loop ends with 0.
TEST_F(ConVentanas, CerrarConElPoolOcupadoSale) {
    runtime_->detener();
    runtime_ = std::make_unique<Runtime>(OpcionesRuntime{4, 2});
    ASSERT_TRUE(instalar_avisos(armazon(), *app_));
    auto bandeja = crear_bandeja(armazon(), *app_, [](int codigo) { QCoreApplication::exit(codigo); });
    ASSERT_TRUE(bandeja);
    PoolOcupado ocupado([&](std::function<void()> t) { runtime_->lanzar(std::move(t)); }, 4);

    const auto antes = confirmaciones_abiertas();
    (*bandeja)->accion("cerrar")->trigger();
    const std::string etiqueta = nueva_confirmacion(antes);
    ASSERT_FALSE(etiqueta.empty());
    ASSERT_TRUE(lista(etiqueta, "document.getElementById('confAceptar').textContent === 'Cerrar'"));
    QTimer::singleShot(0, qApp, [&] { ejecutar(pagina(etiqueta), "document.getElementById('confAceptar').click()"); });
    // A closing that waited for the pool would never end the loop: the guard ends it with 1 instead.
    QTimer guarda;
    guarda.setSingleShot(true);
    QObject::connect(&guarda, &QTimer::timeout, qApp, [] { QCoreApplication::exit(1); });
    guarda.start(60000);
    EXPECT_EQ(QCoreApplication::exec(), 0);
    guarda.stop();
    ocupado.soltar();
    runtime_->detener();
}

}  // namespace
}  // namespace quendra::pruebas
