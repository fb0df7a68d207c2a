#pragma once
// The trees of menus a page builds: the rules every change keeps, and the walks over them.
//
// A menu is in at most one other menu, never in itself or in one of its own submenus, and hangs at
// most kProfundidadMenu levels of menus deep; no menu holds more than kMaxElementosMenu items, and
// no call describes or adds more than that many. Items (not menus) may be in several menus, once in
// each. So a tree is never a cycle, its shape never multiplies what a walk visits, and every walk
// here is a loop over a list of its own: none runs deeper on the main thread's stack with the
// tree, and the bounds keep each call short.

#include <cstddef>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/recursos_pagina.h"

namespace quendra::shell {

inline constexpr int kProfundidadMenu = 64;
inline constexpr std::size_t kMaxElementosMenu = 10000;
// An element's id, the page's own name for it: every listing of a menu carries it back.
inline constexpr std::size_t kMaxIdElementoMenu = 256;

// What a node costs the page's budget besides its texts: an item, and a menu (a widget of its own).
inline constexpr std::size_t kCosteElementoMenu = std::size_t{2} << 10;
inline constexpr std::size_t kCosteMenu = std::size_t{4} << 10;

// Menus holding `menu` above it: 0 when none does.
int niveles_encima(const NodoMenu& menu);

// Checks, before anything is made, the elements a call describes or names (the "elementos" of
// menu:nuevo's description, or of an insertion): how many there are, how deep the menus they
// describe nest, and that the menus they name by handle may go there. `descripciones` are
// described nodes or handles; `destino` is the menu they go into, none when `descripciones` is the
// one description of a new menu. `nodo_de` finds a handle's node (or answers the page's error).
using BuscadorNodo = std::function<std::expected<std::shared_ptr<NodoMenu>, std::string>(const nlohmann::json&)>;
std::expected<void, std::string> comprobar_elementos(std::span<const nlohmann::json> descripciones,
                                                     const NodoMenu* destino, const BuscadorNodo& nodo_de);

// Puts `nuevos` into `menu` at `posicion` (past the end: at the end), in its QMenu too, and keeps
// the levels of the menus above it. They must have passed comprobar_elementos.
void insertar(NodoMenu& menu, std::size_t posicion, const std::vector<std::shared_ptr<NodoMenu>>& nuevos);
// Takes out the element at `posicion` (which exists) and answers it.
std::shared_ptr<NodoMenu> quitar_en(NodoMenu& menu, std::size_t posicion);

// The first node with that id below `menu`, at any depth, in the order the menu shows them.
std::shared_ptr<NodoMenu> buscar_en_menu(const NodoMenu& menu, std::string_view id);

}  // namespace quendra::shell
