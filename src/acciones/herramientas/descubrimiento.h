#pragma once
// Where the outside reading tools are taken from: a QEB_ variable first, then the application's
// tools folder (where the tool packages unpack), then the "Quendra/Utils" base folders, and last the
// system's own programs. Only the file system is looked at: nothing is run, nothing remembered, so a
// package installed or a variable changed is seen by the next call.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quendra {

// The system's programs, the last candidates of each search. Tests replace them (with nothing, or
// stand-ins in a temporary folder) so that a machine's own tools cannot answer for the tools folder.
struct ProgramasSistema {
    // Poppler's build only: no system package provides the build that takes "-table".
    std::vector<std::filesystem::path> pdftotext_poppler{"/usr/bin/pdftotext"};
    // The packaged ImageMagick by its full path, never "convert" along PATH (another program of that
    // name may come first there).
    std::vector<std::filesystem::path> convert{"/usr/bin/convert"};
    // Folders that count for Ghostscript when they hold its program.
    std::vector<std::filesystem::path> carpetas_gs{"/usr/bin"};
    // Folders that count for Tesseract when they hold "tesseract". A folder without "tessdata" beside
    // the program runs it without "--tessdata-dir" (the packaged one knows its own).
    std::vector<std::filesystem::path> carpetas_tesseract{"/usr/bin"};
    // pdfinfo, when none stands beside a pdftotext that was found.
    std::vector<std::filesystem::path> pdfinfo{"/usr/bin/pdfinfo"};
};

// The list in use (the defaults above until replaced).
ProgramasSistema programas_sistema();
// Replaces the list for the rest of the process.
void fijar_programas_sistema(ProgramasSistema programas);

// A program's file name on this platform ("pdftotext", "pdftotext.exe").
std::string nombre_programa(std::string_view programa);

// The application's tools folder ("herramientas" in the application folder); none when there is no
// application folder to put it in. Not created here.
std::optional<std::filesystem::path> carpeta_herramientas();

// The Program Files folders: the values of ProgramW6432, ProgramFiles and ProgramFiles(x86), in this
// order, that are set to an absolute path.
std::vector<std::filesystem::path> carpetas_programas();

// The "Quendra/Utils" folders under each Program Files variable that is set to an absolute path, in
// the order ProgramW6432, ProgramFiles, ProgramFiles(x86); then the fixed one. Never empty.
std::vector<std::filesystem::path> carpetas_base_utilidades();

// The candidates of a search, in order: `en_herramientas` under the tools folder (when there is one),
// then `en_base` under each base folder.
std::vector<std::filesystem::path> candidatos_en_carpetas(const std::vector<std::filesystem::path>& en_herramientas,
                                                          const std::vector<std::filesystem::path>& en_base);

// The variable's value as a path when it is set, is valid UTF-8 and names a regular file (links
// followed); else none.
std::optional<std::filesystem::path> ejecutable_de_entorno(const char* variable);
// The same, for a variable that must name a folder.
std::optional<std::filesystem::path> carpeta_de_entorno(const char* variable);

// The first file named after `programa` (platform form) in the folders of PATH; none when PATH is
// unset. Empty entries of PATH are skipped.
std::optional<std::filesystem::path> buscar_en_path(std::string_view programa);

// The two builds of pdftotext. Xpdf's build (the one that takes "-table") is never taken from the
// system's programs.
std::optional<std::filesystem::path> buscar_pdftotext_xpdf();
std::optional<std::filesystem::path> buscar_pdftotext_poppler();
// pdfinfo (either build tells a PDF's page count): beside Poppler's pdftotext, then beside Xpdf's,
// then the system's.
std::optional<std::filesystem::path> buscar_pdfinfo();

// Whether `ruta` names an existing regular file (links followed) or folder; an unreadable path does not.
bool es_fichero(const std::filesystem::path& ruta);
bool es_carpeta(const std::filesystem::path& ruta);

// The first of `candidatos` that is a file.
std::optional<std::filesystem::path> primer_fichero(const std::vector<std::filesystem::path>& candidatos);

// A path as text for a page: invalid UTF-8 becomes U+FFFD.
std::string ruta_como_texto(const std::filesystem::path& ruta);

}  // namespace quendra
