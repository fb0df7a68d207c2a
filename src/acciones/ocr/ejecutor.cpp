#include "acciones/ocr/ejecutor.h"

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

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
    orden.limite_fichero = lugar.limite_carpeta;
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

namespace {

using namespace std::chrono_literals;

// How often the folder of a run is measured while the run goes on.
constexpr auto kVistazoCarpeta = 20ms;

// Runs the order, ended (as a stop does) once its folder holds more than `limite`; `lleno` says so.
std::expected<ResultadoPrograma, std::string> ejecutar_vigilado(OrdenPrograma orden, const std::filesystem::path& carpeta,
                                                              std::uint64_t limite, bool& lleno) {
    std::stop_source fuente;
    std::stop_callback pedida(orden.parada, [&fuente] { fuente.request_stop(); });
    orden.parada = fuente.get_token();
    std::atomic<bool> paso{false};
    std::expected<ResultadoPrograma, std::string> r;
    {
        std::jthread vigia([&](std::stop_token fin) {
            std::mutex m;
            std::condition_variable_any despertar;
            std::unique_lock lock(m);
            while (!despertar.wait_for(lock, fin, kVistazoCarpeta, [] { return false; })) {
                if (fin.stop_requested()) return;
                if (bytes_en_carpeta(carpeta) > limite) {
                    paso = true;
                    fuente.request_stop();
                    return;
                }
            }
        });
        r = ejecutar_programa(orden);
    }
    // What the run left may reach the bound too, written between two looks. A writer stopped at the
    // file size limit is ended by SIGXFSZ, or (ImageMagick) catches it, deletes its files and exits
    // with the signal's number; one it started (Ghostscript) may be ended so, and its file deleted,
    // with only its failure told: a run that failed after writing as much as the room it had is taken
    // to have met the bound.
    const bool fallida = r && (r->codigo != 0 || r->senal != 0);
    const bool tope_fichero = r && (r->senal == SIGXFSZ || r->codigo == SIGXFSZ ||
                                    (fallida && orden.limite_fichero && r->bytes_escritos >= *orden.limite_fichero));
    lleno = paso || tope_fichero || bytes_en_carpeta(carpeta) >= limite;
    return r;
}

// ImageMagick deletes its temporary files ("magick-*": Ghostscript's page, a pixel cache on disk)
// when it ends by itself; a run ended by a signal (the folder's bound, the time limit, a stop) leaves
// them, and in the call's folder they would count against every later run of the call.
void borrar_temporales_imagemagick(const std::filesystem::path& carpeta) {
    std::vector<std::filesystem::path> restos;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(carpeta, ec), fin; !ec && it != fin; it.increment(ec)) {
        if (it->path().filename().string().starts_with("magick-")) restos.push_back(it->path());
    }
    for (const auto& resto : restos) std::filesystem::remove(resto, ec);
}

}  // namespace

std::string fallo_temporales(std::uint64_t limite) {
    return "los ficheros temporales de la lectura pasan de " + std::to_string(limite >> 20) + " MiB";
}

std::uint64_t bytes_en_carpeta(const std::filesystem::path& carpeta) {
    std::uint64_t total = 0;
    std::error_code ec;
    // Links are not followed: a link takes its own few bytes, whatever it leads to.
    for (std::filesystem::recursive_directory_iterator it(carpeta, ec), fin; !ec && it != fin; it.increment(ec)) {
        struct stat st{};
        if (::lstat(it->path().c_str(), &st) == 0) total += static_cast<std::uint64_t>(st.st_blocks) * 512;
    }
    return total;
}

std::expected<std::string, std::string> ejecutar_con_ghostscript(const std::filesystem::path& programa,
                                                                 const std::vector<std::string>& argumentos,
                                                                 const std::optional<EntornoImagemagick>& imagemagick,
                                                                 const LugarHerramienta& lugar, std::stop_token parada,
                                                                 std::chrono::milliseconds limite) {
    const std::string nombre = programa.string();
    auto orden = orden_con_ghostscript(programa, argumentos, imagemagick, lugar, std::move(parada), limite);
    std::expected<ResultadoPrograma, std::string> r;
    if (lugar.carpeta && lugar.limite_carpeta) {
        const std::uint64_t tope = *lugar.limite_carpeta;
        const std::uint64_t usado = bytes_en_carpeta(*lugar.carpeta);
        if (usado >= tope) return std::unexpected(fallo_temporales(tope));
        orden.limite_fichero = tope - usado;
        bool lleno = false;
        r = ejecutar_vigilado(std::move(orden), *lugar.carpeta, tope, lleno);
        if (imagemagick) borrar_temporales_imagemagick(imagemagick->llamada);
        if (lleno) return std::unexpected(fallo_temporales(tope));
    } else {
        r = ejecutar_programa(orden);
        if (imagemagick) borrar_temporales_imagemagick(imagemagick->llamada);
    }
    if (!r) return std::unexpected("no se pudo ejecutar " + nombre + ": " + r.error());
    if (r->cancelado) return std::unexpected(std::string(kEjecucionCancelada));
    if (r->tiempo_agotado) {
        return std::unexpected(nombre + " no termino en " +
                               std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limite).count()) + " s");
    }
    if (r->codigo != 0) {
        if (sin_memoria(r->errores)) return std::unexpected(fallo_sin_memoria(nombre));
        const std::string errores = recortar_espacios(utf8_reparado(r->errores));
        if (errores.empty()) {
            // A crash tells itself apart from a plain refusal by its signal.
            if (r->senal != 0) return std::unexpected(nombre + " termino con error (senal " + std::to_string(r->senal) + ")");
            return std::unexpected(nombre + " termino con error");
        }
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
