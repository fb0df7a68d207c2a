/*
 * Finds the three OCR tools and reports where they are. ImageMagick's convert and Tesseract's
 * folder are each sought first through a QEB_ environment variable, then in relative candidate
 * folders, then among the system's programs, and the first hit wins. Ghostscript's folder is
 * sought the same way. ocr_estado runs all three searches with the versions a ConfigOcr asks for.
 */
#include "acciones/ocr/localizadores.h"

#include "acciones/herramientas/descubrimiento.h"

namespace quendra {

// "6.8.9" passes, while "../x" and "a\b" fail on their separator, so the caller's path keeps
// exactly one folder for the version.
bool version_imagemagick_valida(std::string_view version) {
    if (version.empty() || version == "." || version == "..") return false;
    for (char c : version) {
        if (c == '/' || c == '\\' || c == ':' || c == '\0') return false;
    }
    return true;
}

std::optional<std::filesystem::path> buscar_imagemagick(std::string_view version) {
    // The environment variable wins before the version is even looked at, so an invalid version
    // does not stop it.
    if (auto v = ejecutable_de_entorno("QEB_IMAGEMAGICK")) return v;
    const std::string exe = nombre_programa("convert");
    std::vector<std::filesystem::path> relativos;
    // The version becomes a folder of the path: anything but one plain name could climb out of it.
    if (version_imagemagick_valida(version)) {
        relativos.push_back(std::filesystem::path("ImageMagick") / std::string(version) / exe);
    }
    relativos.push_back(std::filesystem::path("ImageMagick") / exe);
    if (auto r = primer_fichero(candidatos_en_carpetas(relativos, relativos))) return r;
    return primer_fichero(programas_sistema().convert);
}

std::optional<std::filesystem::path> programa_ghostscript(const std::filesystem::path& carpeta) {
    // The order decides which program wins when a folder holds more than one of them.
    for (const char* nombre : {"gswin32c", "gswin64c", "gs"}) {
        auto programa = carpeta / nombre_programa(nombre);
        if (es_fichero(programa)) return programa;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> buscar_ejecutable_gs(const std::vector<std::filesystem::path>& carpetas) {
    for (const auto& carpeta : carpetas) {
        // This returns the folder, not the program, because the folder is what goes on convert's
        // PATH.
        if (programa_ghostscript(carpeta)) return carpeta;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> buscar_ghostscript() {
    // The QEB_GS_DIR folder is returned without checking that it holds a Ghostscript program.
    if (auto v = carpeta_de_entorno("QEB_GS_DIR")) return v;
    auto carpetas = candidatos_en_carpetas({"gs"}, {"gs"});
    for (auto& c : programas_sistema().carpetas_gs) carpetas.push_back(std::move(c));
    return buscar_ejecutable_gs(carpetas);
}

std::optional<std::filesystem::path> primer_tesseract_existente(const std::vector<std::filesystem::path>& carpetas,
                                                               std::string_view programa) {
    for (const auto& carpeta : carpetas) {
        if (es_fichero(carpeta / std::string(programa))) return carpeta;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> buscar_tesseract(std::string_view version) {
    const std::string exe = nombre_programa("tesseract");
    std::vector<std::filesystem::path> carpetas;
    // QEB_TESSERACT_DIR is only the first candidate here: it is skipped unless the program is a
    // file in it.
    if (auto v = carpeta_de_entorno("QEB_TESSERACT_DIR")) carpetas.push_back(std::move(*v));
    std::vector<std::filesystem::path> relativos;
    // Only the default version adds the versioned folders, and win64 is tried before win32.
    if (version == kTesseractVerDefecto) {
        relativos.push_back(std::filesystem::path("Tesseract_5.00") / "win64");
        relativos.push_back(std::filesystem::path("Tesseract_5.00") / "win32");
    }
    relativos.emplace_back("Tesseract");
    for (auto& c : candidatos_en_carpetas(relativos, relativos)) carpetas.push_back(std::move(c));
    for (auto& c : programas_sistema().carpetas_tesseract) carpetas.push_back(std::move(c));
    return primer_tesseract_existente(carpetas, exe);
}

std::filesystem::path programa_tesseract(const std::filesystem::path& carpeta) {
    return carpeta / nombre_programa("tesseract");
}

std::optional<std::filesystem::path> tessdata_de(const std::filesystem::path& carpeta) {
    auto tessdata = carpeta / "tessdata";
    if (!es_carpeta(tessdata)) return std::nullopt;
    return tessdata;
}

std::string version_imagemagick(const std::optional<ConfigOcr>& config) {
    if (config && config->imagemagick_ver) return *config->imagemagick_ver;
    return std::string(kImagemagickVerDefecto);
}

std::string version_tesseract(const std::optional<ConfigOcr>& config) {
    if (config && config->tesseract_ver) return *config->tesseract_ver;
    return std::string(kTesseractVerDefecto);
}

EstadoOcr ocr_estado(const std::optional<ConfigOcr>& config) {
    EstadoOcr e;
    if (auto r = buscar_imagemagick(version_imagemagick(config))) e.imagemagick = ruta_como_texto(*r);
    if (auto r = buscar_ghostscript()) e.ghostscript = ruta_como_texto(*r);
    // Tesseract's entry is its program's path, while Ghostscript's entry is a folder. A tool that
    // was not found leaves its field unset.
    if (auto r = buscar_tesseract(version_tesseract(config))) e.tesseract = ruta_como_texto(programa_tesseract(*r));
    return e;
}

}  // namespace quendra
