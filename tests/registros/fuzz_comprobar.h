#pragma once
// Properties that must hold for any input bytes given to the JSON reader, shared by the libFuzzer
// target and by the deterministic mutation test that runs in every build.

#include <optional>
#include <string>
#include <string_view>

namespace quendra::pruebas {

// None when every property holds; otherwise what broke.
std::optional<std::string> comprobar_entrada_json(std::string_view datos);

}  // namespace quendra::pruebas
