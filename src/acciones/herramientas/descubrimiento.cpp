/*
 * Finds the outside tools' programs by testing candidate paths against the file system, never
 * running them. Each search builds an ordered candidate list: a QEB_ variable, then relative paths
 * under the tools folder and under each base folder, then the system list. It takes the first
 * candidate that is a regular file. The system list sits in one mutex-guarded cell, is read as a
 * copy and can be replaced at any time. Environment values are read through getenv on every call,
 * so a changed variable is seen by the next search.
 */
#include "acciones/herramientas/descubrimiento.h"

#include <cstdlib>
#include <mutex>
#include <system_error>

#include "plataforma/rutas.h"
#include "util/texto.h"

namespace quendra {

namespace {

// This system's forms: programs carry no extension, PATH separates folders with ":", and the fixed
// base folder is an absolute one.
constexpr std::string_view kSufijoPrograma = "";
constexpr char kSeparadorPath = ':';
constexpr const char* kBaseFija = "/opt/Quendra/Utils";
// Read in this order by carpetas_programas, so their "Quendra/Utils" base folders come first in
// the same order.
constexpr const char* kVariablesProgramas[] = {"ProgramW6432", "ProgramFiles", "ProgramFiles(x86)"};

struct CeldaSistema {
    std::mutex mutex;
    ProgramasSistema programas;
};

// Function-local static, built on the first call; its ProgramasSistema starts from the defaults of
// the struct's member initializers.
CeldaSistema& celda_sistema() {
    static CeldaSistema c;
    return c;
}

// An unset value, or one that is not valid UTF-8, gives none, so a value in another encoding never
// becomes a path.
std::optional<std::string> variable_texto(const char* nombre) {
    const char* v = std::getenv(nombre);
    if (v == nullptr || !es_utf8_valido(v)) return std::nullopt;
    return std::string(v);
}

}  // namespace

// Returns a copy, so callers iterate it without holding the lock while another thread may replace
// the list.
ProgramasSistema programas_sistema() {
    auto& c = celda_sistema();
    std::lock_guard lock(c.mutex);
    return c.programas;
}

void fijar_programas_sistema(ProgramasSistema programas) {
    auto& c = celda_sistema();
    std::lock_guard lock(c.mutex);
    c.programas = std::move(programas);
}

// The suffix is empty here, so "pdftotext" stays "pdftotext".
std::string nombre_programa(std::string_view programa) {
    std::string r(programa);
    r += kSufijoPrograma;
    return r;
}

bool es_fichero(const std::filesystem::path& ruta) {
    std::error_code ec;
    // The error_code overload makes a missing or unreadable path false instead of throwing; an
    // empty path is refused before any file-system call.
    return !ruta.empty() && std::filesystem::is_regular_file(ruta, ec);
}

bool es_carpeta(const std::filesystem::path& ruta) {
    std::error_code ec;
    return !ruta.empty() && std::filesystem::is_directory(ruta, ec);
}

// Candidates are tried in list order, so when several exist the earlier source wins.
std::optional<std::filesystem::path> primer_fichero(const std::vector<std::filesystem::path>& candidatos) {
    for (const auto& c : candidatos) {
        if (es_fichero(c)) return c;
    }
    return std::nullopt;
}

std::string ruta_como_texto(const std::filesystem::path& ruta) { return utf8_reparado(ruta.native()); }

std::optional<std::filesystem::path> carpeta_herramientas() {
    const auto aplicacion = carpeta_aplicacion();
    // A relative application folder would resolve against the working folder, so no tools folder
    // is given then.
    if (!aplicacion.is_absolute()) return std::nullopt;
    return aplicacion / "herramientas";
}

std::vector<std::filesystem::path> carpetas_programas() {
    std::vector<std::filesystem::path> r;
    for (const char* nombre : kVariablesProgramas) {
        const char* v = std::getenv(nombre);
        if (v == nullptr) continue;
        // A relative folder would be looked for wherever we happen to run from.
        std::filesystem::path carpeta(v);
        if (carpeta.is_absolute()) r.push_back(std::move(carpeta));
    }
    return r;
}

std::vector<std::filesystem::path> carpetas_base_utilidades() {
    std::vector<std::filesystem::path> r;
    // Example: ProgramFiles=/apps gives /apps/Quendra/Utils, which comes before the fixed base
    // folder appended last.
    for (const auto& programas : carpetas_programas()) r.push_back(programas / "Quendra" / "Utils");
    r.emplace_back(kBaseFija);
    return r;
}

std::vector<std::filesystem::path> candidatos_en_carpetas(const std::vector<std::filesystem::path>& en_herramientas,
                                                          const std::vector<std::filesystem::path>& en_base) {
    std::vector<std::filesystem::path> r;
    // Example: en_herramientas {a} and en_base {b} give <tools>/a, then <base1>/b, <base2>/b and
    // so on; without a tools folder only the base candidates remain.
    if (const auto h = carpeta_herramientas()) {
        for (const auto& c : en_herramientas) r.push_back(*h / c);
    }
    for (const auto& base : carpetas_base_utilidades()) {
        for (const auto& c : en_base) r.push_back(base / c);
    }
    return r;
}

std::optional<std::filesystem::path> ejecutable_de_entorno(const char* variable) {
    const auto v = variable_texto(variable);
    if (!v || !es_fichero(*v)) return std::nullopt;
    return std::filesystem::path(*v);
}

std::optional<std::filesystem::path> carpeta_de_entorno(const char* variable) {
    const auto v = variable_texto(variable);
    if (!v || !es_carpeta(*v)) return std::nullopt;
    return std::filesystem::path(*v);
}

// Example: PATH "/usr/local/bin::/usr/bin" tests /usr/local/bin/pdftotext, skips the empty entry,
// then tests /usr/bin/pdftotext.
std::optional<std::filesystem::path> buscar_en_path(std::string_view programa) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return std::nullopt;
    const std::string nombre = nombre_programa(programa);
    std::string_view resto(path);
    while (true) {
        const auto fin = resto.find(kSeparadorPath);
        // With no separator left, fin is npos and substr takes the whole rest, which is the last
        // entry.
        const std::string_view carpeta = resto.substr(0, fin);
        // An empty entry would mean our own working folder: never a place to take a program from.
        if (!carpeta.empty()) {
            std::filesystem::path candidato(carpeta);
            candidato /= nombre;
            if (es_fichero(candidato)) return candidato;
        }
        if (fin == std::string_view::npos) break;
        resto.remove_prefix(fin + 1);
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> buscar_pdftotext_xpdf() {
    if (auto v = ejecutable_de_entorno("QEB_PDFTOTEXT_XPDF")) return v;
    const std::string exe = nombre_programa("pdftotext");
    // Under the tools folder only bin64 is tried; the base folders also offer bin32, after bin64.
    // No system candidate follows.
    return primer_fichero(candidatos_en_carpetas({std::filesystem::path("xpdfbin") / "bin64" / exe},
                                                 {std::filesystem::path("xpdfbin") / "bin64" / exe,
                                                  std::filesystem::path("xpdfbin") / "bin32" / exe}));
}

std::optional<std::filesystem::path> buscar_pdftotext_poppler() {
    if (auto v = ejecutable_de_entorno("QEB_PDFTOTEXT_POPPLER")) return v;
    const auto relativo = std::filesystem::path("poppler") / "Library" / "bin64" / nombre_programa("pdftotext");
    // Only Poppler falls back to the system list, and only after every folder candidate.
    if (auto r = primer_fichero(candidatos_en_carpetas({relativo}, {relativo}))) return r;
    return primer_fichero(programas_sistema().pdftotext_poppler);
}

std::optional<std::filesystem::path> buscar_pdfinfo() {
    std::vector<std::filesystem::path> candidatos;
    // Both builds are searched on every call. The pdfinfo beside Poppler's pdftotext is listed
    // first, then the one beside Xpdf's, then the system ones.
    for (const auto& pdftotext : {buscar_pdftotext_poppler(), buscar_pdftotext_xpdf()}) {
        if (pdftotext) candidatos.push_back(pdftotext->parent_path() / nombre_programa("pdfinfo"));
    }
    for (auto& p : programas_sistema().pdfinfo) candidatos.push_back(std::move(p));
    return primer_fichero(candidatos);
}

}  // namespace quendra
