/*
 * Builds each application window: a top-level widget holding one web view, whose page carries the
 * bridge object over a web channel plus two scripts injected at document creation. Moves, resizes,
 * activation changes and close requests are reported to the shell as window events. A close asks
 * the shell's listeners first, and any of them may keep the window; otherwise destruir tells the
 * shell and defers the deletion. direccion_de_ventana resolves the addresses windows load:
 * absolute ones pass through, and anything else becomes a path under the local pages' scheme and
 * host.
 */
#include "shell/ventana.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

#include "contexto/paginas.h"
#include "shell/geometria.h"
#include "shell/puente.h"
#include "shell/shell.h"

namespace quendra::shell {
namespace {

QWebEngineScript script(const QString& nombre, const QString& codigo, bool subtramas) {
    QWebEngineScript s;
    s.setName(nombre);
    s.setSourceCode(codigo);
    s.setInjectionPoint(QWebEngineScript::DocumentCreation);
    s.setWorldId(QWebEngineScript::MainWorld);
    s.setRunsOnSubFrames(subtramas);
    return s;
}

}  // namespace

QUrl direccion_de_ventana(std::string_view url) {
    const QString texto = QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size()));
    QUrl absoluta(texto, QUrl::StrictMode);
    if (absoluta.isValid() && !absoluta.scheme().isEmpty() && !texto.startsWith(QLatin1Char('/'))) {
        // A bare "pagina.html" has no scheme; "http://..." and "quendra-app://..." do.
        if (texto.contains(QStringLiteral("://")) || absoluta.scheme() == QLatin1String("about")) return absoluta;
    }
    QUrl local;
    local.setScheme(QString::fromUtf8(kEsquemaLocal.data(), static_cast<qsizetype>(kEsquemaLocal.size())));
    local.setHost(QString::fromUtf8(kHostLocal.data(), static_cast<qsizetype>(kHostLocal.size())));
    QString relativa = texto;
    while (relativa.startsWith(QLatin1Char('/'))) relativa.remove(0, 1);
    QUrl referencia(relativa, QUrl::TolerantMode);
    // A reference that still has a scheme or a host gives an invalid URL, so it is not served
    // under the local scheme.
    if (!referencia.isValid() || !referencia.scheme().isEmpty() || !referencia.host().isEmpty()) return {};
    local.setPath(QLatin1Char('/') + referencia.path(QUrl::FullyEncoded), QUrl::StrictMode);
    if (referencia.hasQuery()) local.setQuery(referencia.query(QUrl::FullyEncoded), QUrl::StrictMode);
    if (referencia.hasFragment()) local.setFragment(referencia.fragment(QUrl::FullyEncoded), QUrl::StrictMode);
    return local.isValid() ? local : QUrl();
}

PaginaWeb::PaginaWeb(QWebEngineProfile* perfil, Shell& shell, std::string etiqueta, QObject* padre)
    : QWebEnginePage(perfil, padre), shell_(shell), etiqueta_(std::move(etiqueta)) {}

void PaginaWeb::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& mensaje, int linea,
                                         const QString& origen) {
    shell_.mensaje_consola(etiqueta_,
                           (origen + QLatin1Char(':') + QString::number(linea) + QStringLiteral(": ") + mensaje)
                               .toStdString());
}

