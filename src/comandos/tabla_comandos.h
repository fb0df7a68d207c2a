#pragma once
// The 68 commands the dispatcher recognises, each declared once with its arguments and body.

#include <string_view>
#include <vector>

#include "comandos/comando.h"

namespace quendra {

// Every command, in name order. Built on first use; never changes afterwards.
const std::vector<Comando>& tabla_comandos();

// The command with exactly this name (byte for byte, case-sensitive, whole), or nullptr.
const Comando* buscar_comando(std::string_view nombre);

}  // namespace quendra
