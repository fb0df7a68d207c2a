#pragma once
// Readers of the formats older than the XML office formats: Word and PowerPoint 97-2003 (compound
// files), RTF, and the binary workbooks (XLS, XLSB). The extraction dispatcher picks them by
// extension and passes their text through `resultado_de_texto`.

#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "acciones/contenido/lectores.h"

namespace quendra {

// The readers of compound files. A stop request ends their reading of the file (see abrir_cfb).
TextoOFallo texto_doc(const std::string& ruta, std::stop_token parada = {});
// The text of a Word document's pieces: field instructions (between a field's begin and separator
// marks, nested fields too) dropped and their results kept; paragraph, line and page marks as line
// breaks, cell marks as tabs, other control characters dropped.
std::string texto_piezas_doc(std::string_view bruto);
TextoOFallo texto_ppt(const std::string& ruta, std::stop_token parada = {});

// Records nested deeper than this are not read, so a crafted presentation cannot exhaust the stack.
inline constexpr int PROFUNDIDAD_PPT = 12;
// Appends to `salida` the text atoms of the records between `inicio` and `fin` of a presentation's
// record stream, walking containers down to PROFUNDIDAD_PPT; a record that overruns its container
// ends its level. Stops once `salida` holds LIMITE_TEXTO bytes.
void recorrer_registros_ppt(std::string_view flujo, std::uint64_t inicio, std::uint64_t fin, std::string& salida,
                            int profundidad);

// Never fails: damaged escapes and groups are skipped.
std::string texto_rtf(std::string_view bytes);
// The same read a piece at a time: the pieces given in order give the text of them joined, and
// only a token cut by a piece's end is kept between pieces.
struct EstadoRtf;
class LectorRtf final {
public:
    LectorRtf();
    ~LectorRtf();
    LectorRtf(const LectorRtf&) = delete;
    LectorRtf& operator=(const LectorRtf&) = delete;
    // False once the text has reached LIMITE_TEXTO: nothing after it can count.
    bool anadir(std::string_view trozo);
    std::string terminar() &&;

private:
    std::unique_ptr<EstadoRtf> estado_;
    std::string resto_;
};
// The binary workbooks; a stop request ends the reading between sheets and inside one.
TextoOFallo texto_hoja_calculo(const std::string& ruta, std::stop_token parada = {});

}  // namespace quendra