VentanaWeb::VentanaWeb(Shell& shell, QWebEngineProfile* perfil, const OpcionesVentana& o)
    : QWidget(nullptr), shell_(shell), etiqueta_(o.etiqueta) {
    Qt::WindowFlags banderas = Qt::Window;
    if (o.sin_barra_tareas) banderas |= Qt::Tool;
    if (!o.decoraciones) banderas |= Qt::FramelessWindowHint;
    if (o.siempre_encima) banderas |= Qt::WindowStaysOnTopHint;
    setWindowFlags(banderas);
    setWindowTitle(QString::fromStdString(o.titulo));
    setObjectName(QString::fromStdString(o.etiqueta));

    // Ownership chain: the page is a child of the window, and the bridge and the channel are
    // children of the page. They go with it.
    pagina_ = new PaginaWeb(perfil, shell, o.etiqueta, this);
    puente_ = new PuentePagina(shell, *pagina_, o.etiqueta, pagina_);
    auto* canal = new QWebChannel(pagina_);
    // The bridge is registered in the main world, the same world both injected scripts run in.
    canal->registerObject(QStringLiteral("quendra"), puente_);
    pagina_->setWebChannel(canal, QWebEngineScript::MainWorld);
    // The bridge script runs in the top frame only, while the subframes script also runs in every
    // subframe.
    pagina_->scripts().insert(script(QStringLiteral("quendra-puente"), shell.script_puente(), false));
    pagina_->scripts().insert(script(QStringLiteral("quendra-subtramas"), shell.script_subtramas(), true));

    vista_ = new QWebEngineView(this);
    vista_->setPage(pagina_);
    auto* disposicion = new QVBoxLayout(this);
    disposicion->setContentsMargins(0, 0, 0, 0);
    disposicion->addWidget(vista_);

    if (o.redimensionable) {
        resize(o.ancho, o.alto);
    } else {
        setFixedSize(o.ancho, o.alto);
    }
    if (o.posicion) {
        // The given position is in physical pixels and is converted to logical ones with a_logico
        // before the move.
        move(a_logico(QPoint(o.posicion->first, o.posicion->second)));
    } else if (o.centrada) {
        // With no primary screen the window is left at its default place.
        if (const QScreen* s = QGuiApplication::primaryScreen()) {
            QRect marco(QPoint(0, 0), size());
            marco.moveCenter(s->availableGeometry().center());
            move(marco.topLeft());
        }
    }
    pagina_->load(direccion_de_ventana(o.url));

    // Only the state is set here; the window is not shown by the constructor.
    if (o.maximizada) setWindowState(windowState() | Qt::WindowMaximized);
}

void VentanaWeb::mostrar_al_crear(bool foco) {
    // Keeps a window shown without focus from taking activation from the current one.
    if (!foco) setAttribute(Qt::WA_ShowWithoutActivating);
    show();
    if (foco) {
        raise();
        activateWindow();
    }
}

VentanaWeb::~VentanaWeb() {
    // Deleted without a close (the shell going away): the shell still learns that it is gone.
    if (!destruyendo_) {
        destruyendo_ = true;
        shell_.ventana_destruida(etiqueta_);
    }
}

void VentanaWeb::destruir() {
    // Set before hiding, so that a close event that may follow is accepted without asking the
    // listeners, and the destructor does not tell the shell again.
    destruyendo_ = true;
    hide();
    shell_.ventana_destruida(etiqueta_);
    deleteLater();
}

void VentanaWeb::closeEvent(QCloseEvent* evento) {
    if (destruyendo_) {
        evento->accept();
        return;
    }
    EventoVentana e{etiqueta_, TipoEventoVentana::cierre_solicitado};
    shell_.notificar_ventana(e);
    // A listener that set impedir keeps the window open and visible.
    if (e.impedir) {
        evento->ignore();
        return;
    }
    evento->accept();
    destruir();
}

void VentanaWeb::moveEvent(QMoveEvent* evento) {
    QWidget::moveEvent(evento);
    EventoVentana e{etiqueta_, TipoEventoVentana::movida};
    shell_.notificar_ventana(e);
}

void VentanaWeb::resizeEvent(QResizeEvent* evento) {
    QWidget::resizeEvent(evento);
    EventoVentana e{etiqueta_, TipoEventoVentana::redimensionada};
    shell_.notificar_ventana(e);
}

void VentanaWeb::changeEvent(QEvent* evento) {
    // The base handler runs first, so isActiveWindow already reflects the new activation state.
    QWidget::changeEvent(evento);
    if (evento->type() == QEvent::ActivationChange) {
        EventoVentana e{etiqueta_, isActiveWindow() ? TipoEventoVentana::enfocada : TipoEventoVentana::desenfocada};
        shell_.notificar_ventana(e);
    }
}

}  // namespace quendra::shell
