// The window side of folder upload on a private display: the clipboard's file list as a file manager
// leaves it (set with xclip), the progress window "subir" with its page, and the folder picker.

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QMimeData>
#include <QWebEnginePage>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "acciones/subir/portapapeles.h"
#include "acciones/subir/selectores.h"
#include "app/ventanas/ventana_subir.h"
#include "entorno_qt.h"
#include "registros/escritor.h"
#include "shell/shell.h"
#include "soporte/entorno.h"
#include "soporte/programa.h"

namespace quendra::pruebas {
namespace {

namespace fs = std::filesystem;

std::string uri(const fs::path& p) {
    return QUrl::fromLocalFile(QString::fromStdString(p.string())).toString().toStdString();
}

// Clicks the question's button of `resolucion` once it takes clicks (half a second after the
// question is shown), as a person who has read it.
void responder(QWebEnginePage* pagina, const std::string& resolucion) {
    const std::string boton = "document.querySelector('button[data-resolucion=\"" + resolucion + "\"]')";
    ASSERT_TRUE(esperar([&] { return evaluar(pagina, "!" + boton + ".hasAttribute('aria-disabled')") == "true"; }));
    evaluar(pagina, boton + ".click(), 1");
}

class ConVentanas : public ConEntornoAislado {
protected:
    ConVentanas() {
        shell::OpcionesShell o;
        o.contexto = &contexto_compilacion();
        // The page's answers to questions, as the dispatcher hands them on; no other command.
        o.despachar = [this](LlamadaComando l) {
            const auto* texto = std::get_if<std::string>(&l.carga);
            if (l.nombre != "resolver_conflicto" || texto == nullptr) return false;
            const auto j = nlohmann::json::parse(*texto);
            entregar_resolucion(estado, j["id"].get<std::uint32_t>(),
                                {j["eleccion"]["resolucion"].get<std::string>(),
                                 j["eleccion"]["aplicar_a_todos"].get<bool>()});
            l.responder(RespuestaExito{"null"});
            return true;
        };
        shell_ = std::make_unique<shell::Shell>(std::move(o));
        pasos = crear_pasos_subir(*shell_, &estado, ambito);
        base = entorno.raiz() / "copiados";
        fs::create_directories(base);
    }
    ~ConVentanas() override {
        xclip_.reset();
        shell_.reset();
    }

    // Owns the clipboard with `contenido` in the format `tipo` (xclip stays as its owner), and waits
    // until this process sees it.
    void copiar(const std::string& tipo, const std::string& contenido) {
        const fs::path fichero = entorno.raiz() / "portapapeles.txt";
        escribir_fichero(fichero, contenido);
        xclip_.reset();
        xclip_ = std::make_unique<Programa>(
            entorno, "/usr/bin/xclip",
            std::vector<std::string>{"-quiet", "-selection", "clipboard", "-t", tipo, fichero.string()});
        ASSERT_TRUE(esperar([&] {
            const QMimeData* d = QGuiApplication::clipboard()->mimeData();
            return d && d->hasFormat(QString::fromStdString(tipo)) &&
                   d->data(QString::fromStdString(tipo)).toStdString() == contenido;
        }));
    }

    // The list as the command answers it: read from a task while this thread runs the event loop.
    ListaPortapapeles leer() {
        std::optional<ListaPortapapeles> r;
        std::atomic<bool> listo{false};
        std::thread tarea([&] {
            r = leer_ficheros_portapapeles(pasos->leer_portapapeles(), pasos->anadir_ambito);
            listo = true;
        });
        EXPECT_TRUE(esperar([&] { return listo.load(); }));
        tarea.join();
        return r.value_or(ListaPortapapeles{});
    }

