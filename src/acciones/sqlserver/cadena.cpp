/*
 * Parses a semicolon-separated SQL Server connection string into server, database, user and
 * password. It masks that user and password inside failure texts. It also splits the server value
 * into a host and either a TCP port or a named instance. leer_cadena_conexion maps each key
 * through campo_de's alias table, and leer_destino works on the servidor field it fills.
 */
#include "acciones/sqlserver/cadena.h"

#include <array>
#include <charconv>
#include <utility>

#include "util/texto.h"

namespace quendra::sqlserver {

namespace {

std::string* campo_de(DatosCadenaConexion& d, std::string_view clave) {
    // The keys are in lower case because lookups trim and lower-case first. Several aliases share
    // a member, so whichever of them comes last in the string wins.
    static constexpr std::array<std::pair<std::string_view, std::string DatosCadenaConexion::*>, 9> claves{{
        {"server", &DatosCadenaConexion::servidor},
        {"data source", &DatosCadenaConexion::servidor},
        {"database", &DatosCadenaConexion::base_datos},
        {"initial catalog", &DatosCadenaConexion::base_datos},
        {"uid", &DatosCadenaConexion::usuario},
        {"user", &DatosCadenaConexion::usuario},
        {"user id", &DatosCadenaConexion::usuario},
        {"pwd", &DatosCadenaConexion::contrasena},
        {"password", &DatosCadenaConexion::contrasena},
    }};
    for (const auto& [nombre, miembro] : claves) {
        if (nombre == clave) return &(d.*miembro);
    }
    return nullptr;
}

// Callers pass a non-empty `buscado`. Matches are taken left to right without overlap, so "aaa"
// with "aa" gives "***a".
std::string reemplazar_todo(std::string_view texto, std::string_view buscado) {
    std::string r;
    std::size_t desde = 0;
    for (std::size_t p = texto.find(buscado); p != std::string_view::npos; p = texto.find(buscado, desde)) {
        r.append(texto.substr(desde, p - desde));
        r.append("***");
        desde = p + buscado.size();
    }
    r.append(texto.substr(desde));
    return r;
}

}  // namespace

std::string minusculas_ascii(std::string_view s) {
    std::string r(s);
    for (char& c : r) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return r;
}

DatosCadenaConexion leer_cadena_conexion(std::string_view cadena) {
    DatosCadenaConexion d;
    std::size_t inicio = 0;
    // The `<=` lets an empty string, or one ending in ';', still yield a last empty piece, which
    // is skipped. After the last piece, inicio passes the size and the loop ends.
    while (inicio <= cadena.size()) {
        const std::size_t fin = std::min(cadena.find(';', inicio), cadena.size());
        const std::string_view pieza = cadena.substr(inicio, fin - inicio);
        inicio = fin + 1;
        // Only the first '=' splits, so "PWD=a=b" gives the password "a=b". No quoting is
        // honoured, so a ';' always ends a piece.
        const std::size_t igual = pieza.find('=');
        if (igual == std::string_view::npos) continue;
        if (std::string* campo = campo_de(d, minusculas_ascii(recortar_espacios(pieza.substr(0, igual))))) {
            *campo = recortar_espacios(pieza.substr(igual + 1));
        }
    }
    return d;
}

std::string ocultar_datos_acceso(std::string_view texto, const DatosCadenaConexion& datos) {
    std::string r(texto);
    // The password is masked first. With password "sa12" and user "sa", "sa12" becomes "***"; the
    // other order would leave "***12".
    if (!datos.contrasena.empty()) r = reemplazar_todo(r, datos.contrasena);
    if (!datos.usuario.empty()) r = reemplazar_todo(r, datos.usuario);
    return r;
}

std::string error_puerto() { return "puerto no valido"; }

std::expected<DestinoServidor, std::string> leer_destino(std::string_view servidor) {
    auto anfitrion = [](std::string_view h) {
        std::string a = recortar_espacios(h);
        return a == "." ? std::string("localhost") : a;
    };
    // A backslash wins over a comma, so "db\inst,1500" names the instance "inst,1500".
    if (const auto barra = servidor.find('\\'); barra != std::string_view::npos) {
        return DestinoServidor{anfitrion(servidor.substr(0, barra)),
                               Instancia{recortar_espacios(servidor.substr(barra + 1))}};
    }
    if (const auto coma = servidor.find(','); coma != std::string_view::npos) {
        std::string texto = recortar_espacios(servidor.substr(coma + 1));
        std::string_view digitos = texto;
        if (digitos.starts_with('+')) digitos.remove_prefix(1);
        // One '+' may lead, then a digit must, and from_chars must take the rest within 0 to
        // 65535. So "db, 1433" gives host "db" and port 1433, while "db,70000" and "db," fail.
        if (digitos.empty() || digitos.front() < '0' || digitos.front() > '9') return std::unexpected(error_puerto());
        unsigned valor = 0;
        const auto [fin, ec] = std::from_chars(digitos.data(), digitos.data() + digitos.size(), valor);
        if (ec != std::errc{} || fin != digitos.data() + digitos.size() || valor > 65535) {
            return std::unexpected(error_puerto());
        }
        return DestinoServidor{anfitrion(servidor.substr(0, coma)), static_cast<std::uint16_t>(valor)};
    }
    // Only the whole text "." means the local machine; here it is not trimmed.
    return DestinoServidor{servidor == "." ? std::string("localhost") : std::string(servidor), kPuertoSqlServer};
}

}  // namespace quendra::sqlserver
