/*
 * Builds the application's ImageMagick policy text once, keeps a copy on disk that is written
 * again only when it is not already a plain file with that exact text, and makes each call's
 * private "programas" folder holding at most a link to Ghostscript. preparar_imagemagick runs
 * these in order (policy, programs folder, call folder), and the first failure ends it with that
 * step's text. Every folder handed back is absolute and holds no ":", since each lands in a
 * ":"-separated list.
 */
#include "acciones/ocr/politica_imagemagick.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "acciones/ocr/localizadores.h"
#include "plataforma/ficheros.h"
#include "plataforma/rutas.h"

namespace quendra {

namespace {

namespace fs = std::filesystem;

// The coders a reading call uses: a document's formats by its signature, what Ghostscript hands back
// for a PDF page (PAM for CMYK, PBM for -monochrome), the page image formats both ways, and "info:"
// for the page size and the frame count. PostScript input is never needed. Four threads at most:
// each thread's stack counts against the memory limit of every reading tool, and many cores would
// leave a page less room.
constexpr std::string_view kPoliticaAntesDelTiempo = R"(<?xml version="1.0" encoding="UTF-8"?>
<!-- Written by Quendra Dazo for the ImageMagick runs of its reading calls; it is written again
     whenever it differs. -->
<policymap>
  <policy domain="resource" name="memory" value="256MiB"/>
  <policy domain="resource" name="map" value="512MiB"/>
  <policy domain="resource" name="disk" value="1GiB"/>
  <policy domain="resource" name="width" value="16KP"/>
  <policy domain="resource" name="height" value="16KP"/>
  <policy domain="resource" name="area" value="128MP"/>
  <policy domain="resource" name="thread" value="4"/>
  <policy domain="resource" name="time" value=")";
// The time limit is spliced between the two halves: with kLimiteImagemagick at 120 the entry reads
// value="120".
constexpr std::string_view kPoliticaTrasElTiempo = R"("/>
  <policy domain="delegate" rights="none" pattern="*"/>
  <policy domain="delegate" rights="execute" pattern="gs"/>
  <policy domain="coder" rights="none" pattern="*"/>
  <policy domain="coder" rights="read" pattern="{PDF,PAM,PBM,PNG,JPEG,TIFF,GIF,BMP,WEBP}"/>
  <policy domain="coder" rights="read|write" pattern="{PNG,TIF,TIFF,JPG,JPEG,BMP,GIF,WEBP,PNM,PBM,PGM,PPM}"/>
  <policy domain="coder" rights="write" pattern="INFO"/>
  <policy domain="path" rights="none" pattern="@*"/>
</policymap>
)";

// PATH and MAGICK_CONFIGURE_PATH are lists split at ":": a folder with one in it would be two.
std::expected<fs::path, std::string> en_una_lista(const fs::path& carpeta) {
    std::error_code ec;
    // A relative folder is made absolute against the current one first, so the ":" test sees the
    // whole path: "/tmp/a:b" is refused.
    auto absoluta = fs::absolute(carpeta, ec);
    if (ec) return std::unexpected(ec.message());
    if (absoluta.string().find(':') != std::string::npos) {
        return std::unexpected("la ruta " + absoluta.string() + " contiene \":\"");
    }
    return absoluta;
}

const std::string& texto_politica() {
    // A function-local static: built on first use, its initialisation safe against racing threads,
    // and the returned reference stays valid for the process.
    static const std::string texto = std::string(kPoliticaAntesDelTiempo) + std::to_string(kLimiteImagemagick.count()) +
                                     std::string(kPoliticaTrasElTiempo);
    return texto;
}

bool politica_en_su_sitio(const fs::path& ruta) {
    std::error_code ec;
    // symlink_status does not follow links, so a link at the policy's path, even to an identical
    // file, counts as not in place and the policy is written again.
    if (!fs::is_regular_file(fs::symlink_status(ruta, ec))) return false;
    const auto leida = leer_fichero_entero(ruta);
    // An unreadable file also counts as not in place.
    return leida && *leida == texto_politica();
}

std::expected<fs::path, std::string> poner_programas(const fs::path& carpeta_llamada,
                                                      const std::optional<fs::path>& carpeta_gs) {
    auto llamada = en_una_lista(carpeta_llamada);
    if (!llamada) return llamada;
    const auto programas = *llamada / "programas";
    // mkdir fails on any existing entry, so only a folder made by this call gets the Ghostscript
    // link; 0700 keeps it to its owner.
    if (::mkdir(programas.c_str(), 0700) != 0) {
        // Made by an earlier run of the same call.
        const int e = errno;
        std::error_code ec;
        // An existing real folder (not a link to one) is taken as it is, without adding a link;
        // anything else at that name fails with errno's text.
        if (e == EEXIST && fs::is_directory(fs::symlink_status(programas, ec))) return programas;
        return std::unexpected(std::string(std::strerror(e)));
    }
    const auto gs = carpeta_gs ? programa_ghostscript(*carpeta_gs) : std::nullopt;
    // No Ghostscript folder, or no program found in it: the folder stays empty.
    if (!gs) return programas;
    std::error_code ec;
    const auto destino = fs::absolute(*gs, ec);
    // An absolute target resolves the same from whatever folder convert runs in, and the link
    // takes the program's own file name so a PATH lookup of that name finds it.
    if (!ec) fs::create_symlink(destino, programas / gs->filename(), ec);
    if (ec) return std::unexpected(ec.message());
    return programas;
}

}  // namespace

std::string_view politica_imagemagick() { return texto_politica(); }

fs::path ruta_politica_imagemagick() { return carpeta_aplicacion() / "imagemagick" / "policy.xml"; }

std::expected<fs::path, std::string> asegurar_politica_imagemagick() {
    const auto ruta = ruta_politica_imagemagick();
    auto fallo = [&ruta](const std::string& por_que) {
        return std::unexpected("no se pudo poner la politica de ImageMagick en " + ruta.string() + ": " + por_que);
    };
    auto carpeta = en_una_lista(ruta.parent_path());
    if (!carpeta) return fallo(carpeta.error());
    // A policy already in place skips making the folder and writing.
    if (politica_en_su_sitio(ruta)) return carpeta;
    std::error_code ec;
    fs::create_directories(*carpeta, ec);
    if (ec) return fallo(ec.message());
    if (auto escrita = escribir_fichero_atomico(ruta, texto_politica()); !escrita) return fallo(escrita.error());
    return carpeta;
}

std::expected<fs::path, std::string> asegurar_programas_imagemagick(const fs::path& carpeta_llamada,
                                                                    const std::optional<fs::path>& carpeta_gs) {
    auto programas = poner_programas(carpeta_llamada, carpeta_gs);
    if (!programas) return std::unexpected("no se pudo preparar el PATH de ImageMagick: " + programas.error());
    return programas;
}

std::expected<EntornoImagemagick, std::string> preparar_imagemagick(const fs::path& carpeta_llamada,
                                                                    const std::optional<fs::path>& carpeta_gs) {
    auto configuracion = asegurar_politica_imagemagick();
    if (!configuracion) return std::unexpected(std::move(configuracion.error()));
    auto programas = asegurar_programas_imagemagick(carpeta_llamada, carpeta_gs);
    if (!programas) return std::unexpected(std::move(programas.error()));
    // Checked again only for its absolute form, which becomes the environment's call folder.
    auto llamada = en_una_lista(carpeta_llamada);
    if (!llamada) return std::unexpected(std::move(llamada.error()));
    return EntornoImagemagick{std::move(*configuracion), std::move(*programas), std::move(*llamada)};
}

}  // namespace quendra
