/*
 * Decides whether a file's text is extracted and hands it to the reader for its extension.
 * extraer_texto checks in order: content enabled, the extension taken from the name, admission by
 * the configured filters minus image types, the file size against LIMITE_DOCUMENTO, and an early
 * stop. leer_con_lector then dispatches on the upper-case extension. Archive and office formats go
 * to their own readers, and HTML, FB2, RTF and plain text are read from the file in blocks. Text
 * results pass through resultado_de_texto, which cuts them to LIMITE_TEXTO at a character boundary
 * and turns blank text into SinTexto.
 */
#include "acciones/contenido/extraccion.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "acciones/contenido/lectores.h"
#include "acciones/contenido/unicode.h"
#include "acciones/contenido_antiguos/antiguos.h"
#include "util/texto.h"

namespace quendra {

namespace {

// Lengths are compared first. Only ASCII letters are folded, so non-ASCII bytes must match
// exactly.
bool igual_sin_caso_ascii(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto baja = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return baja(x) == baja(y);
           });
}

// The configured lists may be written in any letter case, while `ext` is already upper case.
bool alguna_igual(const std::vector<std::string>& lista, std::string_view ext) {
    return std::any_of(lista.begin(), lista.end(), [&](const std::string& f) { return igual_sin_caso_ascii(f, ext); });
}

// An exact, case-sensitive match: callers pass the upper-case extension.
bool es_una_de(std::string_view ext, std::initializer_list<std::string_view> lista) {
    return std::find(lista.begin(), lista.end(), ext) != lista.end();
}

// A reader's error text passes through as it is; its text gets the same cut and blank check as
// every other reader's.
ResultadoExtraccion de_texto_o_fallo(TextoOFallo r) {
    if (!r) return ErrorExtraccion{std::move(r.error())};
    return resultado_de_texto(std::move(*r));
}

// The readers that take the file's bytes.
enum class LectorBytes { ninguno, html, fb2, rtf, plano };

LectorBytes lector_de_bytes(std::string_view ext) {
    if (es_una_de(ext, {"HTM", "HTML", "SHTM", "CHTM", "SHTML", "CHTML"})) return LectorBytes::html;
    if (ext == "FB2") return LectorBytes::fb2;
    if (ext == "RTF") return LectorBytes::rtf;
    if (es_una_de(ext, {"TXT", "TEXT", "INI", "CSV", "CFG", "BAT", "PHP", "ASP", "CSS", "IIF", "PRC", "XML"})) {
        return LectorBytes::plano;
    }
    return LectorBytes::ninguno;
}

}  // namespace

// Precondition for the loop: t.size() > limite, so t[corte] is in range. Example: "aé" is 61 C3 A9
// and limite is 2. t[2] = A9 is a continuation byte, so corte becomes 1 and the result is "a". A
// cut that lands on a lead byte stays there.
std::string_view cortar_en_caracter(std::string_view t, std::size_t limite) {
    if (t.size() <= limite) return t;
    std::size_t corte = limite;
    // Back to the start of the character that holds byte `limite` (continuation bytes are 10xxxxxx).
    while (corte > 0 && (static_cast<unsigned char>(t[corte]) & 0xC0) == 0x80) --corte;
    return t.substr(0, corte);
}

// Only the last path component counts, after either kind of slash. "informe.tar.gz" gives "GZ",
// while "LEEME" and ".perfil" give an empty extension. The text is repaired to UTF-8 before it is
// upper-cased.
std::string extension_mayusculas(std::string_view nombre) {
    const std::size_t barra = nombre.find_last_of("/\\");
    const std::string_view componente = barra == std::string_view::npos ? nombre : nombre.substr(barra + 1);
    const std::size_t punto = componente.rfind('.');
    if (punto == std::string_view::npos || punto == 0) return {};
    return mayusculas(utf8_reparado(componente.substr(punto + 1)));
}

// Image extensions are refused even when the filters list them.
bool extension_admitida(const ConfigContenido& config, std::string_view ext) {
    if (ext.empty() || !config.contenido) return false;
    if (es_una_de(ext, {"TIFF", "JPEG", "TIF", "PNG", "JPG", "BMP", "GIF"})) return false;
    return alguna_igual(config.filtros, ext);
}

ResultadoExtraccion resultado_de_texto(std::string texto) {
    texto.resize(cortar_en_caracter(texto, LIMITE_TEXTO).size());
    if (es_blanco(texto)) return SinTexto{};
    return TextoExtraido{std::move(texto)};
}

