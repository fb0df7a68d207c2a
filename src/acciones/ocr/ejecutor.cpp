#include "acciones/ocr/ejecutor.h"

#include <cstdlib>

#include "plataforma/procesos.h"
#include "util/texto.h"

namespace quendra {

std::optional<std::string> path_con_ghostscript(const std::filesystem::path& carpeta_gs,
                                                const std::optional<std::string_view>& path_actual) {
    const std::string primera = carpeta_gs.string();
    if (primera.find(':') != std::string::npos || primera.find('\0') != std::string::npos) return std::nullopt;
    std::string path = primera;
    if (!path_actual) return path;
    std::string_view resto = *path_actual;
    while (!resto.empty()) {
        const auto fin = resto.find(':');
        const auto carpeta = resto.substr(0, fin);
        if (!carpeta.empty()) {
            path += ':';
            path.append(carpeta);
        }
        if (fin == std::string_view::npos) break;
        resto.remove_prefix(fin + 1);
    }
    return path;
}

std::expected<std::string, std::string> ejecutar_con_ghostscript(const std::filesystem::path& programa,
                                                                 const std::vector<std::string>& argumentos,
                                                                 const std::optional<std::filesystem::path>& carpeta_gs,
                                                                 const LugarHerramienta& lugar, std::stop_token parada,
                                                                 std::chrono::milliseconds limite) {
    // A bare name would be looked up along the child's PATH, where Ghostscript's folder now comes first.
    std::error_code ec;
    const auto absoluto = std::filesystem::absolute(programa, ec);
    const std::string nombre = programa.string();

    OrdenPrograma orden;
    orden.programa = (ec ? programa : absoluto).string();
    orden.argumentos = argumentos;
    orden.limite = limite;
    orden.tope_salida = kTopeSalidaHerramienta;
    orden.parada = std::move(parada);
    orden.directorio = lugar.carpeta;
    orden.heredados = lugar.heredados;
    if (carpeta_gs && !carpeta_gs->empty()) {
        const auto carpeta = std::filesystem::absolute(*carpeta_gs, ec);
        const char* actual = std::getenv("PATH");
        const auto path = path_con_ghostscript(ec ? *carpeta_gs : carpeta,
                                               actual ? std::optional<std::string_view>(actual) : std::nullopt);
        if (path) orden.entorno_extra.emplace_back("PATH", *path);
    }

    const auto r = ejecutar_programa(orden);
    if (!r) return std::unexpected("no se pudo ejecutar " + nombre + ": " + r.error());
    if (r->cancelado) return std::unexpected(std::string(kEjecucionCancelada));
    if (r->tiempo_agotado) {
        return std::unexpected(nombre + " no termino en " +
                               std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limite).count()) + " s");
    }
    if (r->codigo != 0) {
        const std::string errores = recortar_espacios(utf8_reparado(r->errores));
        if (errores.empty()) return std::unexpected(nombre + " termino con error");
        auto linea = std::string_view(errores).substr(0, errores.find('\n'));
        if (linea.ends_with('\r')) linea.remove_suffix(1);
        return std::unexpected(std::string(linea));
    }
    // A cut output would pass for the whole one.
    if (r->salida_recortada) {
        return std::unexpected(nombre + " dio mas de " + std::to_string(kTopeSalidaHerramienta) + " bytes de salida");
    }
    return utf8_reparado(r->salida);
}

}  // namespace quendra
