#include "acciones/ocr/ejecutor.h"

#include "plataforma/procesos.h"
#include "util/texto.h"

namespace quendra {

std::expected<std::string, std::string> ejecutar_con_ghostscript(const std::filesystem::path& programa,
                                                                 const std::vector<std::string>& argumentos,
                                                                 const std::optional<EntornoImagemagick>& imagemagick,
                                                                 const LugarHerramienta& lugar, std::stop_token parada,
                                                                 std::chrono::milliseconds limite) {
    // A bare name would be looked up along the child's PATH, which is not ours.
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
    if (imagemagick) {
        orden.entorno_extra.emplace_back("PATH", imagemagick->programas.string());
        orden.entorno_extra.emplace_back("MAGICK_CONFIGURE_PATH", imagemagick->configuracion.string());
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
