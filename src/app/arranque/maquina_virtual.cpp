#include "app/arranque/maquina_virtual.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace quendra {
namespace {

// The files that together say what the registry's BIOS key says on Windows.
constexpr std::array<const char*, 11> kFicherosDmi = {
    "bios_vendor",   "bios_version",  "bios_date",    "board_vendor", "board_name",    "board_version",
    "sys_vendor",    "product_name",  "product_family", "product_version", "chassis_vendor"};

}  // namespace

std::optional<std::string> leer_cadenas_dmi(const std::filesystem::path& carpeta) {
    std::string texto;
    bool alguno = false;
    for (const char* nombre : kFicherosDmi) {
        std::ifstream f(carpeta / nombre, std::ios::binary);
        if (!f) continue;
        std::ostringstream contenido;
        contenido << f.rdbuf();
        if (f.bad()) continue;
        alguno = true;
        texto += contenido.str();
        if (!texto.empty() && texto.back() != '\n') texto.push_back('\n');
    }
    if (!alguno) return std::nullopt;
    return texto;
}

std::optional<std::string_view> palabra_maquina_virtual(std::string_view texto) {
    // fromUTF8 replaces every ill-formed sequence with U+FFFD; the root locale gives the full,
    // language-neutral lower-case mapping.
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(texto.data(), static_cast<int32_t>(texto.size())));
    u.toLower(icu::Locale::getRoot());
    std::string minusculas;
    u.toUTF8String(minusculas);
    for (std::string_view palabra : kPalabrasMaquinaVirtual) {
        if (minusculas.find(palabra) != std::string::npos) return palabra;
    }
    return std::nullopt;
}

bool interruptor_grafico_maquina_virtual(const std::filesystem::path& carpeta_dmi) {
    if (std::getenv(kVariableOpcionesMotor) != nullptr) return false;
    auto cadenas = leer_cadenas_dmi(carpeta_dmi);
    if (!cadenas || !palabra_maquina_virtual(*cadenas)) return false;
    // Before any other thread exists: nothing else reads the environment meanwhile.
    return ::setenv(kVariableOpcionesMotor, std::string(kSinGpu).c_str(), 1) == 0;
}

}  // namespace quendra
