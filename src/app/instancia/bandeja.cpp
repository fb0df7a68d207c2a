/*
 * Builds the tray icon and its context menu from the kItems table. Each action is named by its id
 * so accion can find it again. Every menu choice and every left click on the icon is sent to the
 * shell's windows or to the callbacks of EntornoBandeja. The menu is owned through menu_, and the
 * icon is a child of this object.
 */
#include "app/instancia/bandeja.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWebEnginePage>

namespace quendra {
namespace {

struct Item {
    const char* id;
    const char* texto;
    bool marcable;
};
// Menu rows in display order. A null id marks a separator, and only rows with `marcable` set get a
// checkbox, which starts at the state passed to the constructor.
constexpr Item kItems[] = {
    {"firma_auto", "Firma automática...", false},
    {"cambiar_servidor", "Cambiar servidor...", false},
    {"autoinicio", "Iniciar con Windows", true},
    {nullptr, nullptr, false},  // separator
    {"cerrar", "Cerrar Quendra Dazo", false},
};

}  // namespace

Bandeja::Bandeja(EntornoBandeja entorno, bool autoinicio_marcado)
    : entorno_(std::move(entorno)), menu_(std::make_unique<QMenu>()) {
    for (const Item& i : kItems) {
        if (!i.id) {
            menu_->addSeparator();
            continue;
        }
        QAction* a = menu_->addAction(QString::fromUtf8(i.texto));
        a->setObjectName(QString::fromLatin1(i.id));
        if (i.marcable) {
            a->setCheckable(true);
            a->setChecked(autoinicio_marcado);
        }
        // The handler keeps its own copy of the id and routes it to al_elegir_menu, where the id
        // alone picks the action.
        connect(a, &QAction::triggered, this, [this, id = std::string(i.id)] { al_elegir_menu(id); });
    }
    icono_ = new QSystemTrayIcon(QApplication::windowIcon(), this);
    icono_->setToolTip(QStringLiteral("Quendra Dazo"));
    icono_->setContextMenu(menu_.get());
    // Left button too opens the menu, and then counts as the click on the icon.
    connect(icono_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        // Only a plain click counts here; other activation reasons are left to the icon's own
        // context menu.
        if (r != QSystemTrayIcon::Trigger) return;
        al_pulsar_izquierdo();
        menu_->popup(QCursor::pos());
    });
    icono_->show();
}

Bandeja::~Bandeja() = default;

QMenu* Bandeja::menu() const { return menu_.get(); }

// Looks the action up by the object name the constructor set, among the menu's direct children. An
// unknown id gives null, so marcar_autoinicio then does nothing.
QAction* Bandeja::accion(std::string_view id) const {
    return menu_->findChild<QAction*>(QString::fromUtf8(id.data(), static_cast<qsizetype>(id.size())),
                                      Qt::FindDirectChildrenOnly);
}

void Bandeja::marcar_autoinicio(bool marcado) {
    if (QAction* a = accion("autoinicio")) a->setChecked(marcado);
}

void Bandeja::al_elegir_menu(std::string_view id) {
    shell::Shell& shell = *entorno_.shell;
    if (id == "cerrar") {
        // The question returns at once; nothing of closing waits for a thread of the shared pool.
        confirmar_cierre(entorno_.cierre);
    } else if (id == "cambiar_servidor") {
        // An open configuration window is reloaded and brought forward. Without one, it is created
        // through the callback, if there is one.
        if (shell::VentanaWeb* v = shell.ventana("configuracion")) {
            v->pagina()->runJavaScript(QStringLiteral("window.location.reload()"));
            shell.mostrar("configuracion");
            shell.enfocar("configuracion");
        } else if (entorno_.crear_configuracion) {
            entorno_.crear_configuracion();
        }
    } else if (id == "firma_auto") {
        // Without a main window this choice does nothing.
        if (!shell.ventana("main")) return;
        shell.mostrar("main");
        shell.enfocar("main");
        shell.emitir("firma-auto-abrir", "null", std::nullopt);
    } else if (id == "autoinicio") {
        // Toggles the current state. When the state can't be read (no callback, or it answers
        // nullopt), start-up with the system is switched on.
        const std::optional<bool> activo = entorno_.autoinicio_activo ? entorno_.autoinicio_activo() : std::nullopt;
        if (entorno_.aplicar_autoinicio) entorno_.aplicar_autoinicio(activo ? !*activo : true);
    }
}

void Bandeja::al_pulsar_izquierdo() {
    shell::Shell& shell = *entorno_.shell;
    // The main window toggles between hidden and shown. Without it, the configuration window is
    // shown, or created if missing.
    if (shell::VentanaWeb* principal = shell.ventana("main")) {
        if (principal->isVisible()) {
            shell.ocultar("main");
        } else {
            shell.mostrar("main");
            shell.enfocar("main");
        }
    } else if (shell.ventana("configuracion")) {
        shell.mostrar("configuracion");
        shell.enfocar("configuracion");
    } else if (entorno_.crear_configuracion) {
        entorno_.crear_configuracion();
    }
}

}  // namespace quendra
