#pragma once
// The update window's page address. Qt-free.

#include <string>
#include <string_view>

namespace quendra {

// "actualizar.html?nueva=<offered>&actual=<running>", both form-encoded, so that a "+" or an "&" in a
// version reaches the page as written.
std::string pagina_actualizar(std::string_view nueva, std::string_view actual);

}  // namespace quendra
