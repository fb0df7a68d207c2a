#pragma once
// What the document tests share: a recording program registered as the desktop's default
// application in the test's private XDG folders, a fake document server with one user and one
// document that is the configured server, the open-documents state with its session folder, and
// the sync loop running on a short tick until the test's runtime stops.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "acciones/abrir/estado.h"
#include "acciones/abrir/liberacion.h"
#include "acciones/abrir/sincronizacion.h"
#include "registros/lector.h"
#include "servidor/servidor_prueba.h"
#include "soporte/aplicacion_prueba.h"
#include "soporte/entorno.h"

namespace quendra::pruebas {

// The version `ruta` holds, with the last-write time `hora`: what a marker of that time stands for.
std::optional<VersionCopia> version_con_hora(const std::filesystem::path& ruta, HoraFichero hora);

// Polls `condicion` until it holds or `guarda` runs out (then false, so a broken test fails
// instead of hanging).
bool esperar(const std::function<bool()>& condicion, std::chrono::milliseconds guarda = std::chrono::seconds(60));

// Whether `texto` matches `patron`, where "#" stands for one digit and "+" for one or more.
bool encaja(std::string_view texto, std::string_view patron);

// Clocks that stand still until the test moves them.
struct RelojesFijos {
    RelojMonotono::time_point monotono = RelojMonotono::now();
    RelojPared::time_point pared = RelojPared::now();
    RelojesAbrir relojes() {
        return {[this] { return monotono; }, [this] { return pared; }};
    }
};

// A shell script that appends each path it is given to a log, registered through a desktop file
// and mimeapps.list as the default application of the types the tests open.
class ProgramaGrabador {
public:
    explicit ProgramaGrabador(const EntornoAislado& entorno);
    std::vector<std::string> lanzados() const;
    bool esperar_lanzados(std::size_t n) const;

private:
    std::filesystem::path registro_;
};

inline constexpr const char* kToken = "t-ana";
inline constexpr const char* kClave = "7";
inline constexpr const char* kEquipo = "equipo-prueba";

class ConDocumentos : public ConEntornoAislado {
protected:
    ConDocumentos() : ConDocumentos(OpcionesRuntime{2, 2}) {}
    // With the task and blocking pools given (the application's own has 4 task threads on 2 cores).
    explicit ConDocumentos(OpcionesRuntime pools);
    ~ConDocumentos() override;

    // Parameters of an open of the test document, with these extra or replaced values.
    MapaTextos parametros(const MapaTextos& extra = {}) const;

    // Starts the sync loop on the test's runtime (it ends when the runtime stops).
    void arrancar_sincronizacion(std::function<void(const std::filesystem::path&)> durante_lectura = {});
    // Sync passes seen so far, counted in threes through the upkeep hook.
    int pasadas_de_tres() const { return pasadas_de_tres_.load(); }
    // Waits until `n` more groups of three passes have run.
    bool esperar_pasadas(int n);

    std::vector<DocumentoAbierto> documentos() { return copiar_lista_docs(estado); }
    std::vector<EventoEmitido> eventos_docs() const;
    // Requests to the document's address, with the method given ("*" any).
    std::vector<PeticionRecibida> peticiones_documento(const std::string& metodo = "*") const;
    // The lock actions sent, in order.
    std::vector<std::string> acciones() const;
    // Whether the test document's line is free. An open holds it to its last step, after its listing
    // and its "abierto"; an upkeep pass leaves a busy line to the next pass, as it must. A case that
    // runs a single pass, or looks at what an open leaves, after an open waits for this first.
    bool linea_libre();
    // The test document's first open has ended: listed, "bloquear" and "abierto" done, and off its line.
    bool apertura_terminada() { return !eventos_docs().empty() && acciones().size() == 2 && linea_libre(); }

    // A listed copy of the test document (as an accepted open leaves it) whose file was last written
    // at `hora`; answers its path.
    std::filesystem::path anadir_copia(const std::string& contenido, HoraFichero hora,
                                       const std::string& nombre_copia = "informe - 7.txt");
    // Lists a second document ("8", its copy "otro - 8.txt", never written) like the last listed one.
    void listar_otro();
    // Replaces a file, as an editor's save does, with the given last-write time (timestamps of
    // quick writes may tie otherwise).
    static void reescribir(const std::filesystem::path& ruta, const std::string& contenido, HoraFichero hora);

    // Not on 127.0.0.1: an address of the host itself never counts as a configured server.
    ServidorPrueba servidor{OpcionesServidor{.direccion = "127.0.0.2"}};
    EstadoAbrir estado;
    AplicacionPrueba app;
    ProgramaGrabador grabador;
    // A fixed point in the past from which tests set their files' times.
    const HoraFichero base = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);

private:
    std::atomic<int> pasadas_de_tres_{0};
};

}  // namespace quendra::pruebas
