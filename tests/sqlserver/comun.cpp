#include "sqlserver/comun.h"

#include <gtest/gtest.h>

#include "registros/json.h"
#include "registros/lector.h"

namespace quendra::pruebas {

std::string cadena_para(const std::string& servidor) {
    return "Server=" + servidor + ";Database=ventas;User Id=" + std::string(kUsuario) +
           ";Password=" + std::string(kClave);
}

Conexion conexion_para(const std::string& servidor, std::string tabla, std::string clave, std::string condicion,
                       bool quitar) {
    return Conexion{cadena_para(servidor), std::move(tabla), std::move(clave), std::move(condicion), quitar};
}

std::string en_puerto(std::uint16_t puerto) { return "127.0.0.1," + std::to_string(puerto); }

std::vector<FilaLista> pares(const JsonEscrito& respuesta) {
    std::vector<FilaLista> r;
    auto v = analizar_json(respuesta.texto, ModoJson::almacenado);
    EXPECT_TRUE(v.has_value()) << respuesta.texto.substr(0, 200);
    if (v) {
        EXPECT_TRUE(leer_json(*v, r).has_value()) << respuesta.texto.substr(0, 200);
    }
    return r;
}

}  // namespace quendra::pruebas
