// A stand-in program for the single-instance tests: the application's own start (its arguments
// taken from the launcher's hand-over, or out of its own public command line, then the instance
// claimed) and link routing, without windows. The first launch stays and appends one JSON line to
// $QUENDRA_PRUEBA_SALIDA for its own links when it has any, and one per later launch it handles
// (its arguments, what "abrir" received and the handling process's id); later launches hand over
// their command line and end. A later launch with "--terminar" ends the first one at once; one with
// "--cerrar=<ms>" starts its closing, as the tray's accepted close does, and ends it that much
// later; "--actualizar=<ms>" the same as an update's install, whose new version is to take the place;
// "--actualizar-tras-rechazo=<ms>" the same, ended that much after it first turned a launch away
// (so that launch is known to have heard of the update, however slowly it started). A first launch
// with "--sorda" holds the instance but its main thread never runs, as a hung one would. A later
// launch with "--ocupar=<ms>" keeps the first one's main thread busy that long once handled.
// $QUENDRA_PRUEBA_ESPERA_MS, $QUENDRA_PRUEBA_ESPERA_CIERRE_MS and
// $QUENDRA_PRUEBA_ESPERA_REINICIO_MS shorten how long a later launch waits for the channel's answer,
// for the request to be handled and for an update's new version.

#include <QCoreApplication>
#include <QTimer>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/instancia/enlaces.h"
#include "app/instancia/servicios.h"
#include "lanzador/entrega.h"

namespace {

void anotar(const std::vector<std::string>& argumentos) {
    nlohmann::json linea{{"argumentos", argumentos}, {"abrir", nlohmann::json::array()}, {"pid", ::getpid()}};
    quendra::DestinosEnlace d;
    d.abrir = [&](const quendra::MapaTextos& m) { linea["abrir"].push_back(m); };
    if (auto carga = quendra::carga_de_argumentos(argumentos)) quendra::al_recibir_enlaces(d, *carga);
    if (const char* salida = std::getenv("QUENDRA_PRUEBA_SALIDA")) {
        std::ofstream(salida, std::ios::app) << linea.dump() << "\n";
    }
}

bool contiene(const std::vector<std::string>& argumentos, const std::string& buscado) {
    for (const auto& a : argumentos) {
        if (a == buscado) return true;
    }
    return false;
}

std::optional<int> tras(const std::vector<std::string>& argumentos, const std::string& opcion) {
    for (const auto& a : argumentos) {
        if (a.starts_with(opcion)) return std::atoi(a.c_str() + opcion.size());
    }
    return std::nullopt;
}

bool cerrando = false;
std::atomic<bool> actualizando{false};
std::optional<int> fin_tras_rechazo;

}  // namespace

int main(int argc, char** argv) {
    auto argumentos = quendra::argumentos_de_arranque(argc, argv);
    QCoreApplication app(argumentos.argc, argumentos.argv);

    quendra::EsperasInstancia esperas;
    if (const char* ms = std::getenv("QUENDRA_PRUEBA_ESPERA_MS")) esperas.recibo = std::chrono::milliseconds(std::atoi(ms));
    if (const char* ms = std::getenv("QUENDRA_PRUEBA_ESPERA_CIERRE_MS")) {
        esperas.cierre = std::chrono::milliseconds(std::atoi(ms));
    }
    if (const char* ms = std::getenv("QUENDRA_PRUEBA_ESPERA_REINICIO_MS")) {
        esperas.reinicio = std::chrono::milliseconds(std::atoi(ms));
    }
    std::unique_ptr<quendra::InstanciaUnica> instancia;
    if (const auto codigo = quendra::reclamar_instancia_proceso(instancia, esperas)) return *codigo;

    // From here on it runs as the application would, reachable by later launches or not.
    const auto propios = quendra::argumentos_proceso();
    if (contiene(propios, "--sorda")) {
        for (;;) ::pause();
    }
    if (quendra::carga_de_argumentos(propios)) anotar(propios);
    if (instancia) {
        instancia->al_recibir(
            [](const quendra::PeticionSegunda& p) {
                anotar(p.argumentos);
                if (contiene(p.argumentos, "--terminar")) QCoreApplication::quit();
                if (const auto ocupar = tras(p.argumentos, "--ocupar=")) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(*ocupar));
                }
                const auto cerrar = tras(p.argumentos, "--cerrar=");
                const auto actualizar = tras(p.argumentos, "--actualizar=");
                if (const auto tras_rechazo = tras(p.argumentos, "--actualizar-tras-rechazo=")) {
                    fin_tras_rechazo = tras_rechazo;
                }
                if (cerrar || actualizar || fin_tras_rechazo) {
                    cerrando = true;
                    actualizando = actualizar.has_value() || fin_tras_rechazo.has_value();
                    if (!fin_tras_rechazo) {
                        QTimer::singleShot(cerrar ? *cerrar : *actualizar, [] { QCoreApplication::quit(); });
                    }
                }
            },
            [] {
                // Asked for each launch that arrives: one turned away while closing ends it later.
                if (cerrando && fin_tras_rechazo) {
                    QTimer::singleShot(*fin_tras_rechazo, [] { QCoreApplication::quit(); });
                    fin_tras_rechazo.reset();
                }
                return cerrando;
            },
            [] { return actualizando.load(); });
    }
    return QCoreApplication::exec();
}
