#include "app/ventanas/ventana_subir.h"

#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

#include <future>
#include <map>
#include <mutex>

#include "app/ventanas/avisos.h"
#include "contexto/paginas.h"
#include "registros/escritor.h"

namespace quendra {

namespace fs = std::filesystem;

namespace {

const char* const kFormatoGnome = "x-special/gnome-copied-files";
// What the progress page sends once it listens: a question put before that went nowhere.
const char* const kEventoPaginaLista = "subir-lista";

fs::path ruta_local(const QString& texto) { return fs::path(QFile::encodeName(texto).toStdString()); }

// What tasks wait for on the main thread (a picker's answer, the clipboard's list): each has a way
// to give up, taken when the application quits, so that no task still waits when the runtime stops
// (its stop waits for running tasks). Whoever takes an entry first answers it, once.
class Pendientes final {
public:
    // Keeps `abandonar`; after the quit it runs at once and answers 0.
    std::uint64_t guardar(std::function<void()> abandonar) {
        {
            std::lock_guard lock(mutex_);
            if (!cerrado_) {
                abiertos_.emplace(++siguiente_, std::move(abandonar));
                return siguiente_;
            }
        }
        abandonar();
        return 0;
    }
    // Whether `id` is still to be answered (then the caller answers it).
    bool tomar(std::uint64_t id) {
        std::lock_guard lock(mutex_);
        return abiertos_.erase(id) > 0;
    }
    void abandonar_todos() {
        std::map<std::uint64_t, std::function<void()>> abiertos;
        {
            std::lock_guard lock(mutex_);
            cerrado_ = true;
            abiertos.swap(abiertos_);
        }
        for (auto& [id, abandonar] : abiertos) abandonar();
    }

private:
    std::mutex mutex_;
    std::map<std::uint64_t, std::function<void()>> abiertos_;
    std::uint64_t siguiente_ = 0;
    bool cerrado_ = false;
};

// A picker that does not block the event loop: `fin` gets the choice when it closes.
void abrir_selector(const QString& titulo, QFileDialog::FileMode modo, const std::shared_ptr<Pendientes>& pendientes,
                    std::uint64_t id, AlElegir fin, const QString& filtro = QString()) {
    auto* dialogo = new QFileDialog(nullptr, titulo);
    dialogo->setFileMode(modo);
    if (!filtro.isEmpty()) {
        dialogo->setNameFilter(filtro);
        dialogo->setOption(QFileDialog::HideNameFilterDetails);
    }
    if (modo == QFileDialog::Directory) dialogo->setOption(QFileDialog::ShowDirsOnly);
    dialogo->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialogo, &QDialog::finished, dialogo,
                     [dialogo, pendientes, id, fin = std::move(fin)](int resultado) {
                         if (!pendientes->tomar(id)) return;  // answered "cancelled" when the application quit
                         const QStringList elegidos = dialogo->selectedFiles();
                         if (resultado == QDialog::Accepted && !elegidos.isEmpty()) {
                             fin(ruta_local(elegidos.first()));
                         } else {
                             fin(std::nullopt);
                         }
                     });
    dialogo->show();
}

// The local files of a clipboard: the file manager's own list when it is there, else text/uri-list.
std::vector<fs::path> rutas_portapapeles() {
    std::vector<fs::path> rutas;
    const QMimeData* datos = QGuiApplication::clipboard()->mimeData();
    if (datos == nullptr) return rutas;
    QList<QUrl> urls;
    if (datos->hasFormat(QString::fromLatin1(kFormatoGnome))) {
        // "copy" or "cut", then one address a line.
        const QList<QByteArray> lineas = datos->data(QString::fromLatin1(kFormatoGnome)).split('\n');
        for (qsizetype i = 1; i < lineas.size(); ++i) {
            const QByteArray linea = lineas[i].trimmed();
            if (!linea.isEmpty()) urls.append(QUrl::fromEncoded(linea));
        }
    } else if (datos->hasUrls()) {
        urls = datos->urls();
    }
    for (const QUrl& u : urls) {
        if (u.isLocalFile()) rutas.push_back(ruta_local(u.toLocalFile()));
    }
    return rutas;
}

}  // namespace

