#include "taller.h"

#include <sys/resource.h>

#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "plataforma/restos.h"
#include "plataforma/rutas.h"

namespace quendra::pruebas {

namespace fs = std::filesystem;

std::uint64_t pico_de_los_hijos() {
    rusage uso{};
    ::getrusage(RUSAGE_CHILDREN, &uso);
    // ru_maxrss comes in KiB, so it is scaled to bytes, e.g. 2048 KiB gives 2097152;
    // RUSAGE_CHILDREN covers only children already waited for.
    return static_cast<std::uint64_t>(uso.ru_maxrss) * 1024;  // KiB on Linux
}

void escribir_guion(const fs::path& ruta, const std::string& cuerpo) {
    fs::create_directories(ruta.parent_path());
    {
        std::ofstream f(ruta, std::ios::binary);
        f << "#!/bin/sh\n" << cuerpo << "\n";
    }
    // Replaces every permission bit with the owner's read, write and execute.
    fs::permissions(ruta, fs::perms::owner_all);
}

TallerOcr::TallerOcr() : previos_(programas_sistema()) {
    // Nothing of the machine answers unless a test asks for it. A PDF's pages are counted by a
    // stand-in pdfinfo that answers as the real one does, counting the page objects the test's
    // documents write uncompressed (one page for a document that writes none).
    const auto pdfinfo = herramientas() / "sistema" / "pdfinfo";
    // The \b keeps "/Type /Pages" from matching, so a tree of 12 pages and one Pages node counts
    // 12; a count of zero becomes 1, and the output copies pdfinfo's "Pages:" line.
    escribir_guion(pdfinfo, "n=$(/bin/grep -a -o '/Type /Page\\b' \"$1\" | /usr/bin/wc -l)\n[ \"$n\" -gt 0 ] || n=1\n"
                            "printf 'Title:          x\\nPages:          %s\\n' \"$n\"");
    // Only the fifth slot holds a program, so every other system program is left unfound unless a
    // test asks for it.
    fijar_programas_sistema(ProgramasSistema{{}, {}, {}, {}, {pdfinfo}});
    for (const char* v : {"QEB_IMAGEMAGICK", "QEB_GS_DIR", "QEB_TESSERACT_DIR", "QEB_PDFTOTEXT_XPDF",
                          "QEB_PDFTOTEXT_POPPLER", "ProgramW6432", "ProgramFiles", "ProgramFiles(x86)"}) {
        entorno.poner(v, std::nullopt);
    }
    // Tesseract's own threads only slow it down on a machine busy with other tests.
    entorno.poner("OMP_THREAD_LIMIT", "1");
}

TallerOcr::~TallerOcr() { fijar_programas_sistema(previos_); }

namespace {

std::string registrar(const fs::path& registro, const fs::path& carpetas, const std::string& nombre) {
    // The generated prefix writes the name and each argument, space-separated, as one log line,
    // then "<name> <physical cwd>/" to the folders log.
    return "printf '%s' '" + nombre + "' >> '" + registro.string() + "'\n" + "for a; do printf ' %s' \"$a\" >> '" +
           registro.string() + "'; done\n" + "echo >> '" + registro.string() + "'\n" + "printf '%s %s/\\n' '" +
           nombre + "' \"$(pwd -P)\" >> '" + carpetas.string() + "'\n";
}

std::vector<std::string> lineas_sin_carpeta(const fs::path& registro) {
    std::vector<std::string> r;
    std::ifstream f(registro);
    // An absolute path through a quendra-ocr, ocrdoc, lectura or texto folder, plus at most one
    // more component, becomes "W/", e.g. "/tmp/quendra-ocr-7-9/pagina_1.png" gives
    // "W/pagina_1.png".
    const std::regex carpeta(R"(/[^ \[:]*/quendra-(ocr|ocrdoc|lectura|texto)[^/ ]*(/[^/ ]*)?/)");
    const std::regex documento(R"(/dev/fd/[0-9]+)");
    for (std::string linea; std::getline(f, linea);) {
        r.push_back(std::regex_replace(std::regex_replace(linea, carpeta, "W/"), documento, "DOC"));
    }
    return r;
}

}  // namespace

void TallerOcr::poner_convert(const std::string& cuerpo) {
    const auto ruta = herramientas() / "convert";
    escribir_guion(ruta, registrar(registro(), registro_carpetas(), "convert") + cuerpo);
    entorno.poner("QEB_IMAGEMAGICK", ruta.string());
}

void TallerOcr::poner_tesseract(const std::string& cuerpo) {
    const auto carpeta = herramientas() / "tess";
    escribir_guion(carpeta / "tesseract", registrar(registro(), registro_carpetas(), "tesseract") + cuerpo);
    entorno.poner("QEB_TESSERACT_DIR", carpeta.string());
}

fs::path TallerOcr::poner_registrado(const std::string& nombre, const std::string& cuerpo) {
    const auto ruta = herramientas() / nombre;
    escribir_guion(ruta, registrar(registro(), registro_carpetas(), nombre) + cuerpo);
    return ruta;
}

void TallerOcr::usar_sistema() { fijar_programas_sistema(previos_); }

std::vector<std::string> TallerOcr::llamadas() const { return lineas_sin_carpeta(registro()); }

std::vector<std::string> TallerOcr::carpetas_de_las_llamadas() const { return lineas_sin_carpeta(registro_carpetas()); }

std::vector<std::string> TallerOcr::carpetas_restantes() const {
    std::vector<std::string> r;
    auto base = base_temporal();
    // Answers with one marker entry, so a test expecting an empty list fails instead of passing.
    if (!base) return {"sin base temporal"};
    std::error_code ec;
    for (fs::directory_iterator it(*base, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const auto nombre = it->path().filename().string();
        if (nombre.starts_with("quendra-ocr") || nombre.starts_with("quendra-lectura") ||
            nombre.starts_with("quendra-texto")) {
            // "quendra-lectura" is the common parent of the calls' folders, with one (empty once
            // they are gone) for this process.
            if (nombre == "quendra-lectura") {
                const auto propia = it->path() / marca_proceso();
                // This holds only when quendra-lectura is empty or its single entry is this
                // process's own folder and that folder is empty; a missing own folder makes
                // is_empty fail, so the parent is reported.
                const bool solo_la_propia = fs::is_empty(it->path(), ec) ||
                                            (fs::is_empty(propia, ec) && std::distance(fs::directory_iterator(it->path(), ec),
                                                                                       fs::directory_iterator()) == 1);
                if (solo_la_propia) continue;
            }
            r.push_back(nombre);
        }
    }
    return r;
}

}  // namespace quendra::pruebas
