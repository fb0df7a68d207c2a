#pragma once
// The runner for the external text and image tools: their standard output as text, or an error text.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace quendra {

// Limit for one run of a tool; a tool that hangs is ended at it instead of blocking its caller for ever.
inline constexpr std::chrono::minutes kLimiteHerramienta{10};

// The memory limit of the operating system's on every run of a reading tool (pdftotext, convert and
// the Ghostscript it starts, Tesseract): whatever its own settings allow, its allocations fail past
// it, so that no page setting takes the machine's memory. A page at the largest density a reading
// call admits fits in it.
inline constexpr std::uint64_t kLimiteMemoriaHerramienta = std::uint64_t{1} << 30;

// Whether a failed run of a tool ran out of memory, by what it said: the tools report a failed
// allocation ("Cannot allocate memory", "memory allocation failed", Ghostscript's "VMerror", the
// image library under Tesseract's "pixdata_malloc fail") or abort on one ("std::bad_alloc").
bool sin_memoria(std::string_view errores);

// The failure of such a run: "{programa} se quedo sin memoria (limite de 1024 MiB)".
std::string fallo_sin_memoria(std::string_view programa);

// Most output a tool may give; more is an error, never a text silently cut short.
inline constexpr std::size_t kTopeSalidaHerramienta = std::size_t{64} << 20;

// Where a tool runs for a call: the call's own working folder (none: ours), so that a relative name
// in its arguments reaches only the call's files, and the descriptors it inherits (the document the
// call opened once, which the tool reads by ruta_descriptor_heredado).
struct LugarHerramienta {
    std::optional<std::filesystem::path> carpeta;
    std::vector<int> heredados;
    // The most bytes `carpeta` may hold, with all it holds, while the tool runs there; none: no
    // bound. The OCR tools' runner keeps to it (acciones/ocr/ejecutor.h).
    std::optional<std::uint64_t> limite_carpeta{};
};

// A stop request (the application closing) ends the tool early; the run then fails. The tool runs
// under kLimiteMemoriaHerramienta, and a run that ran out of memory fails with fallo_sin_memoria.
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
