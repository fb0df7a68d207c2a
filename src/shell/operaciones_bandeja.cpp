// Tray icons a page makes. A click tells the page through the callback it gave; the menu shows on a
// right click, and on a left click too unless the page says otherwise.

#include <QApplication>
#include <QCursor>

#include "shell/recursos_pagina.h"

namespace quendra::shell {
namespace {

using nlohmann::json;
using Bandeja = std::shared_ptr<BandejaPagina>;

// A page's tray icons by the id it gave them.
struct EstadoBandejas {
    // Keyed by page and the id the page chose. The values are weak, so this map never keeps an
    // icon alive; ownership stays with the page's resources.
    std::map<std::pair<const QObject*, std::string>, std::weak_ptr<BandejaPagina>> por_id;
};

// Resolves the handle only among the calling page's resources, so a handle to another page's icon
// reads as unknown.
std::expected<Bandeja, std::string> bandeja_de(const ContextoOperacion& c, const json& a) {
    auto id = arg_recurso(a, "bandeja");
    if (!id) return std::unexpected(id.error());
    auto b = c.recursos().buscar<BandejaPagina>(c.pagina.data(), *id);
    if (!b) return std::unexpected(texto_recurso_desconocido(*id));
    return b;
}

// The page's image as an icon, or none for the application's own.
std::expected<std::shared_ptr<const IconoPagina>, std::string> icono(const ContextoOperacion& c, const json& a,
                                                                   std::string_view nombre) {
    auto it = a.find(nombre);
    // Absent and null both mean the application's icon; only a given value goes to
    // icono_de_argumento.
    if (it == a.end() || it->is_null()) return nullptr;
    return icono_de_argumento(c, a, nombre);
}

void mostrar_icono(BandejaPagina& b, std::shared_ptr<const IconoPagina> imagen) {
    // Stored first because the next line reads it, and the stored shared_ptr keeps the image alive
    // for as long as the icon shows it.
    b.imagen = std::move(imagen);
    const QIcon i = b.imagen ? b.imagen->icono : QApplication::windowIcon();
    // The Qt icon is made on the first call and only updated afterwards, so its tooltip, menu and
    // click connection survive an image change.
    if (b.icono) {
        b.icono->setIcon(i);
    } else {
        b.icono = std::make_unique<QSystemTrayIcon>(i);
    }
}

// A tray icon's id, the page's own name for it.
constexpr std::size_t kMaxIdBandeja = 256;

// What a tray icon costs its page besides its image: the icon, its texts.
constexpr std::size_t kCosteBandeja = std::size_t{16} << 10;
// 16 << 10 is 16384 bytes. For example, an id of 4 bytes, a title of 10, no folder and a tooltip
// of 6 cost 16384 + coste_texto(20).
std::size_t coste(const BandejaPagina& b, std::size_t tooltip) {
    return kCosteBandeja + coste_texto(b.id.size() + b.titulo.size() + b.carpeta_temporal.size() + tooltip);
}

// Absent or null means no menu. A handle to a node that is not a menu is refused with the same
// message as an unknown one.
std::expected<std::shared_ptr<NodoMenu>, std::string> menu(const ContextoOperacion& c, const json& a) {
    auto it = a.find("menu");
    if (it == a.end() || it->is_null()) return nullptr;
    auto id = arg_recurso(a, "menu");
    if (!id) return std::unexpected(id.error());
    auto n = c.recursos().buscar<NodoMenu>(c.pagina.data(), *id);
    if (!n || !n->es_menu()) return std::unexpected(texto_recurso_desconocido(*id));
    return n;
}

// The event type sent to the page; any other reason, such as Qt's Unknown, gives "desconocido".
const char* tipo_clic(QSystemTrayIcon::ActivationReason r) {
    switch (r) {
        case QSystemTrayIcon::Trigger:
            return "clic";
        case QSystemTrayIcon::DoubleClick:
            return "doble_clic";
        case QSystemTrayIcon::MiddleClick:
            return "clic_medio";
        case QSystemTrayIcon::Context:
            return "clic_derecho";
        default:
            return "desconocido";
    }
}

template <class Poner>
void poner(RegistroOperaciones& r, const char* clave, Poner poner_valor) {
    // The setter answers an empty text on success or an error message; success returns null to the
    // page.
    r.registrar_inmediata(clave, [poner_valor](const ContextoOperacion& c, const json& a) -> ResultadoOperacion {
        auto b = bandeja_de(c, a);
        if (!b) return std::unexpected(b.error());
        if (std::string error = poner_valor(c, **b, a); !error.empty()) return std::unexpected(error);
        return nullptr;
    });
}

// destino is written only when the argument reads as a bool, so a bad value leaves the field as it
// was.
std::string poner_bool(const json& a, const char* nombre, bool& destino) {
    auto v = arg_bool(a, nombre);
    if (!v) return v.error();
    destino = *v;
    return {};
}

// A text, or null for none.
std::string poner_texto(const json& a, const char* nombre, std::string& destino) {
    auto it = a.find(nombre);
    // The key must be present: leaving it out is an error, while null clears the text.
    if (it == a.end() || !(it->is_string() || it->is_null())) return std::string(nombre) + " debe ser un texto o null";
    destino = it->is_null() ? std::string() : it->get<std::string>();
    return {};
}

// Sets a text the icon only keeps, charged as it changes.
void poner_guardado(RegistroOperaciones& r, const char* clave, const char* nombre, std::string BandejaPagina::*campo) {
    poner(r, clave, [nombre, campo](const ContextoOperacion&, BandejaPagina& b, const json& a) -> std::string {
        std::string texto;
        if (std::string e = poner_texto(a, nombre, texto); !e.empty()) return e;
        // The new text is swapped in before pricing because coste reads the icon's fields. On a
        // refused adjustment the second swap restores the old text, so a failed call changes
        // nothing.
        std::swap(b.*campo, texto);
        // The current tooltip is priced at its UTF-8 size. b.icono exists here because
        // bandeja:nueva creates it before the icon becomes a page resource.
        if (!b.cargo.ajustar(coste(b, static_cast<std::size_t>(b.icono->toolTip().toUtf8().size())))) {
            std::swap(b.*campo, texto);
            return texto_sin_sitio();
        }
        return {};
    });
}

}  // namespace

void registrar_bandeja(RegistroOperaciones& registro) {
    auto estado = std::make_shared<EstadoBandejas>();
    registro.al_terminar_pagina([estado](const QObject* pagina) {
        // Every id entry of the ending page is dropped, live or not.
        std::erase_if(estado->por_id, [pagina](const auto& e) { return e.first.first == pagina; });
    });

    registro.registrar_inmediata(
        "bandeja:nueva", [estado](const ContextoOperacion& c, const json& a) -> ResultadoOperacion {
            // Ids of icons gone (released as handles) are forgotten here, so the list only ever
            // holds the page's few live ones.
            std::erase_if(estado->por_id, [](const auto& e) { return e.second.expired(); });
            // The cap counts the page's tray resources, not the id map, so icons without an id
            // count too.
            if (c.recursos().cuantos_de<BandejaPagina>(c.pagina.data()) >= kMaxBandejasPagina) {
                return std::unexpected("la pagina ya tiene " + std::to_string(kMaxBandejasPagina) +
                                       " iconos de bandeja: quite alguno antes de poner otro");
            }
            // Every argument is read and checked before the icon is made.
            auto b = std::make_shared<BandejaPagina>();
            // The id is optional. An empty id is never recorded, so bandeja:buscar and
            // bandeja:quitar cannot reach that icon.
            auto id = arg_texto_o(a, "id", "");
            if (!id) return std::unexpected(id.error());
            if (id->size() > kMaxIdBandeja) {
                return std::unexpected("el id de un icono de bandeja pasa de " + std::to_string(kMaxIdBandeja) +
                                       " bytes");
            }
            b->id = std::move(*id);
            // Only non-empty ids must be unique per page, and only against icons still alive.
            if (!b->id.empty()) {
                auto it = estado->por_id.find({c.pagina.data(), b->id});
                if (it != estado->por_id.end() && !it->second.expired()) {
                    return std::unexpected("ya hay un icono de bandeja con el id " + b->id);
                }
            }
            auto imagen = icono(c, a, "icono");
            if (!imagen) return std::unexpected(imagen.error());
            auto m = menu(c, a);
            if (!m) return std::unexpected(m.error());
            auto clic_izquierdo = arg_bool_o(a, "menu_con_clic_izquierdo", true);
            if (!clic_izquierdo) return std::unexpected(clic_izquierdo.error());
            b->menu_con_clic_izquierdo = *clic_izquierdo;
            auto titulo = arg_texto_o(a, "titulo", "");
            if (!titulo) return std::unexpected(titulo.error());
            b->titulo = std::move(*titulo);
            auto tooltip_dado = arg_texto_o(a, "tooltip", "");
            if (!tooltip_dado) return std::unexpected(tooltip_dado.error());
            // The pricing below uses this shown text, not the text as given.
            const std::string tooltip = texto_mostrado(*tooltip_dado);
            auto canal_dado = arg_canal(a, "accion");
            if (!canal_dado) return std::unexpected(canal_dado.error());
            // With no channel, a left click can still open the menu, but nothing is sent to the
            // page.
            const std::string canal = canal_dado->value_or(std::string());
            auto visible = arg_bool_o(a, "visible", true);
            if (!visible) return std::unexpected(visible.error());
            // The charge covers this icon's texts and shown tooltip; a refused charge returns
            // before any Qt object is made.
            auto cargo = c.recursos().cargar(c.pagina.data(), coste(*b, tooltip.size()));
            if (!cargo) return std::unexpected(cargo.error());
            b->cargo = std::move(*cargo);
            mostrar_icono(*b, *imagen);
            b->icono->setObjectName(QString::fromStdString(b->id));
            if (!tooltip.empty()) b->icono->setToolTip(QString::fromStdString(tooltip));
            b->menu = *m;
            // b->menu holds the menu node, which keeps alive the QMenu whose raw pointer the icon
            // is given.
            if (b->menu) b->icono->setContextMenu(b->menu->menu.get());

            // The handler holds only a weak reference because the icon owns the connection, and a
            // strong one would keep the tray state alive through its own icon. Passing the icon as
            // context ends the connection when the icon is destroyed.
            std::weak_ptr<BandejaPagina> debil = b;
            QObject::connect(
                b->icono.get(), &QSystemTrayIcon::activated, b->icono.get(),
                [debil, canal, avisar = c.avisar](QSystemTrayIcon::ActivationReason razon) {
                    auto bandeja = debil.lock();
                    if (!bandeja) return;
                    // The flag and the menu are read at click time, so later changes to either
                    // apply to the next click.
                    if (razon == QSystemTrayIcon::Trigger && bandeja->menu_con_clic_izquierdo && bandeja->menu) {
                        bandeja->menu->menu->popup(QCursor::pos());
                    }
                    if (!canal.empty() && avisar) {
                        avisar(canal,
                               json{{"tipo", tipo_clic(razon)}, {"id", bandeja->id}, {"recurso", bandeja->recurso}});
                    }
                });
            if (*visible) b->icono->show();
            b->recurso = c.recursos().anadir(c.pagina.data(), b);
            // The id entry is recorded only once the icon is a page resource, so por_id never
            // names an icon the page cannot reach.
            if (!b->id.empty()) estado->por_id[{c.pagina.data(), b->id}] = b;
            return b->recurso;
        });
    registro.registrar_inmediata("bandeja:buscar",
                                 [estado](const ContextoOperacion& c, const json& a) -> ResultadoOperacion {
                                     auto id = arg_texto(a, "id");
                                     if (!id) return std::unexpected(id.error());
                                     auto it = estado->por_id.find({c.pagina.data(), *id});
                                     // An id whose icon is gone answers null, just like an unknown
                                     // id.
                                     auto b = it == estado->por_id.end() ? nullptr : it->second.lock();
                                     return b ? json(b->recurso) : json(nullptr);
                                 });
    registro.registrar_inmediata("bandeja:quitar",
                                 [estado](const ContextoOperacion& c, const json& a) -> ResultadoOperacion {
                                     auto id = arg_texto(a, "id");
                                     if (!id) return std::unexpected(id.error());
                                     auto it = estado->por_id.find({c.pagina.data(), *id});
                                     auto b = it == estado->por_id.end() ? nullptr : it->second.lock();
                                     // An unknown or gone id answers false rather than an error.
                                     if (!b) return false;
                                     // The entry is erased before the handle is released, so
                                     // por_id keeps nothing that points at the released icon.
                                     estado->por_id.erase(it);
                                     c.recursos().liberar(c.pagina.data(), b->recurso);
                                     return true;
                                 });

    // Marking an icon as a template means something to another desktop only; the image is set.
    for (const char* clave : {"bandeja:poner_icono", "bandeja:poner_icono_plantilla"}) {
        // Both keys set the image the same way; null returns to the application's icon.
        poner(registro, clave, [](const ContextoOperacion& c, BandejaPagina& b, const json& a) -> std::string {
            auto i = icono(c, a, "icono");
            if (!i) return i.error();
            mostrar_icono(b, *i);
            return {};
        });
    }
    poner(registro, "bandeja:poner_plantilla",
          [](const ContextoOperacion&, BandejaPagina&, const json& a) -> std::string {
              // The argument is still checked so a bad value errors, but the value read is
              // dropped.
              bool plantilla = false;
              return poner_bool(a, "plantilla", plantilla);
          });
    poner(registro, "bandeja:poner_menu",
          [](const ContextoOperacion& c, BandejaPagina& b, const json& a) -> std::string {
              auto m = menu(c, a);
              if (!m) return m.error();
              b.menu = *m;
              // null clears the menu; otherwise the stored node keeps the QMenu alive while the
              // icon points at it.
              b.icono->setContextMenu(b.menu ? b.menu->menu.get() : nullptr);
              return {};
          });
    poner(registro, "bandeja:poner_tooltip",
          [](const ContextoOperacion&, BandejaPagina& b, const json& a) -> std::string {
              std::string tooltip;
              if (std::string e = poner_texto(a, "tooltip", tooltip); !e.empty()) return e;
              tooltip = texto_mostrado(tooltip);
              // Priced with the new tooltip's size before it is shown, so a refused adjustment
              // leaves the old tooltip in place.
              if (!b.cargo.ajustar(coste(b, tooltip.size()))) return texto_sin_sitio();
              b.icono->setToolTip(QString::fromStdString(tooltip));
              return {};
          });
    // Texts kept only for desktops that show them.
    poner_guardado(registro, "bandeja:poner_titulo", "titulo", &BandejaPagina::titulo);
    poner_guardado(registro, "bandeja:poner_carpeta_temporal", "ruta", &BandejaPagina::carpeta_temporal);
    poner(registro, "bandeja:poner_visible",
          [](const ContextoOperacion&, BandejaPagina& b, const json& a) -> std::string {
              auto v = arg_bool(a, "visible");
              if (!v) return v.error();
              // Hiding does not release anything: the icon stays a page resource and keeps its
              // charge.
              b.icono->setVisible(*v);
              return {};
          });
    poner(registro, "bandeja:poner_menu_clic_izquierdo",
          [](const ContextoOperacion&, BandejaPagina& b, const json& a) -> std::string {
              // The click handler reads this flag on each left click, so the change applies from
              // the next one.
              return poner_bool(a, "valor", b.menu_con_clic_izquierdo);
          });
}

}  // namespace quendra::shell
