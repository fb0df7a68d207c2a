#pragma once
// Shared by the reading-tool tests: an isolated environment with none of the tool variables set and
// an empty list of system programs (so this machine's own tools never answer for a test), restored
// when the test ends.

#include <filesystem>
#include <string>

#include "acciones/herramientas/descubrimiento.h"
#include "soporte/entorno.h"

namespace quendra::pruebas {

class ConHerramientas : public ConEntornoAislado {
protected:
    ConHerramientas();
    ~ConHerramientas() override;

    // The tools folder the locators see in this environment.
    std::filesystem::path herramientas() const;
    // An executable shell script at `ruta` (folders made as needed).
    static void escribir_programa(const std::filesystem::path& ruta, const std::string& cuerpo);
    // The system's pdfinfo, a stand-in that counts `paginas` whatever the document.
    void poner_pdfinfo(int paginas);

private:
    ProgramasSistema previos_ = programas_sistema();
};

}  // namespace quendra::pruebas
