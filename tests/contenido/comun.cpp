#include "comun.h"

#include <fstream>

#include <gtest/gtest.h>

namespace quendra::pruebas {

void escribir_programa(const std::filesystem::path& ruta, const std::string& cuerpo) {
    std::filesystem::create_directories(ruta.parent_path());
    {
        std::ofstream f(ruta, std::ios::binary);
        f << "#!/bin/sh\n" << cuerpo << "\n";
    }
    std::filesystem::permissions(ruta, std::filesystem::perms::owner_all);
}

LocalizadoresPdftotext solo_programas(std::optional<std::string> xpdf, std::optional<std::string> poppler) {
    return {[xpdf] { return xpdf; }, [poppler] { return poppler; }};
}

}  // namespace quendra::pruebas

namespace quendra {

void PrintTo(const ResultadoExtraccion& r, std::ostream* os) {
    const auto corto = [](const std::string& t) { return t.size() > 200 ? t.substr(0, 200) + "..." : t; };
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, TextoExtraido>) *os << "Texto(" << v.texto.size() << ": " << corto(v.texto) << ")";
            else if constexpr (std::is_same_v<T, PaginasExtraidas>) *os << "Paginas(" << v.paginas.size() << ")";
            else if constexpr (std::is_same_v<T, ExtraccionOmitida>) *os << "Omitido(" << v.motivo << ")";
            else if constexpr (std::is_same_v<T, SinHerramienta>) *os << "SinHerramienta(" << v.herramienta << ")";
            else if constexpr (std::is_same_v<T, SinTexto>) *os << "SinTexto";
            else *os << "Error(" << v.mensaje << ")";
        },
        r);
}

}  // namespace quendra
