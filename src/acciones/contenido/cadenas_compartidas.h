#pragma once
// A workbook's shared strings as one buffer and the end of each item in it: a table of millions of
// tiny items costs four bytes per item, not a string each.

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace quendra {

struct CadenasCompartidas {
    std::string texto;
    std::vector<std::uint32_t> finales;

    std::size_t size() const { return finales.size(); }
    std::string_view operator[](std::size_t i) const {
        const std::size_t inicio = i == 0 ? 0 : finales[i - 1];
        return std::string_view(texto).substr(inicio, finales[i] - inicio);
    }
    // Appends one item; past four gigabytes in all it is kept empty, so later indices stay right.
    void anadir(std::string_view item) {
        if (item.size() <= std::numeric_limits<std::uint32_t>::max() - texto.size()) texto += item;
        finales.push_back(static_cast<std::uint32_t>(texto.size()));
    }
};

}  // namespace quendra
