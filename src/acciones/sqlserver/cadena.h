#pragma once
// The page's SQL Server connection string: what it names, where the server is, and the masking of
// its user name and password in failure texts.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

namespace quendra::sqlserver {

// Each field empty when the string does not give it (or gives it empty).
struct DatosCadenaConexion {
    std::string servidor;
    std::string base_datos;
    std::string usuario;
    std::string contrasena;
    bool operator==(const DatosCadenaConexion&) const = default;
};

// ASCII letters lower-cased, every other byte kept: the keys and names these texts are compared with
// are ASCII, and no other letter lower-cases to an ASCII one that they hold.
std::string minusculas_ascii(std::string_view s);

// Never fails: pieces it does not understand are ignored.
DatosCadenaConexion leer_cadena_conexion(std::string_view cadena);

// Every occurrence of the password, then of the user name, becomes "***".
std::string ocultar_datos_acceso(std::string_view texto, const DatosCadenaConexion& datos);

// Where the server listens: a TCP port, or a named instance the host's Browser service knows.
struct Instancia {
    std::string nombre;
    bool operator==(const Instancia&) const = default;
};
struct DestinoServidor {
    std::string anfitrion;  // "." already turned into "localhost"
    std::variant<std::uint16_t, Instancia> puerto;
    bool operator==(const DestinoServidor&) const = default;
};

inline constexpr std::uint16_t kPuertoSqlServer = 1433;

std::string error_puerto();

// Host and port or instance; fails only with error_puerto().
std::expected<DestinoServidor, std::string> leer_destino(std::string_view servidor);

}  // namespace quendra::sqlserver
