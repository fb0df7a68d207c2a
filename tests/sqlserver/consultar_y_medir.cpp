// Runs one listing against the test server on 127.0.0.1:<port> in a process of its own and prints
// the process's peak resident size (kibibytes) on the first line, and on the second "ok" and the
// answer's size, or the error text; so that a test can hold what a hostile answer costs against a
// bound.
//
//   consultar_y_medir <port>

#include <cstdio>
#include <fstream>
#include <string>

#include "acciones/sqlserver/consultas.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string cadena =
        std::string("Server=127.0.0.1,") + argv[1] + ";Database=ventas;User Id=lector;Password=clave";
    const auto r = quendra::sqlserver::sqlserver_listar(quendra::Conexion{cadena, "Clientes", "Codigo", "", false},
                                                       "Nombre");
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
