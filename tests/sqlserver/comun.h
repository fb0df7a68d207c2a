#pragma once
// What the lookup tests share: a connection description that points at a test server, and short
// limits for the cases that must run into them.

#include <cstdint>
#include <string>

#include "acciones/sqlserver/conexion.h"
#include "registros/argumentos.h"
#include "registros/escritor.h"
#include "registros/resultados.h"
#include "servidor/tds_prueba.h"

namespace quendra::pruebas {

inline constexpr std::string_view kUsuario = "lector";
inline constexpr std::string_view kClave = "c}l{ave=Ñ}";

// "Server=<servidor>;Database=ventas;User Id=lector;Password=cl}ave=Ñ"
std::string cadena_para(const std::string& servidor);
Conexion conexion_para(const std::string& servidor, std::string tabla = "Clientes", std::string clave = "Codigo",
                       std::string condicion = "", bool quitar = false);
std::string en_puerto(std::uint16_t puerto);  // "127.0.0.1,<puerto>"

// A JSON string holding `s` (no control characters in it).
std::string json_texto(const std::string& s);

// A listener whose accept queue is full: a further connection is never completed.
struct ColaLlena {
    ColaLlena();
    ~ColaLlena();
    ColaLlena(const ColaLlena&) = delete;
    ColaLlena& operator=(const ColaLlena&) = delete;
    int escucha = -1;
    std::vector<int> relleno;
    std::uint16_t puerto = 0;
};

// The listing's answer read back as the page reads it (a test failure when it is not a list of pairs).
std::vector<FilaLista> pares(const JsonEscrito& respuesta);

// Short limits for the cases that must run out (a silent or trickling peer runs out whatever the
// machine's speed); the success cases keep the product's limits.
inline const sqlserver::LimitesSql kLimitesCortos{std::chrono::milliseconds(1500), std::chrono::milliseconds(1500)};

}  // namespace quendra::pruebas
