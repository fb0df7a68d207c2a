#pragma once
// A workbook's shared strings as one buffer and the end of each item in it: a table of millions of
// tiny items costs four bytes per item, not a string each.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "acciones/contenido/extraccion.h"

namespace quendra {

// The memory a table may take: its text and four bytes per item. Programs write the items in the
// order the sheets first use them, so the items a workbook's text can show (LIMITE_TEXTO, a
// separator and at most a few bytes of overhead per new item) come well within it; a hostile table
// of hundreds of megabytes does not.
inline constexpr std::size_t LIMITE_CADENAS_COMPARTIDAS = 33554432;

struct CadenasCompartidas {
    std::string texto;
    std::vector<std::uint32_t> finales;
    bool llena = false;  // items given after this are not kept: a cell naming one gives nothing

    std::size_t size() const { return finales.size(); }
    std::string_view operator[](std::size_t i) const {
        const std::size_t inicio = i == 0 ? 0 : finales[i - 1];
        return std::string_view(texto).substr(inicio, finales[i] - inicio);
    }
    // Room for about `items` items of `bytes` of text in all, never past the table's bound.
    void reservar(std::uint64_t items, std::uint64_t bytes) {
        finales.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(items, LIMITE_CADENAS_COMPARTIDAS / sizeof(std::uint32_t))));
        texto.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(bytes, LIMITE_CADENAS_COMPARTIDAS)));
    }
    // Appends one item; the one that reaches the bound is kept cut there, and the table is full.
    void anadir(std::string_view item) {
        if (llena) return;
        const std::size_t usado = texto.size() + sizeof(std::uint32_t) * (finales.size() + 1);
        if (usado > LIMITE_CADENAS_COMPARTIDAS) {
            llena = true;
            return;
        }
        if (item.size() > LIMITE_CADENAS_COMPARTIDAS - usado) {
            item = cortar_en_caracter(item, LIMITE_CADENAS_COMPARTIDAS - usado);
            llena = true;
        }
        texto += item;
        finales.push_back(static_cast<std::uint32_t>(texto.size()));
    }
};

}  // namespace quendra
