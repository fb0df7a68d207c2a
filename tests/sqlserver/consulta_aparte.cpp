// One lookup against the test server on 127.0.0.1:<port>, in a process of its own (so that the
// driver is loaded anew, as in the first lookup after a start), its answer on standard output:
// the listing's JSON, or "Nombre=<value>" for the row, or "error: <text>".
//
//   consulta_aparte <port> fila|lista

#include <cstdio>
#include <string>

#include "acciones/sqlserver/consultas.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::string cadena =
        std::string("Server=127.0.0.1,") + argv[1] + ";Database=ventas;User Id=lector;Password=clave";
    const quendra::Conexion conexion{cadena, "Clientes", "Codigo", "", false};
    if (std::string(argv[2]) == "fila") {
        const auto r = quendra::sqlserver::sqlserver_fila(conexion, "7", {"Nombre"});
        if (!r) return std::printf("error: %s\n", r.error().c_str()) < 0;
        for (const auto& [columna, valor] : *r) std::printf("%s=%s\n", columna.c_str(), valor.c_str());
        return 0;
    }
    const auto r = quendra::sqlserver::sqlserver_listar(conexion, "Nombre");
    if (!r) return std::printf("error: %s\n", r.error().c_str()) < 0;
    std::printf("%s\n", r->texto.c_str());
    return 0;
}