    EstadoSubir estado;
    std::shared_ptr<AmbitoFicheros> ambito = std::make_shared<AmbitoFicheros>();
    std::unique_ptr<shell::Shell> shell_;
    std::shared_ptr<PasosVentanaSubir> pasos;
    fs::path base;

private:
    std::unique_ptr<Programa> xclip_;
};

TEST_F(ConVentanas, TheClipboardFileListOfAFileManager) {
    fs::create_directories(base / "Nuevo");
    escribir_fichero(base / "A" / "x.txt", "hola");
    escribir_fichero(base / "nota.txt", "1");

    copiar("text/uri-list", uri(base / "Nuevo") + "\r\n" + uri(base / "A") + "\r\n" + uri(base / "nota.txt") + "\r\n");
    auto l = leer();
    std::vector<std::string> rels;
    for (const auto& f : l.ficheros) rels.push_back(f.rel);
    EXPECT_EQ(rels, (std::vector<std::string>{"A/x.txt", "nota.txt"}));
    EXPECT_EQ(l.carpetas.valor, 2u);
    EXPECT_EQ(l.vacias, std::vector<std::string>{"Nuevo"});
    EXPECT_TRUE(ambito->admite(base / "A" / "x.txt"));
    EXPECT_TRUE(ambito->admite(base / "nota.txt"));
    EXPECT_FALSE(ambito->admite(base / "otro.txt"));

    // The file manager's own list wins; its first line says copy or cut.
    copiar("x-special/gnome-copied-files", "copy\n" + uri(base / "nota.txt"));
    l = leer();
    ASSERT_EQ(l.ficheros.size(), 1u);
    EXPECT_EQ(l.ficheros[0].ruta, (base / "nota.txt").string());

    // Text is no file list.
    copiar("text/plain", (base / "nota.txt").string());
    EXPECT_EQ(leer(), ListaPortapapeles{});
}

TEST_F(ConVentanas, TheClipboardListStopsAtItsFileLimit) {
    const fs::path grande = base / "grande";
    fs::create_directories(grande);
    for (std::size_t i = 0; i <= kLimiteFicherosPortapapeles; ++i) escribir_fichero(grande / std::to_string(i), "");
    escribir_fichero(base / "despues.txt", "");
    copiar("text/uri-list", uri(grande) + "\r\n" + uri(base / "despues.txt") + "\r\n");
    const auto l = leer();
    EXPECT_EQ(l.ficheros.size(), kLimiteFicherosPortapapeles);
    EXPECT_TRUE(l.truncado);
}

TEST_F(ConVentanas, TheProgressWindowIsSharedResizedForQuestionsAndClosedByTheLastUpload) {
    pasos->crear_ventana();
    ASSERT_TRUE(esperar([&] { return shell_->ventana(kVentanaSubir) != nullptr; }));
    shell::VentanaWeb* v = shell_->ventana(kVentanaSubir);
    // The application's own page, loaded from the local pages.
    EXPECT_TRUE(esperar([&] {
        return evaluar(v->pagina(), "document.title + '|' + document.getElementById('avisoTexto').textContent") ==
               "\"Quendra Dazo - Subiendo carpeta|Preparando...\"";
    }));
    EXPECT_EQ(v->windowTitle().toStdString(), "Quendra Dazo - Subiendo carpeta");
    EXPECT_TRUE(v->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(v->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(shell_->tamano_interior(kVentanaSubir), (std::pair{360, 84}));

    pasos->ajustar_ventana(400, 290, true);
    EXPECT_TRUE(esperar([&] { return shell_->tamano_interior(kVentanaSubir) == std::pair{400, 290}; }));
    // A second upload asks for the window again: the same one stays, as it is.
    pasos->crear_ventana();
    pasos->ajustar_ventana(360, 84, false);
    EXPECT_TRUE(esperar([&] { return shell_->tamano_interior(kVentanaSubir) == std::pair{360, 84}; }));
    EXPECT_EQ(shell_->ventana(kVentanaSubir), v);

    // A close that finds an upload still running leaves the window; the last one closes it.
    std::atomic<int> preguntas{0};
    pasos->cerrar_ventana(std::chrono::milliseconds(0), [&] { return ++preguntas, false; });
    EXPECT_TRUE(esperar([&] { return preguntas.load() == 1; }));
    EXPECT_NE(shell_->ventana(kVentanaSubir), nullptr);
    pasos->cerrar_ventana(std::chrono::milliseconds(0), [] { return true; });
    EXPECT_TRUE(esperar([&] { return shell_->ventana(kVentanaSubir) == nullptr; }));
    EXPECT_EQ(estado.cierres_ventana.load(), 0u) << "the uploads' own close answers no question";
}

// A re-upload meets its first conflict within two quick requests, long before a cold window's page
// listens. Two uploads ask here the moment the window exists, before its page can have run a line:
// the page is shown the first once it listens, the second once the first is answered, and each
// answer reaches its own upload; the window keeps its question size until the last answer.
TEST_F(ConVentanas, QuestionsAskedBeforeThePageListensAreShownOneAtATimeAndAnswered) {
    std::vector<std::string> recibidas;
    const auto registrar = [&](std::string nombre) {
        registrar_conflicto(
            estado, nombre,
            [&recibidas, nombre](std::optional<EleccionConflicto> r) {
                recibidas.push_back(nombre + ":" + (r ? r->resolucion : "ninguna"));
            },
            [this](std::optional<ConflictoDetectado> p) {
                if (!p) {
                    pasos->ajustar_ventana(360, 84, false);
                    return;
                }
                pasos->ajustar_ventana(400, 290, true);
                std::string carga;
                escribir_json(carga, *p);
                shell_->emitir("conflicto-detectado", std::move(carga), std::nullopt);
            });
    };
    shell_->escuchar_ventana(std::string(kVentanaSubir), [&](shell::EventoVentana& e) {
        if (e.tipo != shell::TipoEventoVentana::creada) return;
        registrar("informe.docx");
        registrar("acta.pdf");
    });
    pasos->crear_ventana();
    ASSERT_TRUE(esperar([&] { return shell_->ventana(kVentanaSubir) != nullptr; }));
    QWebEnginePage* pagina = shell_->ventana(kVentanaSubir)->pagina();
    const std::string pregunta =
        "document.getElementById('dialogoConflicto').classList.contains('oculto') ? '' : "
        "document.getElementById('dialogoNombre').textContent";
    ASSERT_TRUE(esperar([&] { return evaluar(pagina, pregunta) == "\"informe.docx\""; }))
        << evaluar(pagina, pregunta);
    EXPECT_TRUE(esperar([&] { return shell_->tamano_interior(kVentanaSubir) == std::pair{400, 290}; }));
    responder(pagina, "versionar");
    ASSERT_TRUE(esperar([&] { return evaluar(pagina, pregunta) == "\"acta.pdf\""; })) << evaluar(pagina, pregunta);
    EXPECT_EQ(shell_->tamano_interior(kVentanaSubir), (std::pair{400, 290}));
    responder(pagina, "duplicar");
    ASSERT_TRUE(esperar([&] { return recibidas.size() == 2; }));
    EXPECT_EQ(recibidas, (std::vector<std::string>{"informe.docx:versionar", "acta.pdf:duplicar"}));
    EXPECT_TRUE(preguntas_abiertas(estado).empty());
    EXPECT_TRUE(esperar([&] { return shell_->tamano_interior(kVentanaSubir) == std::pair{360, 84}; }));
}

// The page is loaded again (a reload, or its renderer started again) while one question is shown
// and another waits, and while one upload has ended with errors and another runs: the new page is
// shown the question that was on screen, then the next once it is answered, and draws the upload
// still running.
TEST_F(ConVentanas, APageLoadedAgainIsShownTheQuestionOnScreenAndTheUploadRunning) {
    std::vector<std::string> recibidas;
    const auto registrar = [&](std::string nombre) {
        registrar_conflicto(
            estado, nombre,
            [&recibidas, nombre](std::optional<EleccionConflicto> r) {
                recibidas.push_back(nombre + ":" + (r ? r->resolucion : "ninguna"));
            },
            [this](std::optional<ConflictoDetectado> p) {
                if (!p) return;
                std::string carga;
                escribir_json(carga, *p);
                shell_->emitir("conflicto-detectado", std::move(carga), std::nullopt);
            });
    };
    {
        std::lock_guard lock(estado.mutex_progreso);
        estado.progreso[0] = {ProgresoElementos{2, 2, "Elementos creados", 0},
                              ProgresoBytes{1, 3, "Sin subir: 1 fichero", true, 0}};
        estado.progreso[1] = {ProgresoElementos{1, 4, "b.txt", 1}, std::nullopt};
    }
    registrar("informe.docx");
    registrar("acta.pdf");
    pasos->crear_ventana();
    ASSERT_TRUE(esperar([&] { return shell_->ventana(kVentanaSubir) != nullptr; }));
    QWebEnginePage* pagina = shell_->ventana(kVentanaSubir)->pagina();
    const std::string vista =
        "(document.getElementById('dialogoConflicto').classList.contains('oculto') ? '' : "
        "document.getElementById('dialogoNombre').textContent) + ' | ' + "
        "document.getElementById('avisoTexto').textContent + ' | ' + (window.marca || 'nueva')";
    const auto recargar = [&] {
        ejecutar(pagina, "window.marca = 'vieja';");
        ejecutar(pagina, "location.reload();");
    };
    ASSERT_TRUE(esperar([&] { return evaluar(pagina, vista) == "\"informe.docx | 1 de 4 · b.txt | nueva\""; }))
        << evaluar(pagina, vista);
    recargar();
    ASSERT_TRUE(esperar([&] { return evaluar(pagina, vista) == "\"informe.docx | 1 de 4 · b.txt | nueva\""; }))
        << evaluar(pagina, vista);
    responder(pagina, "versionar");
    ASSERT_TRUE(esperar([&] { return evaluar(pagina, vista) == "\"acta.pdf | 1 de 4 · b.txt | nueva\""; }))
        << evaluar(pagina, vista);
    recargar();
    ASSERT_TRUE(esperar([&] { return evaluar(pagina, vista) == "\"acta.pdf | 1 de 4 · b.txt | nueva\""; }))
        << evaluar(pagina, vista);
    responder(pagina, "duplicar");
    ASSERT_TRUE(esperar([&] { return recibidas.size() == 2; }));
    EXPECT_EQ(recibidas, (std::vector<std::string>{"informe.docx:versionar", "acta.pdf:duplicar"}));
}

// A small upload ends within a few requests, long before a cold window's page listens: its page is
// shown where the upload got to (here its end, with what did not go up), not left at its first line.
TEST_F(ConVentanas, TheProgressSentBeforeThePageListensIsShown) {
    shell_->escuchar_ventana(std::string(kVentanaSubir), [&](shell::EventoVentana& e) {
        if (e.tipo != shell::TipoEventoVentana::creada) return;
        const ProgresoElementos elementos{3, 3, "Elementos creados"};
        const ProgresoBytes bytes{10, 30, "Sin subir: 1 fichero y 1 carpeta", true};
        {
            std::lock_guard lock(estado.mutex_progreso);
            estado.progreso[0] = {elementos, bytes};
        }
        std::string carga;
        escribir_json(carga, elementos);
        shell_->emitir("progreso-elementos", std::move(carga), std::nullopt);
        carga.clear();
        escribir_json(carga, bytes);
        shell_->emitir("progreso-bytes", std::move(carga), std::nullopt);
    });
    pasos->crear_ventana();
    ASSERT_TRUE(esperar([&] { return shell_->ventana(kVentanaSubir) != nullptr; }));
    QWebEnginePage* pagina = shell_->ventana(kVentanaSubir)->pagina();
    const std::string pregunta =
        "document.getElementById('avisoTitulo').textContent + ' | ' + "
        "document.getElementById('avisoTexto').textContent";
    ASSERT_TRUE(esperar([&] {
        return evaluar(pagina, pregunta) == "\"Carpeta subida con errores | Sin subir: 1 fichero y 1 carpeta\"";
    })) << evaluar(pagina, pregunta);
}

TEST_F(ConVentanas, ClosingTheWindowAnswersItsOpenQuestions) {
    std::optional<std::optional<EleccionConflicto>> recibida;
    registrar_conflicto(estado, "a.txt", [&](std::optional<EleccionConflicto> e) { recibida = e; });
    pasos->crear_ventana();
    ASSERT_TRUE(esperar([&] { return shell_->ventana(kVentanaSubir) != nullptr; }));
    shell_->cerrar(kVentanaSubir);
    ASSERT_TRUE(esperar([&] { return recibida.has_value(); }));
    EXPECT_EQ(*recibida, std::nullopt);
    EXPECT_EQ(estado.cierres_ventana.load(), 1u);
}

TEST_F(ConVentanas, TheFolderPickerNamesTheServerAndAnswersTheChoiceOrNothing) {
    fs::create_directories(base / "elegida");
    std::vector<std::optional<fs::path>> respuestas;
    auto fin = [&](std::optional<fs::path> p) { respuestas.push_back(std::move(p)); };
    auto dialogo = [] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) return d;
        }
        return static_cast<QFileDialog*>(nullptr);
    };

