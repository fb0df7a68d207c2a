/*
 * Turns a page's relative path into cleaned parts joined under a destination folder, and names the
 * files placed beside a destination: its partial file and its copy names. unir_ruta_relativa
 * builds on partes_ruta_relativa's parts. nombre_libre_copia tries nombre_copia with rising
 * numbers until existe_algo finds nothing there. tamano_esperado_respuesta reads the promised size
 * from an answer's headers.
 */
#include "acciones/bajar/rutas.h"

#include <sys/stat.h>

#include "red/fichero.h"
#include "util/nombres.h"
#include "util/texto.h"

namespace quendra::bajar {

std::expected<std::vector<std::string>, std::string> partes_ruta_relativa(std::string_view relativa) {
    std::vector<std::string> partes;
    std::size_t inicio = 0;
    for (;;) {
        const auto fin = relativa.find('/', inicio);
        const auto pieza = relativa.substr(inicio, fin == std::string_view::npos ? std::string_view::npos : fin - inicio);
        // An empty piece comes from a leading, trailing or doubled "/", so "/a", "a/" and "a//b"
        // are all refused, as is an empty `relativa`.
        if (pieza.empty() || pieza == "." || pieza == "..") return std::unexpected(std::string(kRutaNoValida));
        std::string limpia = limpiar_nombre_ruta(pieza);
        while (!limpia.empty() && (limpia.back() == '.' || limpia.back() == ' ')) limpia.pop_back();
        // A piece such as "..." passes the check above but is emptied by the trimming of trailing
        // dots and blanks, so it is refused here.
        if (limpia.empty()) return std::unexpected(std::string(kRutaNoValida));
        partes.push_back(std::move(limpia));
        if (fin == std::string_view::npos) break;
        inicio = fin + 1;
    }
    if (partes.empty()) return std::unexpected(std::string(kRutaNoValida));
    return partes;
}

std::expected<std::filesystem::path, std::string> unir_ruta_relativa(const std::filesystem::path& base,
                                                                     std::string_view relativa) {
    auto partes = partes_ruta_relativa(relativa);
    if (!partes) return std::unexpected(std::move(partes.error()));
    std::filesystem::path r = base;
    for (const auto& p : *partes) r /= p;
    return r;
}

std::filesystem::path ruta_parcial(const std::filesystem::path& destino) {
    std::string nombre = destino.filename().string();
    nombre += kSufijoParcial;
    return destino.parent_path() / nombre;
}

bool existe_algo(const std::filesystem::path& ruta) {
    struct stat st {};
    // lstat does not follow links, so a dangling link still counts as taken.
    return ::lstat(ruta.c_str(), &st) == 0;
}

std::filesystem::path nombre_copia(const std::filesystem::path& ruta, std::uint64_t n) {
    const std::string nombre = utf8_reparado(ruta.filename().string());
    // "a.tar.gz" keeps "a.tar" as its stem; ".perfil", whose only dot leads, is all stem.
    const auto punto = nombre.rfind('.');
    const bool con_extension = punto != std::string::npos && punto != 0;
    const std::string tronco = con_extension ? nombre.substr(0, punto) : nombre;
    const std::string extension = con_extension ? nombre.substr(punto) : std::string();
    return ruta.parent_path() / (tronco + " (" + std::to_string(n) + ")" + extension);
}

std::filesystem::path nombre_libre_copia(const std::filesystem::path& ruta) {
    // Numbering starts at 2, and the loop returns only once a free name is found.
    for (std::uint64_t n = 2;; ++n) {
        auto candidato = nombre_copia(ruta, n);
        if (!existe_algo(candidato)) return candidato;
    }
}

std::uint64_t tamano_esperado_respuesta(const red::Respuesta& respuesta, bool parcial) {
    // A 200 without Content-Length gives 0, which turns off the size check.
    if (!parcial) return respuesta.longitud_contenido().value_or(0);
    const auto rango = respuesta.cabecera("content-range");
    if (!rango) return 0;
    // For a 206, only the total after the "/" of Content-Range counts, not the length of the range
    // sent.
    return red::total_de_rango(*rango).value_or(0);
}

}  // namespace quendra::bajar
