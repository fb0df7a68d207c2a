#include "acciones/abrir/uso.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>

#include "util/texto.h"

namespace quendra {

namespace {

using Instante = std::chrono::steady_clock::time_point;

constexpr long long kEdadMinima = 5;        // opened less than this ago: too early to judge
constexpr long long kLibreTrasRetenido = 3;  // free this long after a process held it: closed
constexpr long long kLibreTrasVentana = 5;   // free this long after a window showed it: closed
constexpr long long kLibreSinSenal = 12;     // never seen in use, not an office file: undecided this long
constexpr long long kEdadMaxima = 43200;     // never seen in use and opened this long ago: closed

long long segundos_entre(Instante desde, Instante hasta) {
    return std::chrono::duration_cast<std::chrono::seconds>(hasta - desde).count();
}

std::string minusculas(std::string_view texto) {
    const auto reparado = utf8_reparado(texto);
    auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(reparado.data(), static_cast<int32_t>(reparado.size())));
    u.toLower(icu::Locale::getRoot());
    std::string r;
    u.toUTF8String(r);
    return r;
}

// Where the last extension starts in a file name; npos when there is none (no dot, or only a
// leading one).
std::size_t punto_extension(const std::string& nombre) {
    const auto p = nombre.rfind('.');
    return p == std::string::npos || p == 0 ? std::string::npos : p;
}

}  // namespace

SondasUso sondas_del_sistema() { return {fichero_retenido, ventanas_tituladas, proceso_vivo}; }

bool es_extension_ofimatica(const std::filesystem::path& ruta) {
    static constexpr std::array<std::string_view, 14> kOfimaticas{
        "doc", "dot", "xls", "ppt", "odt", "ods", "odp", "rtf", "docx", "docm", "dotx", "xlsx", "xlsm", "pptx"};
    const auto nombre = ruta.filename().string();
    const auto p = punto_extension(nombre);
    if (p == std::string::npos) return false;
    const auto ext = minusculas(std::string_view(nombre).substr(p + 1));
    return std::ranges::find(kOfimaticas, ext) != kOfimaticas.end();
}

std::string nombre_en_titulo(const std::filesystem::path& ruta) {
    const auto nombre = ruta.filename().string();
    const auto p = punto_extension(nombre);
    return minusculas(p == std::string::npos ? nombre : nombre.substr(0, p));
}

std::optional<std::uint32_t> buscar_ventana_titulo(const std::vector<VentanaTitulada>& ventanas, std::string_view nombre) {
    for (const auto& v : ventanas) {
        if (v.titulo.empty() || v.pid == 0) continue;
        if (minusculas(v.titulo).find(nombre) != std::string::npos) return v.pid;
    }
    return std::nullopt;
}

UsoDocumento clasificar_uso(SenalesUso& doc, const SondasUso& sondas, Instante ahora) {
    if (doc.ruta.empty()) return UsoDocumento::Indeciso;
    if (segundos_entre(doc.abierto_en, ahora) < kEdadMinima) return UsoDocumento::Indeciso;

    // A probe that cannot tell counts as held: an unexpected failure must never give a lock back.
    const auto retenido = sondas.retenido(doc.ruta);
    if (!retenido || *retenido) {
        doc.visto_bloqueado = true;
        doc.libre_desde.reset();
        return UsoDocumento::EnUso;
    }

    bool sin_lista = false;
    if (const auto nombre = nombre_en_titulo(doc.ruta); !nombre.empty()) {
        if (const auto ventanas = sondas.ventanas()) {
            if (const auto pid = buscar_ventana_titulo(*ventanas, nombre)) {
                doc.pid = *pid;
                doc.visto_ventana = true;
                doc.libre_desde.reset();
                return UsoDocumento::EnUso;
            }
        } else {
            sin_lista = true;
        }
    }

    if (doc.pid && !sondas.vivo(*doc.pid)) return UsoDocumento::Cerrado;
    // A window list that cannot be read (no display now) says nothing of the window that once showed
    // the document: it is not counted as gone, and no free period starts on it.
    if (sin_lista && doc.visto_ventana) return UsoDocumento::Indeciso;

    if (!doc.libre_desde) doc.libre_desde = ahora;
    const auto libre = segundos_entre(*doc.libre_desde, ahora);
    if (doc.visto_bloqueado) return libre < kLibreTrasRetenido ? UsoDocumento::Indeciso : UsoDocumento::Cerrado;
    if (doc.visto_ventana) return libre < kLibreTrasVentana ? UsoDocumento::Indeciso : UsoDocumento::Cerrado;
    if (segundos_entre(doc.abierto_en, ahora) >= kEdadMaxima) return UsoDocumento::Cerrado;
    // An office suite may show its copy long after it was started (a recovery window that waits for
    // the person, a slow cold start): never having seen it in use is no sign that it is closed. It
    // keeps its lock until a sign of use has come and gone, or until the age limit above.
    if (es_extension_ofimatica(doc.ruta)) return UsoDocumento::Indeciso;
    return libre < kLibreSinSenal ? UsoDocumento::Indeciso : UsoDocumento::Desconocido;
}

}  // namespace quendra
