/*
 * Gives each reading-tool test an environment in which no tool variable is set and the list of
 * system programs is empty, and puts back the previous list when the test ends. The helpers write
 * runnable shell scripts and install a pdfinfo that reports a chosen page count.
 */
#include "comun.h"

namespace quendra::pruebas {

ConHerramientas::ConHerramientas() {
    // The tool variables and the Program Files bases are cleared, so no folder on this machine can
    // answer a lookup.
    for (const char* v : {"QEB_PDFTOTEXT_XPDF", "QEB_PDFTOTEXT_POPPLER", "QEB_IMAGEMAGICK", "QEB_GS_DIR",
                          "QEB_TESSERACT_DIR", "QEB_TESSERACT", "ProgramW6432", "ProgramFiles", "ProgramFiles(x86)"}) {
        entorno.poner(v, std::nullopt);
    }
    // The previous list is already in `previos_`, because member initialisers run before the
    // constructor body.
    fijar_programas_sistema(ProgramasSistema{{}, {}, {}, {}, {}});
}

ConHerramientas::~ConHerramientas() { fijar_programas_sistema(previos_); }

std::filesystem::path ConHerramientas::herramientas() const {
    return entorno.config() / "com.quendra.desktop" / "herramientas";
}

void ConHerramientas::escribir_programa(const std::filesystem::path& ruta, const std::string& cuerpo) {
    escribir_fichero(ruta, "#!/bin/sh\n" + cuerpo + "\n");
    // Sets the permissions to exactly owner read, write and execute, so the script can be run.
    std::filesystem::permissions(ruta, std::filesystem::perms::owner_all);
}

void ConHerramientas::poner_pdfinfo(int paginas) {
    const auto p = entorno.raiz() / "sistema" / "pdfinfo";
    // The Title line also holds "Pages: 99", so the count comes out as `paginas` only when the
    // field at the start of a line is read.
    escribir_programa(p, "printf 'Title:          Pages: 99\\nPages:          " + std::to_string(paginas) + "\\n'");
    ProgramasSistema sistema = programas_sistema();
    sistema.pdfinfo = {p};
    fijar_programas_sistema(sistema);
}

}  // namespace quendra::pruebas
