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

// An image made into an icon for menus and tray icons: a copy no larger than kLadoIcono a side
// (what those show is far smaller), made once per image and shared by everything that shows it.
// It keeps its own charge, so an icon still shown after its image was released stays counted.
inline constexpr int kLadoIcono = 256;
struct IconoPagina {
    QIcon icono;
    Cargo cargo;
};

struct ImagenPagina {
    QImage imagen;  // RGBA, 8 bits a channel
    Cargo cargo;    // its pixels
    std::shared_ptr<const IconoPagina> icono;  // made the first time it is shown as one
};

// A menu, a submenu or an item. A menu owns its QMenu and keeps its items alive; the page's
// handle of a node is only one more owner. Menus form trees (see arbol_menus.h): a menu is in at
// most one other menu, never in one of its own submenus, and hangs at most kProfundidadMenu levels
// deep. Items may be in several menus.
struct NodoMenu {
    NodoMenu() = default;
    NodoMenu(const NodoMenu&) = delete;
    NodoMenu& operator=(const NodoMenu&) = delete;
    ~NodoMenu();

    std::string tipo;  // "menu", "submenu", "normal", "marca", "icono", "separador", "predefinido"
    std::string id;    // the page's own name for it
    IdRecurso recurso = 0;
    std::unique_ptr<QMenu> menu;      // menus and submenus
    std::unique_ptr<QAction> accion;  // every other kind
    std::vector<std::shared_ptr<NodoMenu>> elementos;
    NodoMenu* padre = nullptr;  // the menu that holds this menu, if one does (items: none kept)
    int niveles = 0;            // levels of menus from here down: 0 for an item, 1 for a menu of items
    std::shared_ptr<const IconoPagina> icono;
    Cargo cargo;

    QAction* accion_qt() const { return menu ? menu->menuAction() : accion.get(); }
    bool es_menu() const { return menu != nullptr; }
};

// A tray icon of a page. It always shows a real image: the application's own until the page gives one.
struct BandejaPagina {
    std::string id;
    IdRecurso recurso = 0;
    std::shared_ptr<NodoMenu> menu;
    std::shared_ptr<const IconoPagina> imagen;  // the page's, while it shows one
    std::unique_ptr<QSystemTrayIcon> icono;     // after its menu, so that it goes first
    std::string titulo;                         // shown beside the icon only by desktops that do; kept for them
    std::string carpeta_temporal;               // nothing is written: the image reaches the tray host in memory
    bool menu_con_clic_izquierdo = true;
    Cargo cargo;
};

// The icon an argument names: an image handle of the page, made into its icon (charged to the page
// the first time). An error otherwise.
std::expected<std::shared_ptr<const IconoPagina>, std::string> icono_de_argumento(const ContextoOperacion& c,
                                                                                const nlohmann::json& a,
                                                                                std::string_view nombre);

// What a handle's texts are charged: each is held a few times over (ours, Qt's, as UTF-16).
inline std::size_t coste_texto(std::size_t bytes) { return 6 * bytes; }
inline std::string texto_sin_sitio() {
    return "la pagina no tiene sitio para un texto tan largo: libere imagenes, menus o iconos que ya no use";
}

// The handle id of a menu node, given to the page again if it released it.
IdRecurso recurso_de_nodo(const ContextoOperacion& c, const std::shared_ptr<NodoMenu>& nodo);

}  // namespace quendra::shell
