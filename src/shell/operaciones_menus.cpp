// Menus a page builds: context menus it shows in its window, a window's menu bar, and the menus its
// tray icons open. Choosing an item tells the page through the callback it gave for the item.

#include <QApplication>
#include <QKeySequence>
#include <QLayout>
#include <QMenuBar>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <array>
#include <cmath>

#include "shell/arbol_menus.h"
#include "shell/geometria.h"
#include "shell/recursos_pagina.h"
#include "shell/shell.h"
#include "shell/ventana.h"

namespace quendra::shell {
namespace {

using nlohmann::json;
using Nodo = std::shared_ptr<NodoMenu>;

// Items that do what the engine's own edit actions do, on the page that made them.
const std::pair<const char*, QWebEnginePage::WebAction> kPredefinidos[] = {
    {"deshacer", QWebEnginePage::Undo}, {"rehacer", QWebEnginePage::Redo},
    {"cortar", QWebEnginePage::Cut},    {"copiar", QWebEnginePage::Copy},
    {"pegar", QWebEnginePage::Paste},   {"seleccionar_todo", QWebEnginePage::SelectAll},
};
// Parallel to kPredefinidos index for index: the item found at index i there takes
// kTextosPredefinidos[i] when the page gives no text, and kAtajosPredefinidos[i] as its shortcut.
// A new predefined item needs an entry at the same place in all three arrays.
const char* const kTextosPredefinidos[] = {"Deshacer", "Rehacer", "Cortar", "Copiar", "Pegar", "Seleccionar todo"};
const QKeySequence::StandardKey kAtajosPredefinidos[] = {QKeySequence::Undo,  QKeySequence::Redo,
                                                         QKeySequence::Cut,   QKeySequence::Copy,
                                                         QKeySequence::Paste, QKeySequence::SelectAll};

// Menu bars pages put into windows, by window label, with the page that put each.
struct EstadoMenus {
    // The QPointer empties when the bar goes with its window, and poner_barra then makes a new
    // one. The second member is the page that last put the bar; al_terminar_pagina compares it to
    // find that page's bars.
    std::map<std::string, std::pair<QPointer<QMenuBar>, const QObject*>> barras;
    // Keyed by the same window label as barras and erased with it. The bar only holds the child
    // QActions it was given, so this keeps their node alive.
    std::map<std::string, Nodo> menus_de_barra;  // kept alive while shown
    // Each page's last context menu, kept until its next one or until the page goes: released as it
    // closes, it would go while still delivering the chosen item.
    std::map<const QObject*, Nodo> contextuales;
};

// Looks the handle up only among the calling page's resources. A handle that finds no NodoMenu
// there is answered with the unknown-resource text.
std::expected<Nodo, std::string> nodo_de(const ContextoOperacion& c, const json& a, std::string_view nombre) {
    auto id = arg_recurso(a, nombre);
    if (!id) return std::unexpected(id.error());
    auto n = c.recursos().buscar<NodoMenu>(c.pagina.data(), *id);
    if (!n) return std::unexpected(texto_recurso_desconocido(*id));
    return n;
}

// arg_recurso is read again only after nodo_de succeeded, so it holds a value there. An item
// handle passed where a menu is needed is refused by its number.
std::expected<Nodo, std::string> menu_de(const ContextoOperacion& c, const json& a, std::string_view nombre) {
    auto n = nodo_de(c, a, nombre);
    if (n && !(*n)->es_menu())
        return std::unexpected("el recurso " + std::to_string(*arg_recurso(a, nombre)) + " no es un menu");
    return n;
}

// A handle's node, for the checks of what a call names.
BuscadorNodo buscador(const ContextoOperacion& c) {
    // Wraps any handle value v as {"elemento": v}, so handles named inside a list get the same
    // reading and errors as a top-level one.
    return [&c](const json& v) { return nodo_de(c, json{{"elemento", v}}, "elemento"); };
}

// The nodes one call makes: they get their handles only once the whole call has succeeded, so a
// call that fails halfway leaves nothing behind.
struct Construccion {
    // Held by reference, so a Construccion must not outlive the call's context.
    const ContextoOperacion& c;
    // In the order crear_nodo finishes them: a menu's children come before the menu, since it
    // pushes itself only after making them.
    std::vector<Nodo> hechos;

