#include "shell/shell.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QDrag>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QWebEngineProfile>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "shell/esquema.h"
#include "shell/esquema_ficheros.h"
#include "shell/geometria.h"
#include "shell/operaciones.h"
#include "shell/puente.h"
#include "shell/puente_js.h"
#include "util/arranque_log.h"

namespace quendra::shell {

// Where work for the main thread is posted. Shared with every reply and task that may outlive the
// shell, so that posting after the shell is gone is a plain "no".
struct Shell::Buzon {
    std::mutex mutex;
    Shell* shell = nullptr;
};

namespace {

// Every size the build embeds, so that the desktop picks the sharpest for each place.
QIcon icono_aplicacion(const Contexto& contexto) {
    QIcon icono;
    for (const IconoIncrustado& png : contexto.icono_ventana) {
        QPixmap imagen;
        if (imagen.loadFromData(png.png.data(), static_cast<uint>(png.png.size()), "PNG")) icono.addPixmap(imagen);
    }
    return icono;
}

// {"familia": ["operacion", ...]} for every family manifest of the build, refused operations
// included: the page interface offers them all and admission decides. Events have their own calls.
QString operaciones_de_pagina(const Contexto& contexto) {
    nlohmann::json familias = nlohmann::json::object();
    for (const Manifiesto& m : contexto.manifiestos) {
        if (m.nombre == kManifiestoAplicacion || m.nombre == "evento") continue;
        std::set<std::string> nombres;
        for (const auto& [id, permiso] : m.permisos) nombres.insert(permiso.permitidos.begin(), permiso.permitidos.end());
        if (!nombres.empty()) familias[m.nombre] = nombres;
    }
    return QString::fromStdString(familias.dump());
}

// How long the pages' closing waits for dialogs' loops to return: a moment, in steps.
constexpr int kIntentosCierrePaginas = 50;
constexpr std::chrono::milliseconds kPausaCierrePaginas{20};

// Every dialog that runs an event loop of its own is answered as its Cancel or Escape would, and a
// drag under way is cancelled, so their loops return.
void responder_dialogos_en_curso() {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return;
    QDrag::cancel();
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) d->done(QDialog::Rejected);
    }
}

QString leer_recurso(const QString& ruta) {
    QFile f(ruta);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll());
}

}  // namespace

Shell::Shell(OpcionesShell opciones, QObject* padre)
    : QObject(padre), opciones_(std::move(opciones)), buzon_(std::make_shared<Buzon>()) {
    buzon_->shell = this;
    if (opciones_.carpeta_motor_web.empty()) {
        perfil_ = new QWebEngineProfile(this);  // off the record
    } else {
        perfil_ = new QWebEngineProfile(QStringLiteral("quendra"), this);
        const QString carpeta = QString::fromStdString(opciones_.carpeta_motor_web.string());
        perfil_->setPersistentStoragePath(carpeta + QStringLiteral("/datos"));
        perfil_->setCachePath(carpeta + QStringLiteral("/cache"));
    }
    esquema_ = new ManejadorEsquemaLocal(opciones_.contexto->paginas, this);
    operaciones_ = new RegistroOperaciones(this);
    registrar_operaciones_shell(*operaciones_);
    // The build's icon is every window's default icon and the tray's image.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        if (const QIcon icono = icono_aplicacion(*opciones_.contexto); !icono.isNull()) {
            QGuiApplication::setWindowIcon(icono);
        }
    }
    perfil_->installUrlSchemeHandler(QByteArray(kEsquemaLocal.data(), static_cast<qsizetype>(kEsquemaLocal.size())),
                                     esquema_);
    esquema_ficheros_ = new ManejadorEsquemaFicheros(opciones_.contexto->permisos, this);
    esquema_ficheros_->fijar_ambito(opciones_.abrir_fichero);
    perfil_->installUrlSchemeHandler(kEsquemaFicheros, esquema_ficheros_);

    // The bridge script carries its own copy of the channel's client, scoped to it, so that pages
    // get no global besides `window.quendra`.
    const QString cliente = leer_recurso(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    script_puente_ = QString::fromUtf8(kScriptPuente);
    script_puente_.replace(QStringLiteral("/*@QWEBCHANNEL@*/"), cliente);
    script_puente_.replace(QStringLiteral("/*@OPERACIONES@*/{}"), operaciones_de_pagina(*opciones_.contexto));
    script_puente_.replace(QStringLiteral("/*@LIMITES@*/{}"), limites_para_pagina());
    // Frames other than the main one get no bridge; their transport object goes too (the engine
    // already drops what they send).
    script_subtramas_ = QStringLiteral(
        "(function(){if(window.top!==window){try{delete window.qt;}catch(e){}}})();");

    if (auto* app = QCoreApplication::instance()) {
        connect(app, &QCoreApplication::aboutToQuit, this, [this, b = buzon_] {
            // A page's dialog or menu still open answers now: closing does not wait for a person.
            // The pages close before the exit's bound starts, however the loop ended.
            (void)cerrar_paginas();
            {
                std::lock_guard l(b->mutex);
                b->shell = nullptr;
            }
            // Work posted for a loop that has ended never runs: drop it now, so that a task waiting
            // for it is released (its promise breaks) and stopping the runtime cannot hang on it.
            QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
        });
    }
}