std::shared_ptr<PasosVentanaSubir> crear_pasos_subir(shell::Shell& shell, EstadoSubir* estado,
                                                     std::shared_ptr<AmbitoFicheros> ambito) {
    auto pasos = std::make_shared<PasosVentanaSubir>();
    const auto publicar = shell.publicador();
    const std::string etiqueta(kVentanaSubir);

    auto pendientes = std::make_shared<Pendientes>();
    if (auto* app = QCoreApplication::instance()) {
        QObject::connect(app, &QCoreApplication::aboutToQuit, &shell, [pendientes] { pendientes->abandonar_todos(); });
    }
    auto selector = [publicar, pendientes](QString titulo, QFileDialog::FileMode modo, AlElegir fin,
                                           QString filtro = QString()) {
        const auto id = pendientes->guardar([fin] { fin(std::nullopt); });
        if (id == 0) return;
        // With the event loop gone no dialog opens: the picker answers "cancelled" now rather than
        // keep its caller (and its place among the open pickers) until a quit that may never come.
        if (!publicar([pendientes, id, titulo, modo, fin, filtro] {
                abrir_selector(titulo, modo, pendientes, id, fin, filtro);
            })) {
            if (pendientes->tomar(id)) fin(std::nullopt);
        }
    };
    pasos->elegir_carpeta = [selector](std::string titulo, AlElegir fin) {
        selector(QString::fromStdString(titulo), QFileDialog::Directory, std::move(fin));
    };
    pasos->elegir_fichero = [selector](AlElegir fin) {
        selector(QString(), QFileDialog::ExistingFile, std::move(fin));
    };
    pasos->elegir_fichero_filtrado = [selector](std::string filtro, AlElegir fin) {
        selector(QString(), QFileDialog::ExistingFile, std::move(fin), QString::fromStdString(filtro));
    };
    pasos->crear_ventana = [publicar, &shell, etiqueta] {
        publicar([&shell, etiqueta] {
            // A second upload leaves the window where and as it is.
            if (shell.ventana(etiqueta)) return;
            const auto o = opciones_ventana_pequena(etiqueta, "subir.html", "Quendra Dazo - Subiendo carpeta", 360, 84);
            if (!shell.crear_ventana(o)) return;
            if (shell::VentanaWeb* v = shell.ventana(etiqueta)) v->setAttribute(Qt::WA_ShowWithoutActivating);
            colocar_abajo_derecha(shell, etiqueta, false);
            shell.mostrar(etiqueta);
        });
    };
    pasos->ajustar_ventana = [publicar, &shell, etiqueta](int ancho, int alto, bool enfocar) {
        publicar([&shell, etiqueta, ancho, alto, enfocar] {
            if (!shell.ventana(etiqueta)) return;
            shell.redimensionar(etiqueta, ancho, alto);
            colocar_abajo_derecha(shell, etiqueta, enfocar);
        });
    };
    pasos->cerrar_ventana = [publicar, &shell, etiqueta](std::chrono::milliseconds espera,
                                                         std::function<bool()> cerrar) {
        publicar([&shell, etiqueta, espera, cerrar = std::move(cerrar)] {
            QTimer::singleShot(espera, &shell, [&shell, etiqueta, cerrar] {
                if (cerrar()) shell.destruir(etiqueta);
            });
        });
    };
    pasos->leer_portapapeles = [publicar, pendientes] {
        auto promesa = std::make_shared<std::promise<std::vector<fs::path>>>();
        auto futuro = promesa->get_future();
        // Quitting answers an empty list, so that the waiting task ends.
        const auto id = pendientes->guardar([promesa] { promesa->set_value({}); });
        if (id != 0 && !publicar([promesa, pendientes, id] {
                if (pendientes->tomar(id)) promesa->set_value(rutas_portapapeles());
            })) {
            if (pendientes->tomar(id)) return std::vector<fs::path>{};
        }
        return futuro.get();
    };
    pasos->anadir_ambito = [ambito](const fs::path& ruta, bool recursivo) {
        if (ambito) ambito->anadir(ruta, recursivo);
    };

    if (estado != nullptr) {
        // Only a close someone asked for (the user's); the uploads' own close destroys the window.
        shell.escuchar_ventana(etiqueta, [estado](shell::EventoVentana& e) {
            if (e.tipo != shell::TipoEventoVentana::cierre_solicitado || e.impedir) return;
            cerrar_preguntas(*estado);
        });
        // A question asked while the window's page was still loading reached nobody, and the upload
        // waits for its answer: the page, once it listens, is asked again. Only our own page in the
        // progress window may ask.
        const std::string origen = std::string(kEsquemaLocal) + "://" + std::string(kHostLocal);
        shell.escuchar(kEventoPaginaLista, [&shell, estado, etiqueta, origen](const shell::EventoPagina& e) {
            if (e.ventana != etiqueta || e.origen != origen) return;
            const auto emitir = [&](const char* evento, const auto& registro) {
                std::string carga;
                escribir_json(carga, registro);
                shell.emitir(evento, std::move(carga), etiqueta);
            };
            // The same for the progress of each upload: a quick one may have ended before the page
            // listened. Then the one question the page is to show; the others wait their turn.
            for (const ProgresoMostrado& progreso : progreso_mostrado(*estado)) {
                if (progreso.elementos) emitir("progreso-elementos", *progreso.elementos);
                if (progreso.bytes) emitir("progreso-bytes", *progreso.bytes);
            }
            if (const auto pregunta = pregunta_mostrada(*estado)) emitir("conflicto-detectado", *pregunta);
        });
    }
    return pasos;
}

}  // namespace quendra