    pasos->elegir_carpeta("Subir una carpeta a app.example:8443", fin);
    ASSERT_TRUE(esperar([&] { return dialogo() != nullptr; }));
    QFileDialog* d = dialogo();
    EXPECT_EQ(d->windowTitle().toStdString(), "Subir una carpeta a app.example:8443");
    EXPECT_EQ(d->fileMode(), QFileDialog::Directory);
    d->selectFile(QString::fromStdString((base / "elegida").string()));
    static_cast<QDialog*>(d)->accept();  // QFileDialog::accept, through the public slot
    ASSERT_TRUE(esperar([&] { return respuestas.size() == 1; }));
    EXPECT_EQ(respuestas[0], base / "elegida");

    pasos->elegir_carpeta("x", fin);
    ASSERT_TRUE(esperar([&] { return dialogo() != nullptr; }));
    dialogo()->reject();
    ASSERT_TRUE(esperar([&] { return respuestas.size() == 2; }));
    EXPECT_EQ(respuestas[1], std::nullopt);
}

// Quitting answers every picker still open or still to open, so that no task waits for one while the
// runtime stops. (Each test runs in a process of its own, so the quit signal reaches no other test.)
TEST_F(ConVentanas, QuittingAnswersTheOpenPickersCancelled) {
    std::vector<std::optional<fs::path>> respuestas;
    pasos->elegir_fichero([&](std::optional<fs::path> p) { respuestas.push_back(std::move(p)); });
    ASSERT_TRUE(esperar([&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (qobject_cast<QFileDialog*>(w) && w->isVisible()) return true;
        }
        return false;
    }));
    ASSERT_TRUE(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
    EXPECT_EQ(respuestas, (std::vector<std::optional<fs::path>>{std::nullopt}));
    pasos->elegir_carpeta("x", [&](std::optional<fs::path> p) { respuestas.push_back(std::move(p)); });
    EXPECT_EQ(respuestas.size(), 2u);
    EXPECT_TRUE(pasos->leer_portapapeles().empty());
}

// With the event loop's shell gone no dialog can open: every kind of picker answers "cancelled" at
// once, and gives its place among the open pickers back, instead of holding both for ever.
TEST_F(ConVentanas, APickerAskedWithTheWindowSideGoneAnswersCancelledAndFreesItsPlace) {
    shell_.reset();
    const std::vector<std::function<void(AlElegir)>> tipos{
        [&](AlElegir fin) { pasos->elegir_fichero(std::move(fin)); },
        [&](AlElegir fin) { pasos->elegir_carpeta("x", std::move(fin)); },
        [&](AlElegir fin) { pasos->elegir_fichero_filtrado("*.p12", std::move(fin)); },
    };
    for (std::size_t vuelta = 0; vuelta < 2 * kMaxSelectoresAbiertos; ++vuelta) {
        SCOPED_TRACE(vuelta);
        std::vector<std::optional<fs::path>> respuestas;
        ASSERT_TRUE(abrir_selector_acotado(tipos[vuelta % tipos.size()],
                                           [&](std::optional<fs::path> p) { respuestas.push_back(std::move(p)); }));
        EXPECT_EQ(respuestas, (std::vector<std::optional<fs::path>>{std::nullopt}));
        EXPECT_EQ(selectores_abiertos(), 0u);
    }
}

}  // namespace
}  // namespace quendra::pruebas
