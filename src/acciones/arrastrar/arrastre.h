#pragma once
// Drag-out of server documents: while the user holds the mouse button over documents in the page,
// they are downloaded into a temporary folder of our own and, if the button is still down and no
// newer drag or cancel came in meanwhile, dragged out as local files from the main thread. The page
// follows it through "arrastre-preparado", "arrastre-iniciado" and "arrastre-fin".

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acciones/abrir/parametros.h"
#include "acciones/aplicacion.h"
#include "registros/eventos.h"
#include "registros/fichero_bajada.h"

namespace quendra {

inline constexpr std::size_t kMaxFicherosArrastre = 20;
// Both the sum of the stated sizes and the bytes received for one file.
inline constexpr std::uint64_t kMaxBytesArrastre = 104857600;

// Drags downloading at once; another is refused until one ends.
inline constexpr std::size_t kMaxArrastresEnCurso = 3;
inline constexpr std::string_view kDemasiadosArrastres = "Hay demasiados arrastres en curso";
// Most bytes the temporary folder holds: what no drag uses is trimmed, oldest first, to leave room for
// every drag that may be under way at its cap.
inline constexpr std::uint64_t kTopeCarpetaArrastre = 4 * kMaxBytesArrastre;

// One drag under way, with its document folders (kept from trimming) until it is destroyed.
class PlazaArrastre final {
public:
    PlazaArrastre() = default;
    PlazaArrastre(PlazaArrastre&& o) noexcept;
    PlazaArrastre& operator=(PlazaArrastre&&) = delete;
    PlazaArrastre(const PlazaArrastre&) = delete;
    PlazaArrastre& operator=(const PlazaArrastre&) = delete;
    ~PlazaArrastre();

private:
    friend std::expected<PlazaArrastre, std::string> tomar_plaza_arrastre(const std::vector<std::filesystem::path>&);
    std::vector<std::string> carpetas_;
    bool activa_ = false;
};

// A place among the drags under way for one whose files go to `destinos`; kDemasiadosArrastres
// when there is none.
std::expected<PlazaArrastre, std::string> tomar_plaza_arrastre(const std::vector<std::filesystem::path>& destinos);

// How many drags hold a place now.
std::size_t arrastres_en_marcha();

// Trims the temporary folder `carpeta` (see kTopeCarpetaArrastre); folders of drags under way stay.
void acotar_carpeta_arrastre(const std::filesystem::path& carpeta);

// "quendra-arrastre" under the per-user temporary base; not created here.
std::expected<std::filesystem::path, std::string> carpeta_arrastre();

// The path one document gets inside `carpeta`: its own folder "<key>-<m>", the cleaned name inside
// it; or the text that refuses it. A document of a server other than the configured one
// (`otro_servidor`, its base address) has that server's mark after the folder's name, the mark the
// copies of opened documents carry, so that no server's drag files ever take another's folder.
std::expected<std::filesystem::path, std::string> preparar_fichero_arrastre(
    const std::filesystem::path& carpeta, const FicheroBajada& fichero, std::optional<std::string_view> otro_servidor);

// What a drag-out asks of the desktop once its files are ready.
struct EscritorioArrastre {
    std::function<bool()> boton_izquierdo_pulsado;
};

// The command `arrastre_nativo`: checks the request and starts the downloads as a task; null when
// they started, the refusal otherwise (and then nothing is emitted and nothing is on disk).
std::expected<void, std::string> preparar_arrastre(Aplicacion& app, const std::string& servidor,
                                                   const std::string& token, const std::vector<FicheroBajada>& ficheros);

// The same with the servers a page may name given, over another temporary folder and desktop. A
// server that is not one of them is refused with the open's text before anything is fetched; an
// admitted one is fetched from as the admission writes it.
std::expected<void, std::string> preparar_arrastre(Aplicacion& app, const std::string& servidor,
                                                   const std::string& token, const std::vector<FicheroBajada>& ficheros,
                                                   const ServidoresAdmitidos& admitidos,
                                                   const std::filesystem::path& carpeta, EscritorioArrastre escritorio);

// The downloads, one file at a time, and the hand-over to the main thread (a task's body). A file is
// fetched again unless this run downloaded it from `servidor`, it is still as it was placed and its
// size is the stated one (any, when none is stated). Each download writes a partial file of its own
// in the folder "<document folder>.qebpart" beside the document's folder and renames it into place.
// The cap (kMaxBytesArrastre) counts the bytes received across the whole drag; a failure removes every
// file the drag placed. `plaza` is the drag's place among those under way, given back when it ends.
void arrastre_tarea(Aplicacion& app, const std::vector<FicheroBajada>& ficheros,
                    const std::vector<std::filesystem::path>& destinos, const std::string& servidor,
                    const std::string& token, std::uint64_t generacion, const EscritorioArrastre& escritorio,
                    PlazaArrastre plaza);

// On the main thread: "arrastre-iniciado", the drag itself (until the drop or the cancel), then
// "arrastre-fin" with `estado` completed.
void iniciar_arrastre_nativo(Aplicacion& app, EstadoArrastre estado, const std::vector<std::filesystem::path>& rutas);

// At start-up: deletes the sub-folders of the temporary folder that were last changed a day or more
// before `ahora`; files, links and younger folders stay, but for the partial files of drags whose
// process has ended. Nothing is reported.
void limpiar_carpeta_arrastre();
void limpiar_carpeta_arrastre(const std::filesystem::path& carpeta, std::filesystem::file_time_type ahora);

}  // namespace quendra
