// libFuzzer entry of the binary workbook reader of the ZIP family, past the archive (whose checksums
// would stop nearly every mutation): the input is the workbook's parts joined by "|parte|", in the
// order of kNombres, further parts being further sheets. The checks: comprobar_libro.h.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "comprobar_libro.h"

namespace {

constexpr std::string_view kNombres[] = {"xl/workbook.bin", "xl/_rels/workbook.bin.rels", "xl/sharedStrings.bin"};
constexpr std::string_view kSeparador = "|parte|";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t n) {
    std::string_view resto(reinterpret_cast<const char*>(datos), n);
    std::map<std::string, std::string, std::less<>> partes;
    for (std::size_t i = 0;; ++i) {
        const std::size_t corte = resto.find(kSeparador);
        const std::string nombre = i < std::size(kNombres) ? std::string(kNombres[i])
                                                             : "xl/worksheets/sheet" + std::to_string(i - 2) + ".bin";
        partes.emplace(nombre, std::string(resto.substr(0, corte)));
        if (corte == std::string_view::npos) break;
        resto.remove_prefix(corte + kSeparador.size());
    }
    if (const auto libro = quendra::abrir_xlsb_de_partes(std::move(partes))) quendra::fuzz::comprobar_libro(*libro, n);
    return 0;
}
