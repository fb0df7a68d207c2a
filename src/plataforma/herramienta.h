#pragma once
// The runner for the external text and image tools: their standard output as text, or an error text.

#include <chrono>
#include <expected>
#include <string>
#include <vector>

namespace quendra {

// Limit for one run of a tool; a tool that hangs is ended at it instead of blocking its caller for ever.
inline constexpr std::chrono::minutes kLimiteHerramienta{10};

std::expected<std::string, std::string> ejecutar_herramienta(const std::string& programa,
                                                             const std::vector<std::string>& argumentos,
                                                             std::chrono::milliseconds limite = kLimiteHerramienta);

}  // namespace quendra
