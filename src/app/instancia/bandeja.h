#pragma once
// The tray icon and its menu ("Firma automática...", "Cambiar servidor...", "Iniciar con Windows",
// "Cerrar Quendra Dazo"), and what a left click on the icon does. Works with any StatusNotifier or
// XEmbed host; without a host the icon is simply not seen.

#include <QObject>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "acciones/aplicacion.h"
#include "app/instancia/cierre.h"
#include "shell/shell.h"

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace quendra {

struct EntornoBandeja {
    shell::Shell* shell = nullptr;
    Aplicacion* app = nullptr;
    PasosCierre cierre;
    // Creates the configuration window (its failures are its own).
    std::function<void()> crear_configuracion;
    // Whether starting with the session is on; none when it cannot be told.
    std::function<std::optional<bool>()> autoinicio_activo;
    // Switches it and sets the check mark (acciones/configuracion's aplicar_autoinicio).
    std::function<void(bool)> aplicar_autoinicio;
};

class Bandeja final : public QObject {
    Q_OBJECT
public:
    Bandeja(EntornoBandeja entorno, bool autoinicio_marcado);
    ~Bandeja() override;

    QSystemTrayIcon* icono() const { return icono_; }
    QMenu* menu() const;
    // The menu item with that id, or null.
    QAction* accion(std::string_view id) const;
    void marcar_autoinicio(bool marcado);

    // The handlers (public so that tests drive them as the tray does).
    void al_elegir_menu(std::string_view id);
    void al_pulsar_izquierdo();

private:
    EntornoBandeja entorno_;
    std::unique_ptr<QMenu> menu_;
    QSystemTrayIcon* icono_ = nullptr;
};

}  // namespace quendra
