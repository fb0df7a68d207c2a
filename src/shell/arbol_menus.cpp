/*
 * Keeps trees of NodoMenu nodes and their QMenus in step. comprobar_elementos validates what a
 * call describes or names before anything is built; insertar and quitar_en then change a menu and
 * its QMenu together, and buscar_en_menu finds a node by id. Each node caches in niveles the
 * levels of menus it holds, and recalcular_hacia_arriba refreshes that cache along the padre links
 * after every change. Walks use explicit stacks or parent loops instead of recursion.
 */
#include "shell/arbol_menus.h"

#include <algorithm>
#include <unordered_set>

namespace quendra::shell {
namespace {

using nlohmann::json;
using Nodo = std::shared_ptr<NodoMenu>;

std::string texto_recurso(const NodoMenu& n) { return std::to_string(n.recurso); }

bool es_descripcion_de_menu(const json& v) {
    auto tipo = v.find("tipo");
    return tipo != v.end() && tipo->is_string() && (*tipo == "menu" || *tipo == "submenu");
}

// Levels of menus from `menu` down, from what its elements say of theirs.
int niveles_de(const NodoMenu& menu) {
    int hondo = 0;
    for (const Nodo& e : menu.elementos) hondo = std::max(hondo, e->niveles);
    // An empty menu counts 1 level; a menu holding one submenu whose niveles is 1 counts 2.
    return 1 + hondo;
}

// After `menu` changed, the menus above it learn their new levels (only as far as they change).
void recalcular_hacia_arriba(NodoMenu* menu) {
    for (NodoMenu* m = menu; m; m = m->padre) {
        const int niveles = niveles_de(*m);
        // The changed menu itself is always recomputed; above it, the walk stops at the first menu
        // whose count is already right, since nothing higher can change then.
        if (niveles == m->niveles && m != menu) break;
        m->niveles = niveles;
    }
}

}  // namespace

NodoMenu::~NodoMenu() {
    for (const auto& e : elementos) {
        // Clears only back links that still point here, so a submenu that outlives this node keeps
        // no dangling padre.
        if (e->padre == this) e->padre = nullptr;
    }
}

int niveles_encima(const NodoMenu& menu) {
    int n = 0;
    for (const NodoMenu* m = menu.padre; m; m = m->padre) ++n;
    return n;
}

std::expected<void, std::string> comprobar_elementos(std::span<const json> descripciones, const NodoMenu* destino,
                                                     const BuscadorNodo& nodo_de) {
    const auto demasiados = [] {
        return std::unexpected("demasiados elementos: un menu, y una llamada, admiten como mucho " +
                               std::to_string(kMaxElementosMenu));
    };
    // One list of elements being walked, with the most levels of menus found below it so far.
    struct Marco {
        std::span<const json> lista;
        std::size_t siguiente = 0;
        int hondo = 0;
        std::unordered_set<const NodoMenu*> nombrados;
    };
    // Nodes destino already holds, so that the top-level list cannot name one of them again.
    std::unordered_set<const NodoMenu*> en_destino;
    if (destino) {
        // A first bound before any walking: existing plus listed elements above kMaxElementosMenu
        // fails at once.
        if (destino->elementos.size() + descripciones.size() > kMaxElementosMenu) return demasiados();
        for (const Nodo& e : destino->elementos) en_destino.insert(e.get());
    }
    std::unordered_set<const NodoMenu*> menus_nombrados;
    std::vector<Marco> pila;
    pila.push_back(Marco{descripciones, 0, 0, {}});
    // total counts the elements of every nested list in the call, so the limit caps the whole call
    // as well as each menu.
    std::size_t total = 0;
    int hondo = 0;
    while (!pila.empty()) {
        Marco& marco = pila.back();
        if (marco.siguiente == marco.lista.size()) {
            const int debajo = marco.hondo;
            pila.pop_back();
            if (pila.empty()) {
                hondo = debajo;
            } else {
                // A finished list belongs to a described menu one level below its parent list, so
                // the parent's depth becomes at least 1 plus the list's; the root list's depth
                // becomes hondo.
                pila.back().hondo = std::max(pila.back().hondo, 1 + debajo);
            }
            continue;
        }
        const json& v = marco.lista[marco.siguiente++];
        // A new menu's own description is not one of its elements.
        if ((destino || pila.size() > 1) && ++total > kMaxElementosMenu) return demasiados();
        if (v.is_object()) {
            if (!es_descripcion_de_menu(v)) continue;  // an item: made, and checked, as it is built
            auto hijos = v.find("elementos");
            if (hijos == v.end()) {
                // A described menu with no elementos still adds its own level.
                marco.hondo = std::max(marco.hondo, 1);
            } else if (!hijos->is_array()) {
                return std::unexpected(std::string("argumento elementos ausente o no valido: se espera una lista"));
            } else {
                pila.push_back(Marco{std::span<const json>(hijos->get_ref<const json::array_t&>()), 0, 0, {}});
            }
            continue;
        }
        // Anything that is not an object is a handle; nodo_de resolves it, and its error is passed
        // on unchanged.
        auto n = nodo_de(v);
        if (!n) return std::unexpected(n.error());
        const NodoMenu* nodo = n->get();
        // nombrados belongs to one list, so an item may appear once in each of several described
        // menus. Only the top-level list is also checked against destino's current elements.
        if (!marco.nombrados.insert(nodo).second || (pila.size() == 1 && en_destino.contains(nodo))) {
            return std::unexpected("el elemento " + texto_recurso(*nodo) + " ya esta en ese menu");
        }
        if (nodo->es_menu()) {
            // Into what holds it, or into itself: a cycle.
            for (const NodoMenu* m = destino; m; m = m->padre) {
                if (m == nodo) return std::unexpected(std::string("un menu no puede contenerse a si mismo"));
            }
            // A menu with a padre is already placed. menus_nombrados spans the whole call, so one
            // menu cannot be named in two different lists.
            if (nodo->padre || !menus_nombrados.insert(nodo).second) {
                return std::unexpected("el menu " + texto_recurso(*nodo) +
                                       " ya esta dentro de otro menu: quitelo de alli antes");
            }
        }
        // A named node brings the levels it already caches.
        marco.hondo = std::max(marco.hondo, nodo->niveles);
    }
    // Example: a destino two menus deep receives a described menu holding one empty submenu, so
    // hondo is 2 and niveles is 2 + 1 + 2 = 5. Without destino, the top list is the new menu
    // itself and hondo already counts its level.
    const int niveles = destino ? niveles_encima(*destino) + 1 + hondo : hondo;
    if (niveles > kProfundidadMenu) {
        return std::unexpected("demasiados niveles de submenus: " + std::to_string(niveles) + ", como mucho " +
                               std::to_string(kProfundidadMenu));
    }
    return {};
}

void insertar(NodoMenu& menu, std::size_t posicion, const std::vector<Nodo>& nuevos) {
    posicion = std::min(posicion, menu.elementos.size());
    // The new actions go before the action now at posicion, or at the end when antes is null; it
    // is read before the vector changes.
    QAction* antes = posicion < menu.elementos.size() ? menu.elementos[posicion]->accion_qt() : nullptr;
    for (const Nodo& n : nuevos) {
        menu.menu->insertAction(antes, n->accion_qt());
        // Only menus get a padre, since items may sit in several menus.
        if (n->es_menu()) n->padre = &menu;
    }
    menu.elementos.insert(menu.elementos.begin() + static_cast<std::ptrdiff_t>(posicion), nuevos.begin(), nuevos.end());
    recalcular_hacia_arriba(&menu);
}

Nodo quitar_en(NodoMenu& menu, std::size_t posicion) {
    Nodo n = menu.elementos[posicion];
    menu.menu->removeAction(n->accion_qt());
    menu.elementos.erase(menu.elementos.begin() + static_cast<std::ptrdiff_t>(posicion));
    // Clears padre only when it points at this menu.
    if (n->padre == &menu) n->padre = nullptr;
    recalcular_hacia_arriba(&menu);
    return n;
}

Nodo buscar_en_menu(const NodoMenu& menu, std::string_view id) {
    // Depth first, in the menus' order: each entry is a menu and the next of its elements to look at.
    std::vector<std::pair<const NodoMenu*, std::size_t>> pila{{&menu, 0}};
    while (!pila.empty()) {
        auto& [m, siguiente] = pila.back();
        if (siguiente == m->elementos.size()) {
            pila.pop_back();
            continue;
        }
        const Nodo& n = m->elementos[siguiente++];
        // The id is tested before descending, so a menu is found before anything inside it.
        if (n->id == id) return n;
        if (n->es_menu()) pila.emplace_back(n.get(), 0);
    }
    return nullptr;
}

}  // namespace quendra::shell
