#pragma once
// What the handles of images, menus and tray icons hold, shared by the families that use each
// other's handles (a menu item's icon is an image; a tray icon shows an image and a menu).

#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>
#include <memory>
#include <string>
#include <vector>

#include "shell/operaciones.h"

namespace quendra::shell {

struct ImagenPagina {
    QImage imagen;  // RGBA, 8 bits a channel
};

// A menu, a submenu or an item. A menu owns its QMenu and keeps its items alive; the page's
// handle of a node is only one more owner.
struct NodoMenu {
    std::string tipo;  // "menu", "submenu", "normal", "marca", "icono", "separador", "predefinido"
    std::string id;    // the page's own name for it
    IdRecurso recurso = 0;
    std::unique_ptr<QMenu> menu;      // menus and submenus
    std::unique_ptr<QAction> accion;  // every other kind
    std::vector<std::shared_ptr<NodoMenu>> elementos;

    QAction* accion_qt() const { return menu ? menu->menuAction() : accion.get(); }
    bool es_menu() const { return menu != nullptr; }
};

// A tray icon of a page. It always shows a real image: the application's own until the page gives one.
struct BandejaPagina {
    std::string id;
    IdRecurso recurso = 0;
    std::shared_ptr<NodoMenu> menu;
    std::unique_ptr<QSystemTrayIcon> icono;  // after its menu, so that it goes first
    std::string titulo;                      // shown beside the icon only by desktops that do; kept for them
    std::string carpeta_temporal;            // nothing is written: the image reaches the tray host in memory
    bool menu_con_clic_izquierdo = true;
};

// The icon an argument names: an image handle of the page. Null icon with an error otherwise.
std::expected<QIcon, std::string> icono_de_argumento(const ContextoOperacion& c, const nlohmann::json& a,
                                                     std::string_view nombre);

// The handle id of a menu node, given to the page again if it released it.
IdRecurso recurso_de_nodo(const ContextoOperacion& c, const std::shared_ptr<NodoMenu>& nodo);

}  // namespace quendra::shell
