// The page's connection string: which pieces count, where the server is, and the masking of the
// user name and password in failure texts.

#include <gtest/gtest.h>

#include "acciones/sqlserver/cadena.h"

namespace quendra::sqlserver {
namespace {

TEST(LeerCadenaConexion, ClavesYValores) {
    struct Caso {
        const char* cadena;
        DatosCadenaConexion esperado;
    };
    const std::vector<Caso> casos = {
        {"", {}},
        {"Server=s;Database=d;User Id=u;Password=p", {"s", "d", "u", "p"}},
        {"data source=s;initial catalog=d;uid=u;pwd=p", {"s", "d", "u", "p"}},
        {"  SERVER =  s  ; DaTaBaSe\t= d ;USER= u ;PassWord = p ; ", {"s", "d", "u", "p"}},
        // Inner spaces count; unknown keys, pieces without "=" and empty pieces are ignored.
        {"UserID=u;User  Id=v;Integrated Security=SSPI;Encrypt=false;sin igual;;Server=s", {"s", "", "", ""}},
        // "=" stays in the value; ";" always cuts; quotes are plain characters.
        {"Pwd=a=b;Uid='x;y'", {"", "", "'x", "a=b"}},
        // The last piece wins, also when empty.
        {"Server=a;Server=b;Uid=u;User=;Database=d", {"b", "d", "", ""}},
        // Unicode white space around keys and values (no-break space, ideographic space).
        {"\u00a0Server\u3000=\u00a0s\u00a0;Database=Ñoño", {"s", "Ñoño", "", ""}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.cadena);
        EXPECT_EQ(leer_cadena_conexion(c.cadena), c.esperado);
    }
}

TEST(LeerDestino, PuertoInstanciaYMaquinaLocal) {
    struct Caso {
        const char* servidor;
        std::expected<DestinoServidor, std::string> esperado;
    };
    const auto error = std::unexpected(std::string("puerto no valido"));
    const std::vector<Caso> casos = {
        {"db.ejemplo", DestinoServidor{"db.ejemplo", std::uint16_t{1433}}},
        {".", DestinoServidor{"localhost", std::uint16_t{1433}}},
        {" db , 1500 ", DestinoServidor{"db", std::uint16_t{1500}}},
        {"db,+1500", DestinoServidor{"db", std::uint16_t{1500}}},
        {"db,0", DestinoServidor{"db", std::uint16_t{0}}},
        {"db,65535", DestinoServidor{"db", std::uint16_t{65535}}},
        {".,1500", DestinoServidor{"localhost", std::uint16_t{1500}}},
        {",1500", DestinoServidor{"", std::uint16_t{1500}}},
        {"db,", error},
        {"db,-1", error},
        {"db,65536", error},
        {"db,15a", error},
        {"db,+", error},
        {"db,++1", error},
        {"db,1 5", error},
        {"db \\ VENTAS ", DestinoServidor{"db", Instancia{"VENTAS"}}},
        {".\\VENTAS", DestinoServidor{"localhost", Instancia{"VENTAS"}}},
        // An instance and a port do not combine: the port becomes part of the instance name.
        {"db\\VENTAS,1433", DestinoServidor{"db", Instancia{"VENTAS,1433"}}},
        // The backslash rule comes first: the comma stays in the host.
        {"db,1433\\X", DestinoServidor{"db,1433", Instancia{"X"}}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.servidor);
        EXPECT_EQ(leer_destino(c.servidor), c.esperado);
    }
}

TEST(OcultarDatosAcceso, ClaveEnteraPrimeroLuegoUsuario) {
    struct Caso {
        const char* texto;
        DatosCadenaConexion datos;
        const char* esperado;
    };
    const std::vector<Caso> casos = {
        {"Login failed for user 'ana'.", {"", "", "ana", "x"}, "Login failed for user '***'."},
        // The user name inside the password: the whole password goes first.
        {"bad ana2024 for ana", {"", "", "ana", "ana2024"}, "bad *** for ***"},
        // Also in the Spanish prefix; case-sensitive, left to right, without overlaps.
        {"No se pudo iniciar sesion en SQL Server: Sesion sesion", {"", "", "sesion", ""},
         "No se pudo iniciar *** en SQL Server: Sesion ***"},
        {"aaaa", {"", "", "aa", ""}, "******"},
        {"aaa", {"", "", "", "aa"}, "***a"},
        {"nada que ocultar", {"", "", "", ""}, "nada que ocultar"},
        {"una x sola", {"", "", "x", ""}, "una *** sola"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.texto);
        EXPECT_EQ(ocultar_datos_acceso(c.texto, c.datos), c.esperado);
    }
}

}  // namespace
}  // namespace quendra::sqlserver