namespace {

// Format readers are matched before the byte readers. config.planas is consulted only for
// extensions no built-in reader claims, so it cannot send PDF or DOCX to the plain reader. Slides
// are joined by unir_diapositivas instead of resultado_de_texto.
ResultadoExtraccion leer_con_lector(const std::string& ruta, const std::string& ext, const ConfigContenido& config,
                                    const LocalizadoresPdftotext& pdftotext, const std::stop_token& parada,
                                    std::uint64_t tamano) {
    if (ext == "PDF") return texto_pdf(ruta, pdftotext, parada);
    if (es_una_de(ext, {"DOCX", "DOCM", "DOTX", "DOTM"})) return de_texto_o_fallo(texto_docx(ruta, LIMITE_PARTE, parada));
    if (es_una_de(ext, {"XLSX", "XLSM"})) return de_texto_o_fallo(texto_xlsx(ruta, parada));
    if (es_una_de(ext, {"PPTX", "PPSX", "PPTM"})) {
        auto diapositivas = texto_pptx(ruta, parada);
        if (!diapositivas) return ErrorExtraccion{std::move(diapositivas.error())};
        return unir_diapositivas(std::move(*diapositivas));
    }
    if (es_una_de(ext, {"ODT", "ODS", "ODP"})) return de_texto_o_fallo(texto_odf(ruta, parada));
    if (ext == "EPUB") return de_texto_o_fallo(texto_epub(ruta, parada));
    if (es_una_de(ext, {"XLS", "XLSB"})) return de_texto_o_fallo(texto_hoja_calculo(ruta, parada));
    if (es_una_de(ext, {"DOC", "DOT"})) return de_texto_o_fallo(texto_doc(ruta, parada));
    if (es_una_de(ext, {"PPT", "PPS", "POT"})) return de_texto_o_fallo(texto_ppt(ruta, parada));

    LectorBytes lector = lector_de_bytes(ext);
    if (lector == LectorBytes::ninguno && alguna_igual(config.planas, ext)) {
        lector = LectorBytes::plano;
    }
    switch (lector) {
        case LectorBytes::ninguno: return ExtraccionOmitida{"formato no soportado todavia (fases siguientes)"};
        // Read from the file a block at a time: only what can survive the text limit is kept.
        case LectorBytes::html: return texto_de_fichero(ruta, LectorTexto::html, tamano, parada);
        case LectorBytes::fb2: return texto_de_fichero(ruta, LectorTexto::fb2, tamano, parada);
        case LectorBytes::plano: return texto_de_fichero(ruta, LectorTexto::plano, tamano, parada);
        case LectorBytes::rtf: return texto_de_fichero(ruta, LectorTexto::rtf, tamano, parada);
    }
    // Returned only for a LectorBytes value outside its named ones.
    return ExtraccionOmitida{"formato no soportado todavia (fases siguientes)"};
}

}  // namespace

// Disabled content is reported before the extension is looked at. A failed stat gives the system's
// error text. The size bound is checked before any reader opens the file.
ResultadoExtraccion extraer_texto(const std::string& ruta, std::string_view nombre, const ConfigContenido& config,
                                  const LocalizadoresPdftotext& pdftotext, std::stop_token parada) {
    if (!config.contenido) return ExtraccionOmitida{"contenido desactivado para este equipo"};
    const std::string ext = extension_mayusculas(nombre);
    if (!extension_admitida(config, ext)) return ExtraccionOmitida{"extension fuera de CONTENIDO_FIL"};
    struct stat st {};
    if (::stat(ruta.c_str(), &st) != 0) return ErrorExtraccion{std::strerror(errno)};
    if (static_cast<std::uint64_t>(st.st_size) > LIMITE_DOCUMENTO) return ErrorExtraccion{"el documento es demasiado grande"};
    // A stop already requested is answered without opening the file.
    if (parada.stop_requested()) return ErrorExtraccion{std::string(kExtraccionDetenida)};
    auto r = leer_con_lector(ruta, ext, config, pdftotext, parada, static_cast<std::uint64_t>(st.st_size));
    // Whatever a reader gave once stopped is cut short somewhere: never a document's text.
    if (parada.stop_requested() && !std::holds_alternative<ExtraccionOmitida>(r)) {
        return ErrorExtraccion{std::string(kExtraccionDetenida)};
    }
    return r;
}

}  // namespace quendra