Shell::~Shell() {
    {
        std::lock_guard l(buzon_->mutex);
        buzon_->shell = nullptr;
    }
    // Pages go before the profile they use.
    for (auto& v : vivas_) {
        if (v) delete v.data();
    }
}

void Shell::fijar_ambito_ficheros(
    std::function<std::expected<int, std::error_code>(const std::filesystem::path&)> abrir) {
    esquema_ficheros_->fijar_ambito(std::move(abrir));
}

void Shell::anunciar_cierre(bool definitivo) {
    const int nuevo = definitivo ? 2 : 1;
    int actual = cierre_->load();
    while (actual < nuevo && !cierre_->compare_exchange_weak(actual, nuevo)) {
    }
}

void Shell::retirar_cierre() {
    int provisional = 1;
    cierre_->compare_exchange_strong(provisional, 0);
}

std::function<bool()> Shell::consulta_cierre() const {
    return [c = cierre_] { return c->load() != 0; };
}

std::function<bool()> Shell::consulta_actualizacion() const {
    return [c = cierre_] { return c->load() == 1; };
}

void Shell::salir(int codigo) {
    if (cierre_->load() == 0) anunciar_cierre();
    // From the loop itself, not from inside the caller: a window's own going may be what asks.
    // Dropped unrun when the loop is ending already: its end closes the pages as well.
    QMetaObject::invokeMethod(this, [this, codigo] { terminar_bucle(codigo, kIntentosCierrePaginas); },
                              Qt::QueuedConnection);
}

void Shell::terminar_bucle(int codigo, int intentos) {
    // A dialog answered just now returns from its loop once this call has: then the pages go. One
    // that does not (a loop the shell cannot answer) keeps nothing: the loop's end ends every loop,
    // and the pages close as it ends.
    if (!cerrar_paginas() && intentos > 0) {
        QTimer::singleShot(kPausaCierrePaginas, this, [this, codigo, intentos] { terminar_bucle(codigo, intentos - 1); });
        return;
    }
    QCoreApplication::exit(codigo);
}

bool Shell::cerrar_paginas() {
    if (!std::exchange(paginas_cerradas_, true)) {
        // From here no window is created, not even by a listener of one that goes.
        Q_EMIT paginas_cerrandose();
        operaciones_->terminar();
    }
    if (QThread::currentThread()->loopLevel() > 1) {
        // A page's own dialog runs its loop inside that page's call, and deleting the page under it
        // would pull the call's ground away: the dialogs are answered, and the pages go later.
        responder_dialogos_en_curso();
        return false;
    }
    while (!vivas_.empty()) {
        auto vivas = std::exchange(vivas_, {});
        for (auto& v : vivas) {
            if (v) delete v.data();
        }
    }
    ventanas_.clear();
    // Its pages are gone: the engine shuts the profile down in order, its stores written.
    delete std::exchange(perfil_, nullptr);
    return true;
}

bool Shell::en_hilo_principal(std::function<void()> tarea) { return publicador()(std::move(tarea)); }