    // Called only once the whole call has succeeded (crear_arbol and the insertions). Until then
    // the nodes have no handle and are held only here and in their parents.
    void registrar() {
        for (const Nodo& n : hechos) n->recurso = c.recursos().anadir(c.pagina.data(), n);
    }
};

// Declared ahead because crear_nodo and elemento call each other for nested submenus.
std::expected<Nodo, std::string> crear_nodo(Construccion& k, const json& o);

// An item given by its handle, or described to be made now.
std::expected<Nodo, std::string> elemento(Construccion& k, const json& v) {
    // An object is made through the same Construccion, so it gets its handle at the end with the
    // rest. Any other value is taken as an existing handle.
    if (v.is_object()) return crear_nodo(k, v);
    return nodo_de(k.c, json{{"elemento", v}}, "elemento");
}

// Stops at the first element that fails. Nodes made before it stay only in k.hechos and never get
// a handle.
std::expected<std::vector<Nodo>, std::string> elementos(Construccion& k, const json& a) {
    auto it = a.find("elementos");
    if (it == a.end() || !it->is_array()) {
        return std::unexpected(std::string("argumento elementos ausente o no valido: se espera una lista"));
    }
    std::vector<Nodo> r;
    r.reserve(it->size());
    for (const json& v : *it) {
        auto n = elemento(k, v);
        if (!n) return std::unexpected(n.error());
        r.push_back(std::move(*n));
    }
    return r;
}

// The elements of an insertion, checked before any is made.
std::expected<std::vector<Nodo>, std::string> elementos_para(Construccion& k, const json& a, const NodoMenu& menu) {
    auto it = a.find("elementos");
    if (it == a.end() || !it->is_array()) {
        return std::unexpected(std::string("argumento elementos ausente o no valido: se espera una lista"));
    }
    // The whole list is checked against the target menu before elementos makes any node.
    // crear_arbol instead passes no menu, for a tree made new.
    if (auto ok = comprobar_elementos(it->get_ref<const json::array_t&>(), &menu, buscador(k.c)); !ok) {
        return std::unexpected(ok.error());
    }
    return elementos(k, a);
}

// recurso_de_nodo gives a node whose handle no longer finds it a new one, so every description
// carries a handle the page can use.
json descripcion(const ContextoOperacion& c, const Nodo& n) {
    return json{{"recurso", recurso_de_nodo(c, n)}, {"id", n->id}, {"tipo", n->tipo}};
}

// A fixed cost for the node's kind, plus the cost of its id and shown text. It is used at creation
// and again by menu:poner_texto to adjust the charge when the text changes.
std::size_t coste_nodo(const NodoMenu& n, std::size_t bytes_texto) {
    return (n.es_menu() ? kCosteMenu : kCosteElementoMenu) + coste_texto(n.id.size() + bytes_texto);
}

// Null means no shortcut: an empty sequence, which poner_atajo uses to clear one. PortableText
// reads names such as "Ctrl+S" the same everywhere. Text it cannot parse gives an empty sequence
// and is refused.
std::expected<QKeySequence, std::string> atajo(const json& v) {
    if (v.is_null()) return QKeySequence();
    if (!v.is_string()) return std::unexpected(std::string("el atajo debe ser un texto como \"Ctrl+S\""));
    QKeySequence s = QKeySequence::fromString(QString::fromStdString(v.get<std::string>()), QKeySequence::PortableText);
    if (s.isEmpty()) return std::unexpected("atajo no valido: " + v.get<std::string>());
    return s;
}

// Order: read and check this node's arguments, charge the page, make the children, connect the
// page's callback, then record the node in k.hechos. Any failure returns before the node is
// recorded.
std::expected<Nodo, std::string> crear_nodo(Construccion& k, const json& o) {
    const ContextoOperacion& c = k.c;
    auto n = std::make_shared<NodoMenu>();
    auto tipo = arg_texto_o(o, "tipo", "normal");
    if (!tipo) return std::unexpected(tipo.error());
    n->tipo = std::move(*tipo);
    auto id = arg_texto_o(o, "id", "");
    if (!id) return std::unexpected(id.error());
    if (id->size() > kMaxIdElementoMenu) {
        return std::unexpected("el id de un elemento pasa de " + std::to_string(kMaxIdElementoMenu) + " bytes");
    }
    n->id = std::move(*id);
    auto canal = arg_canal(o, "accion");
    if (!canal) return std::unexpected(canal.error());
    auto texto_dado = arg_texto_o(o, "texto", "");
    if (!texto_dado) return std::unexpected(texto_dado.error());
    // The charge later counts the bytes of this shown text, not of the text given.
    const std::string texto_pagina = texto_mostrado(*texto_dado);
    const QString texto = QString::fromStdString(texto_pagina);
    if (n->tipo == "menu" || n->tipo == "submenu") {
        n->menu = std::make_unique<QMenu>(texto);
        n->niveles = 1;
    } else if (n->tipo == "normal" || n->tipo == "marca" || n->tipo == "icono") {
        n->accion = std::make_unique<QAction>(texto);
        n->accion->setCheckable(n->tipo == "marca");
        if (n->tipo == "marca") n->accion->setChecked(o.value("marcado", false));
        // An icon given as null counts as none.
        if (o.contains("icono") && !o["icono"].is_null()) {
            auto icono = icono_de_argumento(c, o, "icono");
            if (!icono) return std::unexpected(icono.error());
            n->icono = *icono;
            n->accion->setIcon(n->icono->icono);
        }
        // An explicit null shortcut gives an empty sequence, the same as leaving it out.
        if (o.contains("atajo")) {
            auto s = atajo(o["atajo"]);
            if (!s) return std::unexpected(s.error());
            n->accion->setShortcut(*s);
        }
    } else if (n->tipo == "separador") {
        n->accion = std::make_unique<QAction>();
        n->accion->setSeparator(true);
    } else if (n->tipo == "predefinido") {
        // A missing or unknown name ends in the unknown-item error after a linear search of the
        // six entries.
        const std::string cual = o.value("predefinido", std::string());
        std::size_t i = 0;
        while (i < std::size(kPredefinidos) && cual != kPredefinidos[i].first) ++i;
        if (i == std::size(kPredefinidos)) return std::unexpected("elemento predefinido desconocido: " + cual);
        n->accion = std::make_unique<QAction>(texto.isEmpty() ? QString::fromUtf8(kTextosPredefinidos[i]) : texto);
        n->accion->setShortcut(QKeySequence(kAtajosPredefinidos[i]));
        // Aims the action at the QWebEnginePage that parents the page's object. The QPointer makes
        // a trigger do nothing once that page is gone, and the action as connection context ends
        // the connection with the action.
        QPointer<QWebEnginePage> pagina = c.pagina ? qobject_cast<QWebEnginePage*>(c.pagina->parent()) : nullptr;
        QObject::connect(n->accion.get(), &QAction::triggered, n->accion.get(),
                         [pagina, accion = kPredefinidos[i].second] {
                             if (pagina) pagina->triggerAction(accion);
                         });
        // An item without an id takes its predefined name, e.g. "copiar", so menu:buscar finds it
        // by that name.
        if (n->id.empty()) n->id = cual;
    } else {
        return std::unexpected("tipo de elemento de menu desconocido: " + n->tipo);
    }
    // Charged once this node is built but before its children, which charge themselves inside
    // elementos. If the charge fails, the node is dropped unrecorded.
    auto cargo = c.recursos().cargar(c.pagina.data(), coste_nodo(*n, texto_pagina.size()));
    if (!cargo) return std::unexpected(cargo.error());
    n->cargo = std::move(*cargo);
    // The object name and enabled state go on whichever QAction accion_qt gives for this node.
    if (QAction* a = n->accion_qt()) {
        a->setObjectName(QString::fromStdString(n->id));
        a->setEnabled(o.value("activo", true));
    }
    if (n->menu) {
        n->menu->setObjectName(QString::fromStdString(n->id));
        // Checked as a whole before the first node was made (crear_arbol, elementos_para).
        if (o.contains("elementos")) {
            auto hijos = elementos(k, o);
            if (!hijos) return std::unexpected(hijos.error());
            // Appended after any elements the new menu already holds, in the order described.
            insertar(*n, n->elementos.size(), *hijos);
        }
    }
    // The page hears of a chosen item through the callback it gave.
    if (*canal && n->accion) {
        auto avisar = c.avisar;
        // A weak pointer, because the connection lives in the action the node owns; a strong one
        // would keep the node from ever being released.
        std::weak_ptr<NodoMenu> debil = n;
        QObject::connect(n->accion.get(), &QAction::triggered, n->accion.get(),
                         [avisar, canal = **canal, debil](bool marcado) {
            auto nodo = debil.lock();
            if (!nodo || !avisar) return;
            // The handle is read at trigger time, so it is the one registrar set later, not the
            // empty one the node had while being made.
            json carga{{"id", nodo->id}, {"recurso", nodo->recurso}};
            // The checked state is sent only for "marca" items; Qt passes it to the slot on each
            // trigger.
            if (nodo->tipo == "marca") carga["marcado"] = marcado;
            avisar(canal, std::move(carga));
        });
    }
    // Recorded last, after its children, so handles are given children first.
    k.hechos.push_back(n);
    return n;
}

// A node the call describes (a menu with its whole tree, or an item), given its handles.
std::expected<Nodo, std::string> crear_arbol(const ContextoOperacion& c, const json& descripcion_nodo) {
    // The whole description, nested submenus included, is checked with no target menu before the
    // first node is made.
    if (auto ok = comprobar_elementos(std::span<const json>(&descripcion_nodo, 1), nullptr, buscador(c)); !ok) {
        return std::unexpected(ok.error());
    }
    Construccion k{c, {}};
    auto n = crear_nodo(k, descripcion_nodo);
    // Handles are given only on success; on failure the made nodes go with k.
    if (n) k.registrar();
    return n;
}

std::expected<std::size_t, std::string> posicion(const json& a) {
    auto p = arg_numero(a, "posicion");
    if (!p) return std::unexpected(p.error());
    // !(p >= 0) also rejects NaN. Tracing: 2.5 and -1 are refused, 3 stays 3, and 1e9 becomes
    // kMaxElementosMenu. Clamping before the cast keeps a huge double from being converted out of
    // range.
    if (!(*p >= 0) || *p != std::floor(*p)) return std::unexpected(std::string("posicion no valida"));
    // Past the last element is past it however far: no menu holds more than kMaxElementosMenu.
    return *p < static_cast<double>(kMaxElementosMenu) ? static_cast<std::size_t>(*p) : kMaxElementosMenu;
}

// Reads or sets one property of an item.
template <class Leer>
void propiedad(RegistroOperaciones& r, std::string clave, Leer leer) {
    // Registers an immediate operation that reads one value from the item's QAction through leer
    // and answers it as JSON.
    r.registrar_inmediata(std::move(clave), [leer](const ContextoOperacion& c, const json& a) -> ResultadoOperacion {
        return con(nodo_de(c, a, "elemento"), [&](const Nodo& n) { return json(leer(*n->accion_qt())); });
    });
}

// poner_valor answers an empty string on success, otherwise the error text. A missing argument is
// refused before it runs, but a present null is passed on: poner_icono and poner_atajo read it as
// clearing.
template <class Poner>
void poner(RegistroOperaciones& r, std::string clave, const char* nombre, Poner poner_valor) {
    r.registrar_inmediata(std::move(clave),
                          [nombre, poner_valor](const ContextoOperacion& c, const json& a) -> ResultadoOperacion {
                              auto n = nodo_de(c, a, "elemento");
                              if (!n) return std::unexpected(n.error());
                              auto it = a.find(nombre);
                              if (it == a.end()) return std::unexpected(std::string("falta el argumento ") + nombre);
                              if (auto error = poner_valor(c, **n, *it); !error.empty()) return std::unexpected(error);
                              return nullptr;
                          });
}

// Entries a menu bar shows: a bar lays every entry out again as each one comes or goes, so a long
// menu as a bar would keep the windows busy for seconds, and no bar has room for more anyway.
constexpr std::size_t kMaxElementosBarra = 64;

// At most kMaxElementosBarra entries: 64 passes and 65 is refused with both counts in the message.
std::expected<void, std::string> cabe_en_barra(const NodoMenu& menu) {
    if (menu.elementos.size() <= kMaxElementosBarra) return {};
    return std::unexpected("una barra de menus muestra como mucho " + std::to_string(kMaxElementosBarra) +
                           " elementos, y el menu tiene " + std::to_string(menu.elementos.size()));
}

// Reuses the window's bar while it exists, otherwise makes one owned by the window and set as its
// layout's menu bar. The bar shows the menu's top-level entries, not the menu itself. A later call
// from any page takes the bar over and becomes its owner.
void poner_barra(EstadoMenus& estado, VentanaWeb& v, const Nodo& menu, const QObject* pagina) {
    auto& [barra, duena] = estado.barras[v.etiqueta()];
    if (!barra) {
        barra = new QMenuBar(&v);
        v.layout()->setMenuBar(barra);
    }
    barra->clear();
    for (const Nodo& n : menu->elementos) barra->addAction(n->accion_qt());
    barra->show();
    duena = pagina;
    estado.menus_de_barra[v.etiqueta()] = menu;
}

}  // namespace

// Re-adds the node under the calling page when its stored handle no longer finds it, then answers
// the stored handle.
IdRecurso recurso_de_nodo(const ContextoOperacion& c, const Nodo& n) {
    if (!c.recursos().buscar<NodoMenu>(c.pagina.data(), n->recurso)) {
        n->recurso = c.recursos().anadir(c.pagina.data(), n);
    }
    return n->recurso;
}

void registrar_menus(RegistroOperaciones& registro) {
    // Shared by every operation below and by the page-end callback, which all capture it.
    auto estado = std::make_shared<EstadoMenus>();
    // A page that goes takes its menu bars with it.
    registro.al_terminar_pagina([estado](const QObject* pagina) {
        // Erase while walking: erase answers the next iterator, and the loop advances only when
        // nothing was erased.
        for (auto it = estado->barras.begin(); it != estado->barras.end();) {
            if (it->second.second != pagina) {
                ++it;
                continue;
            }
            // deleteLater leaves the deletion to the event loop rather than deleting the bar here.
            if (it->second.first) it->second.first->deleteLater();
            estado->menus_de_barra.erase(it->first);
            it = estado->barras.erase(it);
        }
        // Releases the page's last context menu, which the page no longer needs.
        estado->contextuales.erase(pagina);
    });

    registro.registrar_inmediata("menu:nuevo", [](const ContextoOperacion& c, const json& a) -> ResultadoOperacion {
        return con(crear_arbol(c, a), [](const Nodo& n) { return json(n->recurso); });
    });
    // The usual edit menu, for pages that want a menu bar without building one.
    registro.registrar_inmediata(
        "menu:predeterminado", [](const ContextoOperacion& c, const json&) -> ResultadoOperacion {
            // The default menu is built as a JSON description and goes through crear_arbol, with
            // the same checks and charges as a page's own menu.
            json edicion{{"tipo", "submenu"}, {"id", "edicion"}, {"texto", "Edición"}, {"elementos", json::array()}};
            for (const auto& [nombre, accion] : kPredefinidos) {
                edicion["elementos"].push_back({{"tipo", "predefinido"}, {"predefinido", nombre}});
            }
            json menu{{"tipo", "menu"}, {"elementos", json::array({edicion})}};
            return con(crear_arbol(c, menu), [](const Nodo& n) { return n->recurso; });
        });

    struct Insercion {
        const char* clave;
        // For example, anteponer inserts at 0, and insertar with posicion 2 inserts before the
        // third element.
        int donde;  // -1 at the end, 0 at the start, 1 at "posicion"
    };
    for (const Insercion ins :
         {Insercion{"menu:anadir", -1}, Insercion{"menu:anteponer", 0}, Insercion{"menu:insertar", 1}}) {
        registro.registrar_inmediata(
            ins.clave, [donde = ins.donde](const ContextoOperacion& c, const json& a) -> ResultadoOperacion {
                auto m = menu_de(c, a, "menu");
                if (!m) return std::unexpected(m.error());
                // The size is read before any node is made, so "at the end" means after the
                // elements the menu held when the call came.
                std::size_t p = donde < 0 ? (*m)->elementos.size() : 0;
                if (donde > 0) {
                    auto pos = posicion(a);
                    if (!pos) return std::unexpected(pos.error());
                    p = *pos;
                }
                Construccion k{c, {}};
                // No node is made until the handle, the position and the whole list have passed
                // their checks.
                auto nuevos = elementos_para(k, a, **m);
                if (!nuevos) return std::unexpected(nuevos.error());
                // Inserted before handles are given, so handles go only to nodes already in the
                // menu.
                insertar(**m, p, *nuevos);
                k.registrar();
                return nullptr;
            });
    }
    registro.registrar_inmediata("menu:quitar", [](const ContextoOperacion& c, const json& a) -> ResultadoOperacion {
        auto m = menu_de(c, a, "menu");
        if (!m) return std::unexpected(m.error());
        auto e = nodo_de(c, a, "elemento");
        if (!e) return std::unexpected(e.error());
        auto& lista = (*m)->elementos;
        // Matched by identity of the node, not by its id, so two items sharing an id are told
        // apart.
        auto it = std::find(lista.begin(), lista.end(), *e);
        if (it == lista.end()) return std::unexpected(std::string("el elemento no esta en el menu"));
        quitar_en(**m, static_cast<std::size_t>(it - lista.begin()));
        return nullptr;
    });
    registro.registrar_inmediata("menu:quitar_en", [](const ContextoOperacion& c, const json& a) -> ResultadoOperacion {
        auto m = menu_de(c, a, "menu");
        if (!m) return std::unexpected(m.error());
        auto p = posicion(a);
        if (!p) return std::unexpected(p.error());
        // A position past the last element answers null rather than an error.
        if (*p >= (*m)->elementos.size()) return nullptr;
        // Answers the removed node's description, with a handle from recurso_de_nodo so the page
        // can still use it.
        return descripcion(c, quitar_en(**m, *p));
    });
    registro.registrar_inmediata("menu:elementos", [](const ContextoOperacion& c, const json& a) -> ResultadoOperacion {
        auto m = menu_de(c, a, "menu");
        if (!m) return std::unexpected(m.error());
        json r = json::array();
        for (const Nodo& n : (*m)->elementos) r.push_back(descripcion(c, n));
        return r;
    });
    registro.registrar_inmediata("menu:buscar", [](const ContextoOperacion& c, const json& a) -> ResultadoOperacion {
        auto m = menu_de(c, a, "menu");
        if (!m) return std::unexpected(m.error());
        auto id = arg_texto(a, "id");
        if (!id) return std::unexpected(id.error());
        // Null when nothing in the menu has that id.
        Nodo n = buscar_en_menu(**m, *id);
        return n ? descripcion(c, n) : json(nullptr);
    });

    // Shown at a point of the window (logical pixels of its page) or at the cursor; answers when it
    // closes, whether an item was chosen or not. Closing the application closes it.
    registro.registrar(
        "menu:mostrar_contextual", [estado](const ContextoOperacion& c, const json& a, RespuestaOperacion responder) {
            auto m = menu_de(c, a, "menu");
            if (!m) return responder(std::unexpected(m.error()));
            // A non-string "etiqueta" falls back to the caller's own window.
            VentanaWeb* v = c.shell->ventana(
                a.contains("etiqueta") && a["etiqueta"].is_string() ? a["etiqueta"].get<std::string>() : c.ventana);
            if (!v) return responder(std::unexpected(std::string("no hay ventana en la que mostrar el menu")));
            // Checked before the menu is shown, so a page already at its limit of pending waits
            // gets an error instead.
            if (auto admitida = c.registro->admite_espera(c.pagina.data()); !admitida) {
                return responder(std::unexpected(admitida.error()));
            }
            // The cursor unless the page gives x or y. Either one given requires both, read in the
            // view's coordinates and mapped to the screen.
            QPoint donde = QCursor::pos();
            if (a.contains("x") || a.contains("y")) {
                auto x = arg_coordenada(a, "x");
                if (!x) return responder(std::unexpected(x.error()));
                auto y = arg_coordenada(a, "y");
                if (!y) return responder(std::unexpected(y.error()));
                donde = v->vista()->mapToGlobal(QPoint(*x, *y));
            }
            // Replaces the page's previous context menu node, releasing that one, and keeps this
            // node alive while it delivers the chosen item.
            estado->contextuales[c.pagina.data()] = *m;
            QMenu* qmenu = (*m)->menu.get();
            RegistroOperaciones* registro_ = c.registro;
            auto espera = std::make_shared<IdEspera>(0);
            // fin disconnects both connections on its first run, so the page is answered once even
            // when the menu hides and is then destroyed.
            auto conexiones = std::make_shared<std::array<QMetaObject::Connection, 2>>();
            // It answers when it hides, from whatever cause, or when it goes without hiding (a menu
            // destroyed while shown never says it hides), and gives its place back either way.
            auto fin = [responder, registro_, espera, conexiones] {
                for (const auto& conexion : *conexiones) QObject::disconnect(conexion);
                registro_->fin_espera(*espera);
                responder(nullptr);
            };
            (*conexiones)[0] = QObject::connect(qmenu, &QMenu::aboutToHide, qmenu, fin);
            (*conexiones)[1] = QObject::connect(qmenu, &QObject::destroyed, registro_, fin);
            *espera = registro_->esperar(c.pagina.data(), [qmenu = QPointer<QMenu>(qmenu)] {
                if (qmenu) qmenu->hide();
            });
            // Once the registry has finished, the menu is never shown.
            if (registro_->terminado()) return;
            // popup returns at once; the answer comes later through fin.
            qmenu->popup(donde);
        });

    registro.registrar_inmediata(
        "menu:poner_de_ventana", [estado](const ContextoOperacion& c, const json& a) -> ResultadoOperacion {
            auto m = menu_de(c, a, "menu");
            if (!m) return std::unexpected(m.error());
            // The size is checked before the window is looked up.
            if (auto cabe = cabe_en_barra(**m); !cabe) return std::unexpected(cabe.error());
            VentanaWeb* v = c.shell->ventana(
                a.contains("etiqueta") && a["etiqueta"].is_string() ? a["etiqueta"].get<std::string>() : c.ventana);
            if (!v) return std::unexpected(std::string("no hay ninguna ventana con esa etiqueta"));
            poner_barra(*estado, *v, *m, c.pagina.data());
            return nullptr;
        });
    // There is no application-wide menu bar here: every window shows it.
    registro.registrar_inmediata("menu:poner_de_aplicacion",
                                 [estado](const ContextoOperacion& c, const json& a) -> ResultadoOperacion {
                                     auto m = menu_de(c, a, "menu");
                                     if (!m) return std::unexpected(m.error());
                                     if (auto cabe = cabe_en_barra(**m); !cabe) return std::unexpected(cabe.error());
                                     // Puts the bar into each window open now, one by one, with
                                     // the calling page as owner of each.
                                     for (const std::string& e : c.shell->etiquetas()) {
                                         if (VentanaWeb* v = c.shell->ventana(e))
                                             poner_barra(*estado, *v, *m, c.pagina.data());
                                     }
                                     return nullptr;
                                 });
    // Another desktop's Window and Help menus: nothing to do here once the menu is known.
    for (const char* clave : {"menu:poner_menu_ventanas", "menu:poner_menu_ayuda"}) {
        // Only checks that the handle names a menu, then answers null.
        registro.registrar_inmediata(clave, [](const ContextoOperacion& c, const json& a) -> ResultadoOperacion {
            return con(menu_de(c, a, "menu"), [](const Nodo&) { return json(nullptr); });
        });
    }

    // The QAction's text as the page's callback sees it, read back from Qt.
    propiedad(registro, "menu:texto", [](const QAction& a) { return a.text().toStdString(); });
    propiedad(registro, "menu:activo", [](const QAction& a) { return a.isEnabled(); });
    propiedad(registro, "menu:marcado", [](const QAction& a) { return a.isChecked(); });
    poner(registro, "menu:poner_texto", "texto",
          [](const ContextoOperacion&, NodoMenu& n, const json& v) -> std::string {
              if (!v.is_string()) return "el texto debe ser un texto";
              const std::string mostrado = texto_mostrado(v.get_ref<const std::string&>());
              // The new text's cost is charged first; when it does not fit, nothing changes and
              // the error is answered.
              if (!n.cargo.ajustar(coste_nodo(n, mostrado.size()))) return texto_sin_sitio();
              const QString texto = QString::fromStdString(mostrado);
              // A menu shows its title, so both the menu's title and its action's text are set.
              if (n.menu) n.menu->setTitle(texto);
              n.accion_qt()->setText(texto);
              return {};
          });
    poner(registro, "menu:poner_activo", "activo",
          [](const ContextoOperacion&, NodoMenu& n, const json& v) -> std::string {
              if (!v.is_boolean()) return "activo debe ser true o false";
              n.accion_qt()->setEnabled(v.get<bool>());
              return {};
          });
    poner(registro, "menu:poner_marcado", "marcado",
          [](const ContextoOperacion&, NodoMenu& n, const json& v) -> std::string {
              if (!v.is_boolean()) return "marcado debe ser true o false";
              // Only a "marca" item is checkable, so marking is refused for every other kind.
              if (n.tipo != "marca") return "solo un elemento con marca se puede marcar";
              n.accion->setChecked(v.get<bool>());
              return {};
          });
    poner(registro, "menu:poner_atajo", "atajo",
          [](const ContextoOperacion&, NodoMenu& n, const json& v) -> std::string {
              auto s = atajo(v);
              if (!s) return s.error();
              // Refused for a menu even when v is valid; a parsed null clears an item's shortcut.
              if (n.menu) return "un submenu no tiene atajo";
              n.accion->setShortcut(*s);
              return {};
          });
    poner(registro, "menu:poner_icono", "icono",
          [](const ContextoOperacion& c, NodoMenu& n, const json& v) -> std::string {
              // Null clears the shown icon and releases the node's hold on the shared icon.
              if (v.is_null()) {
                  n.accion_qt()->setIcon(QIcon());
                  n.icono = nullptr;
                  return {};
              }
              // Wrapped as {"icono": v} so icono_de_argumento reads it like an icon given at
              // creation, reusing the image's cached icon when it has one.
              auto icono = icono_de_argumento(c, json{{"icono", v}}, "icono");
              if (!icono) return icono.error();
              n.icono = *icono;
              n.accion_qt()->setIcon(n.icono->icono);
              return {};
          });
}

}  // namespace quendra::shell
