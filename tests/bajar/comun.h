#pragma once
// What the download queue's tests share: a private environment, a fake document server with one
// user, a recording application handle whose folder holds "bajadas", a destination folder the
// pointer was "just over", and a queue of the test's own whose retry pauses are recorded instead of
// waited and whose clocks the test moves.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "acciones/abrir/estado.h"
#include "acciones/bajar/bajada.h"
#include "acciones/bajar/comandos.h"
#include "registros/fichero_bajada.h"
#include "servidor/servidor_prueba.h"
#include "soporte/aplicacion_prueba.h"
#include "soporte/entorno.h"
#include "soporte/espera.h"

namespace quendra::pruebas {

// Bytes that differ at every position, so a splice or a shift shows.
std::string contenido_de(std::size_t n, unsigned semilla);

inline constexpr const char* kTokenBajar = "tok-ana";

class ConCola : public ConEntornoAislado {
public:
    ConCola();
    ~ConCola() override;

    // A download of `ficheros` (and `carpetas`) into the destination, still "listando".
    std::string crear(const std::vector<FicheroBajada>& ficheros, const std::vector<std::string>& carpetas = {});
    // Created and started with `politica`.
    std::string iniciar(const std::vector<FicheroBajada>& ficheros, const std::string& politica = "copia");
    // Waits until no worker of `id` runs and its state is no longer "activa"; answers its summary.
    ResumenBajada esperar_fin(const std::string& id);
    ResumenBajada resumen(const std::string& id);
    bajar::ManejadorBajada bajada(const std::string& id);

    std::filesystem::path carpeta_bajadas() const { return app_dir / "bajadas"; }
    std::vector<std::chrono::seconds> pausas() const;

    // Moves the queue's monotonic clock.
    void avanzar(std::chrono::milliseconds d) { reloj += std::chrono::nanoseconds(d).count(); }

    std::filesystem::path app_dir = entorno.raiz() / "app";
    std::filesystem::path destino = entorno.raiz() / "destino";
    ServidorPrueba servidor;
    // Where the application keeps the origins a page may name: the fake server's is one of them.
    EstadoAbrir estado_abrir;
    AplicacionPrueba app{app_dir, OpcionesRuntime{2, 16}};
    std::atomic<std::int64_t> reloj{3'600'000'000'000};  // nanoseconds of the queue's clock
    std::atomic<std::int64_t> segundos{1'700'000'000};
    mutable std::mutex mutex_pausas;
    std::vector<std::chrono::seconds> pausas_;
    // Runs at each retry pause, in place of the wait (a test changes the server there).
    std::function<void()> al_pausar;
    bajar::ColaBajadas cola;
};

}  // namespace quendra::pruebas