Shell::Publicador Shell::publicador() const {
    return [b = buzon_](std::function<void()> tarea) -> bool {
        std::lock_guard l(b->mutex);
        if (!b->shell) return false;
        return QMetaObject::invokeMethod(
            b->shell, [t = std::move(tarea)] { t(); }, Qt::QueuedConnection);
    };
}

// --- windows ----------------------------------------------------------------------------------------

std::expected<void, std::string> Shell::crear_ventana(const OpcionesVentana& opciones) {
    if (opciones.etiqueta.empty()) return std::unexpected("la ventana necesita una etiqueta");
    if (paginas_cerradas_) return std::unexpected("la aplicacion se esta cerrando");
    if (ventanas_.contains(opciones.etiqueta)) {
        return std::unexpected("ya existe una ventana con la etiqueta " + opciones.etiqueta);
    }
    if (!direccion_de_ventana(opciones.url).isValid()) {
        return std::unexpected("direccion de ventana no valida: " + opciones.url);
    }
    QPointer<VentanaWeb> v = new VentanaWeb(*this, perfil_, opciones);
    ventanas_.emplace(opciones.etiqueta, v);
    vivas_.erase(std::remove_if(vivas_.begin(), vivas_.end(), [](const auto& p) { return p.isNull(); }), vivas_.end());
    vivas_.emplace_back(v);
    EventoVentana creada{opciones.etiqueta, TipoEventoVentana::creada};
    notificar_ventana(creada);
    if (opciones.visible && v && ventana(opciones.etiqueta) == v) v->mostrar_al_crear(opciones.foco);
    return {};
}

VentanaWeb* Shell::ventana(std::string_view etiqueta) const {
    auto it = ventanas_.find(etiqueta);
    return it == ventanas_.end() ? nullptr : it->second.data();
}

std::vector<std::string> Shell::etiquetas() const {
    std::vector<std::string> r;
    for (const auto& [e, v] : ventanas_) {
        if (v) r.push_back(e);
    }
    return r;
}

bool Shell::mostrar(std::string_view etiqueta) {
    auto* v = ventana(etiqueta);
    if (!v) return false;
    v->show();
    return true;
}

bool Shell::ocultar(std::string_view etiqueta) {
    auto* v = ventana(etiqueta);
    if (!v) return false;
    v->hide();
    return true;
}

bool Shell::enfocar(std::string_view etiqueta) {
    auto* v = ventana(etiqueta);
    if (!v) return false;
    v->raise();
    v->activateWindow();
    return true;
}

bool Shell::maximizar(std::string_view etiqueta) {
    auto* v = ventana(etiqueta);
    if (!v) return false;
    if (v->isVisible()) {
        v->showMaximized();
    } else {
        v->setWindowState(v->windowState() | Qt::WindowMaximized);
    }
    return true;
}

bool Shell::mover(std::string_view etiqueta, int x, int y) {
    auto* v = ventana(etiqueta);
    if (!v) return false;
    v->move(a_logico(QPoint(x, y)));
    return true;
}

bool Shell::redimensionar(std::string_view etiqueta, int ancho, int alto) {
    auto* v = ventana(etiqueta);
    if (!v) return false;
    if (v->minimumSize() == v->maximumSize()) {
        v->setFixedSize(ancho, alto);  // a window that is not resizable keeps being so
    } else {
        v->resize(ancho, alto);
    }
    return true;
}

bool Shell::navegar(std::string_view etiqueta, std::string_view url) {
    auto* v = ventana(etiqueta);
    const QUrl direccion = direccion_de_ventana(url);
    if (!v || !direccion.isValid()) return false;
    v->pagina()->load(direccion);
    return true;
}

bool Shell::cerrar(std::string_view etiqueta) {
    auto* v = ventana(etiqueta);
    if (!v) return false;
    v->close();
    return true;
}

bool Shell::destruir(std::string_view etiqueta) {
    auto* v = ventana(etiqueta);
    if (!v) return false;
    v->destruir();
    return true;
}

std::optional<std::pair<int, int>> Shell::posicion_exterior(std::string_view etiqueta) const {
    auto* v = ventana(etiqueta);
    if (!v) return std::nullopt;
    QPoint p = a_fisico(v->frameGeometry().topLeft(), v->screen());
    return std::pair{p.x(), p.y()};
}

