#pragma once
// Shared by the OCR tests: a private environment whose only tools are the ones a test puts there
// (stand-in scripts that log their arguments, or the system's real programs), fixture paths, and
// the arguments each stand-in was run with, with the call's working folder written as "W".

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "acciones/herramientas/descubrimiento.h"
#include "plataforma/herramienta.h"
#include "soporte/entorno.h"

namespace quendra::pruebas {

inline std::filesystem::path fixture_ocr(const std::string& nombre) {
    return std::filesystem::path(QUENDRA_DIR_PRUEBAS) / "fixtures" / nombre;
}

// The largest peak resident memory of any program this test program has waited for, and of the
// programs those waited for, by their resource usage.
std::uint64_t pico_de_los_hijos();

// What a reading tool may reach: the memory limit of every reading tool, plus the policy's limit of
// convert's pixel cache mapped from a file, whose pages count as resident without being its data.
inline constexpr std::uint64_t kPicoAdmitido = kLimiteMemoriaHerramienta + (std::uint64_t{512} << 20);

// An executable shell script.
void escribir_guion(const std::filesystem::path& ruta, const std::string& cuerpo);

class TallerOcr : public ConEntornoAislado {
protected:
    TallerOcr();
    ~TallerOcr() override;

    std::filesystem::path herramientas() const { return entorno.raiz() / "herr"; }
    std::filesystem::path registro() const { return entorno.raiz() / "registro.txt"; }
    std::filesystem::path registro_carpetas() const { return entorno.raiz() / "carpetas.txt"; }

    // A stand-in convert: logs "convert" and its arguments as one line (and the folder it runs in
    // beside), then runs `cuerpo`. The
    // default writes its last argument (the output) and answers "100x200" for "info:".
    void poner_convert(const std::string& cuerpo = kConvertNormal);
    // A stand-in tesseract in a folder of its own: logs its arguments, then runs `cuerpo`. The
    // default writes "leido <image file name>" into the output base with ".txt".
    void poner_tesseract(const std::string& cuerpo = kTesseractNormal);
    // Any other stand-in, `nombre` in the tools folder, logged the same way; its path.
    std::filesystem::path poner_registrado(const std::string& nombre, const std::string& cuerpo);
    // The system's programs for what the test does not replace.
    void usar_sistema();

    // Every logged call, in order; the working folder of the call under way written as "W", and the
    // document the call opened, which a tool reads as an inherited descriptor, as "DOC".
    std::vector<std::string> llamadas() const;
    // Where each logged call ran: "<name> <folder>/", the call's folder written as "W".
    std::vector<std::string> carpetas_de_las_llamadas() const;
    // The working folders the OCR work left under the temporary base.
    std::vector<std::string> carpetas_restantes() const;

    static constexpr const char* kConvertNormal =
        "for a; do ultimo=$a; done\n"
        "case \"$ultimo\" in info:) echo 100x200 ;; *) : > \"$ultimo\" ;; esac";
    static constexpr const char* kTesseractNormal = "printf 'leido %s\\n' \"$(basename \"$1\")\" > \"$2.txt\"";

private:
    ProgramasSistema previos_;
};

}  // namespace quendra::pruebas
