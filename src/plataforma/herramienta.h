#pragma once
// The runner for the external text and image tools: their standard output as text, or an error text.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace quendra {

// Limit for one run of a tool; a tool that hangs is ended at it instead of blocking its caller for ever.
inline constexpr std::chrono::minutes kLimiteHerramienta{10};

// Most output a tool may give; more is an error, never a text silently cut short.
inline constexpr std::size_t kTopeSalidaHerramienta = std::size_t{64} << 20;

// Where a tool runs for a call: the call's own working folder (none: ours), so that a relative name
// in its arguments reaches only the call's files, and the descriptors it inherits (the document the
// call opened once, which the tool reads by ruta_descriptor_heredado).
struct LugarHerramienta {
    std::optional<std::filesystem::path> carpeta;
    std::vector<int> heredados;
};

// A stop request (the application closing) ends the tool early; the run then fails.
std::expected<std::string, std::string> ejecutar_herramienta(const std::string& programa,
                                                             const std::vector<std::string>& argumentos,
                                                             std::chrono::milliseconds limite = kLimiteHerramienta,
                                                             std::size_t tope_salida = kTopeSalidaHerramienta,
                                                             std::stop_token parada = {},
                                                             const LugarHerramienta& lugar = {});

// As ejecutar_herramienta, except that output past `tope_salida` is read and dropped instead of
// failing the run: the caller keeps the first `tope_salida` bytes and is told they are not all.
struct SalidaHerramienta {
    std::string texto;
    bool recortada = false;
};
std::expected<SalidaHerramienta, std::string> ejecutar_herramienta_acotada(const std::string& programa,
                                                                           const std::vector<std::string>& argumentos,
                                                                           std::chrono::milliseconds limite,
                                                                           std::size_t tope_salida,
                                                                           std::stop_token parada = {},
                                                                           const LugarHerramienta& lugar = {});

}  // namespace quendra