std::optional<std::pair<int, int>> Shell::tamano_interior(std::string_view etiqueta) const {
    auto* v = ventana(etiqueta);
    if (!v) return std::nullopt;
    QSize s = tamano_fisico(v->size(), v->screen());
    return std::pair{s.width(), s.height()};
}

std::optional<std::pair<int, int>> Shell::tamano_exterior(std::string_view etiqueta) const {
    auto* v = ventana(etiqueta);
    if (!v) return std::nullopt;
    QSize s = tamano_fisico(v->frameGeometry().size(), v->screen());
    return std::pair{s.width(), s.height()};
}

IdOyente Shell::escuchar_ventana(std::string etiqueta, std::function<void(EventoVentana&)> oyente) {
    IdOyente id = siguiente_oyente_++;
    oyentes_ventana_.emplace(id, std::pair{std::move(etiqueta), std::move(oyente)});
    return id;
}

void Shell::dejar_de_escuchar_ventana(IdOyente id) { oyentes_ventana_.erase(id); }

void Shell::notificar_ventana(EventoVentana& evento) {
    // A listener may add or remove listeners; work on a copy of the current ones.
    std::vector<std::function<void(EventoVentana&)>> a_llamar;
    for (const auto& [id, par] : oyentes_ventana_) {
        if (par.first.empty() || par.first == evento.etiqueta) a_llamar.push_back(par.second);
    }
    for (auto& f : a_llamar) f(evento);
}

void Shell::ventana_destruida(const std::string& etiqueta) {
    auto it = ventanas_.find(etiqueta);
    if (it == ventanas_.end()) return;
    ventanas_.erase(it);
    EventoVentana e{etiqueta, TipoEventoVentana::destruida};
    notificar_ventana(e);
}

// --- monitors ---------------------------------------------------------------------------------------

std::vector<Monitor> Shell::monitores() const {
    std::vector<Monitor> r;
    const QScreen* principal = QGuiApplication::primaryScreen();
    for (const QScreen* s : QGuiApplication::screens()) r.push_back(monitor_de(*s, s == principal));
    return r;
}

std::optional<Monitor> Shell::monitor_principal() const {
    const QScreen* s = QGuiApplication::primaryScreen();
    if (!s) return std::nullopt;
    return monitor_de(*s, true);
}

// --- commands and events ------------------------------------------------------------------------------

bool Shell::despachar(LlamadaComando llamada) {
    if (!opciones_.despachar) return false;
    return opciones_.despachar(std::move(llamada));
}

void Shell::emitir(std::string evento, std::string carga_json, std::optional<std::string> /*ventana*/) {
    en_hilo_principal([this, e = QString::fromStdString(evento), c = QString::fromStdString(carga_json)] {
        entregar_a_paginas(e, c);
    });
}

IdOyente Shell::escuchar(std::string evento, std::function<void(const EventoPagina&)> oyente) {
    IdOyente id = siguiente_oyente_++;
    oyentes_.emplace(id, std::pair{std::move(evento), std::move(oyente)});
    return id;
}

void Shell::dejar_de_escuchar(IdOyente id) { oyentes_.erase(id); }

void Shell::evento_de_pagina(const EventoPagina& evento) {
    std::vector<std::function<void(const EventoPagina&)>> a_llamar;
    for (const auto& [id, par] : oyentes_) {
        if (par.first == evento.evento) a_llamar.push_back(par.second);
    }
    for (auto& f : a_llamar) f(evento);
    entregar_a_paginas(QString::fromStdString(evento.evento), QString::fromStdString(evento.carga_json));
}

void Shell::entregar_a_paginas(const QString& evento, const QString& carga) {
    // Every window's page: its listeners hear all windows' events.
    std::vector<QPointer<VentanaWeb>> destinos;
    for (const auto& par : ventanas_) destinos.push_back(par.second);
    for (auto& v : destinos) {
        if (v) v->puente()->entregar(evento, carga);
    }
}

void Shell::mensaje_consola(std::string_view etiqueta, std::string_view texto) {
    if (opciones_.consola) opciones_.consola(etiqueta, texto);
}

void Shell::anotar(std::string_view texto) const {
    if (opciones_.anotar) {
        opciones_.anotar(texto);
    } else {
        escribir_log(texto);
    }
}

}  // namespace quendra::shell
