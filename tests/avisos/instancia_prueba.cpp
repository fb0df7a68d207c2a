// A stand-in program for the single-instance tests: the application's own instance channel and link
// routing, without windows. The first launch stays and appends one JSON line per later launch to
// $QUENDRA_PRUEBA_SALIDA (its arguments and what "abrir" received); later launches hand over their
// command line and end. A later launch with "--terminar" ends the first one.

#include <QCoreApplication>
#include <QDir>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <variant>

#include <nlohmann/json.hpp>

#include "app/instancia/enlaces.h"
#include "app/instancia/instancia_unica.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::vector<std::string> argumentos;
    for (const QString& a : QCoreApplication::arguments()) argumentos.push_back(a.toStdString());

    const auto ruta = quendra::ruta_instancia();
    if (!ruta) {
        std::fprintf(stderr, "%s\n", ruta.error().c_str());
        return 2;
    }
    auto r = quendra::reclamar_instancia(*ruta, {argumentos, QDir::currentPath().toStdString()});
    if (!r) {
        std::fprintf(stderr, "%s\n", r.error().c_str());
        return 2;
    }
    if (std::holds_alternative<quendra::Entregado>(*r)) return 0;

    auto& instancia = std::get<std::unique_ptr<quendra::InstanciaUnica>>(*r);
    const char* salida = std::getenv("QUENDRA_PRUEBA_SALIDA");
    instancia->al_recibir([&](const quendra::PeticionSegunda& p) {
        nlohmann::json linea{{"argumentos", p.argumentos}, {"abrir", nlohmann::json::array()}};
        quendra::DestinosEnlace d;
        d.abrir = [&](const quendra::MapaTextos& m) { linea["abrir"].push_back(m); };
        if (auto carga = quendra::carga_de_argumentos(p.argumentos)) quendra::al_recibir_enlaces(d, *carga);
        if (salida) std::ofstream(salida, std::ios::app) << linea.dump() << "\n";
        for (const auto& a : p.argumentos) {
            if (a == "--terminar") QCoreApplication::quit();
        }
    });
    return QCoreApplication::exec();
}
