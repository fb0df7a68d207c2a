#pragma once
// Whether the desktop program still uses an opened document, so the lock upkeep can give the
// server lock back once it does not. We never follow the program we started; we weigh signs of use
// (a process holding the file, a window titled with its name, that window's process still running)
// over time. The weighing is pure: the probes and the present instant come in from outside.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plataforma/uso.h"

namespace quendra {

enum class UsoDocumento : int {
    EnUso = 0,        // a sign of use was found now
    Indeciso = 1,     // too early to tell, free for too short a time, or an office file never seen in use yet
    Cerrado = 2,      // seen in use before and free long enough, its process ended, or opened too long ago
    Desconocido = 3,  // never seen in use, free for 12 s, and not an office file
};

// The fields of an open document that the detection reads; it writes back all but ruta and
// abierto_en. Same names and meaning as in the open-documents list.
struct SenalesUso {
    std::string ruta;
    std::chrono::steady_clock::time_point abierto_en{};
    std::optional<std::chrono::steady_clock::time_point> libre_desde;
    std::optional<std::uint32_t> pid;
    bool visto_bloqueado = false;
    bool visto_ventana = false;
};

// The three probes. Tests put their own; the product uses sondas_del_sistema().
struct SondasUso {
    std::function<std::expected<bool, std::string>(const std::filesystem::path&)> retenido;
    std::function<std::optional<std::vector<VentanaTitulada>>()> ventanas;
    std::function<bool(std::uint32_t)> vivo;
};
SondasUso sondas_del_sistema();

// The file's extension, lower-cased, is one of the office suites' fourteen.
bool es_extension_ofimatica(const std::filesystem::path& ruta);

// What a window title must contain to show the document: its file name without the last extension,
// lower-cased (a name whose only dot leads it stays whole).
std::string nombre_en_titulo(const std::filesystem::path& ruta);

// The first window, in list order, whose lower-cased title contains `nombre` (already lower-cased)
// and that says whose it is; its process id.
std::optional<std::uint32_t> buscar_ventana_titulo(const std::vector<VentanaTitulada>& ventanas, std::string_view nombre);

// The verdict for one document at `ahora`, updating its seen flags, free period and window pid.
// Blocking: it calls the probes (none while the document is too young to judge).
UsoDocumento clasificar_uso(SenalesUso& doc, const SondasUso& sondas, std::chrono::steady_clock::time_point ahora);

// The same over an entry of the open-documents list (or any record with those six fields): copies
// them in and the four it may change back out.
template <class Documento>
UsoDocumento clasificar_documento(Documento& d, const SondasUso& sondas, std::chrono::steady_clock::time_point ahora) {
    SenalesUso s{d.ruta, d.abierto_en, d.libre_desde, d.pid, d.visto_bloqueado, d.visto_ventana};
    const auto uso = clasificar_uso(s, sondas, ahora);
    d.libre_desde = s.libre_desde;
    d.pid = s.pid;
    d.visto_bloqueado = s.visto_bloqueado;
    d.visto_ventana = s.visto_ventana;
    return uso;
}

}  // namespace quendra
