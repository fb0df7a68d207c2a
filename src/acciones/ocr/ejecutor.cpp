#include "acciones/ocr/ejecutor.h"

#include <cstdlib>

#include "util/texto.h"

namespace quendra {

OrdenPrograma orden_con_ghostscript(const std::filesystem::path& programa, const std::vector<std::string>& argumentos,
                                    const std::optional<EntornoImagemagick>& imagemagick,
                                    const LugarHerramienta& lugar, std::stop_token parada,
                                    std::chrono::milliseconds limite) {
    // A bare name would be looked up along the child's PATH, which is not ours.
    std::error_code ec;
    const auto absoluto = std::filesystem::absolute(programa, ec);

    OrdenPrograma orden;
    orden.programa = (ec ? programa : absoluto).string();
    orden.argumentos = argumentos;
    orden.limite = limite;
    orden.tope_salida = kTopeSalidaHerramienta;
    orden.parada = std::move(parada);
    orden.directorio = lugar.carpeta;
    orden.heredados = lugar.heredados;
    // Both tools, and Ghostscript under convert: an image encoder or a page past the policy's limits
    // allocates outside what the policy counts.
    orden.limite_memoria = kLimiteMemoriaHerramienta;
    if (!imagemagick && std::getenv("OMP_THREAD_LIMIT") == nullptr) {
        // Tesseract's threads, like convert's under our policy: each stack counts against the limit.
        orden.entorno_extra = {{"OMP_THREAD_LIMIT", "4"}};
    }
    if (imagemagick) {
        const std::string llamada = imagemagick->llamada.string();
        orden.entorno_extra = {{"PATH", imagemagick->programas.string()},
                               {"MAGICK_CONFIGURE_PATH", imagemagick->configuracion.string()},
                               {"HOME", llamada},
                               {"TMPDIR", llamada}};
        // Set empty, XDG_CONFIG_HOME would still be read as a folder; the temporary-folder variables
        // of ImageMagick come before TMPDIR.
        orden.entorno_quitado = {"XDG_CONFIG_HOME", "MAGICK_TEMPORARY_PATH", "MAGICK_TMPDIR"};
    }
    return orden;
}

std::expected<std::string, std::string> ejecutar_con_ghostscript(const std::filesystem::path& programa,
                                                                 const std::vector<std::string>& argumentos,
                                                                 const std::optional<EntornoImagemagick>& imagemagick,
                                                                 const LugarHerramienta& lugar, std::stop_token parada,
                                                                 std::chrono::milliseconds limite) {
    const std::string nombre = programa.string();
    const auto orden = orden_con_ghostscript(programa, argumentos, imagemagick, lugar, std::move(parada), limite);
    const auto r = ejecutar_programa(orden);
    if (!r) return std::unexpected("no se pudo ejecutar " + nombre + ": " + r.error());
    if (r->cancelado) return std::unexpected(std::string(kEjecucionCancelada));
    if (r->tiempo_agotado) {
        return std::unexpected(nombre + " no termino en " +
                               std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limite).count()) + " s");
    }
    if (r->codigo != 0) {
        if (sin_memoria(r->errores)) return std::unexpected(fallo_sin_memoria(nombre));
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
