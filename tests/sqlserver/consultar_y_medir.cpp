// Runs one listing against the test server on 127.0.0.1:<port> in a process of its own and prints
// the process's peak resident size (kibibytes) on the first line, and on the second "ok" and the
// answer's size, or the error text; so that a test can hold what a hostile answer costs against a
// bound. The statement's limit is the product's unless given.
//
//   consultar_y_medir <port> [statement limit, ms]

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "acciones/sqlserver/consultas.h"

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) return 2;
    quendra::sqlserver::LimitesSql limites;
    if (argc == 3) limites.consulta = std::chrono::milliseconds(std::strtol(argv[2], nullptr, 10));
    const std::string cadena =
        std::string("Server=127.0.0.1,") + argv[1] + ";Database=ventas;User Id=lector;Password=clave";
    const auto r = quendra::sqlserver::sqlserver_listar(quendra::Conexion{cadena, "Clientes", "Codigo", "", false},
                                                       "Nombre", limites);
    long pico = -1;
    std::ifstream estado("/proc/self/status");
    for (std::string linea; std::getline(estado, linea);) {
        if (linea.starts_with("VmHWM:")) pico = std::stol(linea.substr(6));
    }
    std::printf("%ld\n", pico);
    if (r) {
        std::printf("ok %zu\n", r->texto.size());
    } else {
        std::printf("%s\n", r.error().c_str());
    }
    return 0;
}
