#pragma once
// A small SQL Server for tests, speaking TDS 7.4 on 127.0.0.1 with an ephemeral port: pre-login, TLS
// inside pre-login packets (up to TLS 1.2) and then over the whole connection, the login (with its
// password decoded), SQL batches and RPC calls with NVARCHAR/NTEXT parameters, NVARCHAR result rows
// with NULLs, and error tokens. It records every login and request as it arrived, and can misbehave:
// stay silent after the TCP accept, at the login or after it, trickle its pre-login answer, its login
// answer or a request's answer byte by byte, stop in the middle of an answer (silent, trickling the
// rest or hanging up), refuse encryption, stream rows without end, declare columns of any kind.
//
// Each connection is served on a thread of its own, so that many lookups can be held at once.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quendra::pruebas {

struct LoginTds {
    std::string usuario;
    std::string contrasena;
    std::string base_datos;
    std::string aplicacion;
    std::string idioma;
    std::uint32_t tamano_paquete = 0;
};

struct ParametroTds {
    std::string nombre;      // "" for a parameter sent without a name
    std::uint8_t tipo = 0;   // 0xE7 NVARCHAR, 0x63 NTEXT, ...
    std::uint32_t largo_maximo = 0;  // bytes as declared; 0xFFFF for NVARCHAR(MAX)
    std::optional<std::string> valor;  // UTF-8; none for NULL or a type this server does not read
};

struct PeticionTds {
    enum class Tipo { lote, rpc, otra };
    Tipo tipo = Tipo::otra;
    std::uint8_t tipo_paquete = 0;
    std::string texto;              // a batch's SQL text
    std::string procedimiento;      // an RPC's name, or "#<id>" for a well-known procedure id
    std::vector<ParametroTds> parametros;
};

struct ErrorTds {
    std::int32_t numero = 0;
    std::string mensaje;
    std::uint8_t clase = 16;
};

using FilaTds = std::vector<std::optional<std::string>>;

// Where an answer stops coming, and what the server does from there. The packet the cut falls in
// has already declared its whole length, so the client waits inside a packet.
struct CorteTds {
    enum class Donde { en_columnas, entre_filas, en_fila };
    enum class Luego {
        callar,  // sends nothing more and keeps the connection
        gotear,  // sends the rest one byte every OpcionesTds::goteo
        colgar,  // hangs up
    };
    Donde donde = Donde::entre_filas;
    std::size_t filas = 0;  // whole rows before the cut (entre_filas, en_fila)
    Luego luego = Luego::callar;
};

struct RespuestaTds {
    std::vector<std::string> columnas;  // no columns: no result set
    std::vector<FilaTds> filas;
    std::optional<ErrorTds> error;      // sent after the rows, if any
    // Rows after `filas`, one a call, until it answers none (never, for a server without end).
    std::function<std::optional<FilaTds>()> mas_filas{};
    // How the columns are declared: NVARCHAR of this many bytes (8000 is NVARCHAR(4000)), or
    // NVARCHAR(MAX) with its values in chunks. A value's own length is sent as it is, declared or not.
    std::uint16_t bytes_declarados = 8000;
    bool maximo = false;
    // Informational messages of this many characters sent before the result set, one a call while it
    // answers true (for ever, for a server that chatters without end).
    std::size_t largo_avisos = 1000;
    std::function<bool()> otro_aviso{};
    std::optional<CorteTds> corte{};
};

struct OpcionesTds {
    // callado: silent after the TCP accept; goteo: trickles its pre-login answer; callado_en_login:
    // negotiates TLS, reads the login and answers nothing; goteo_en_login: sends its login answer one
    // byte at a time; callado_tras_login: logs in, then reads requests and answers none;
    // goteo_tras_login: answers a request with a packet header that promises more, then a byte now
    // and then.
    enum class Conducta { normal, callado, goteo, callado_en_login, goteo_en_login, callado_tras_login, goteo_tras_login };
    Conducta conducta = Conducta::normal;
    std::chrono::milliseconds goteo{200};  // one byte this often
    bool cifrado = true;                   // false: answers that it cannot encrypt
    std::uint16_t puerto = 0;              // 0: an ephemeral port
    // The login's refusal, or none to accept it.
    std::function<std::optional<ErrorTds>(const LoginTds&)> login;
    // The answer to each batch or RPC; none answers an empty DONE.
    std::function<RespuestaTds(const PeticionTds&)> responder;
};

class ServidorTds {
public:
    explicit ServidorTds(OpcionesTds opciones = {});
    ~ServidorTds();
    ServidorTds(const ServidorTds&) = delete;
    ServidorTds& operator=(const ServidorTds&) = delete;

    std::uint16_t puerto() const;
    std::vector<LoginTds> logins() const;
    std::vector<PeticionTds> peticiones() const;  // after the login, in order
    std::size_t conexiones() const;               // TCP connections accepted
    bool tls_negociado() const;                   // a TLS handshake completed at least once

    struct Estado;

private:
    std::shared_ptr<Estado> estado_;
};

// The SQL Server Browser service on UDP 127.0.0.1:1434: answers the port of the instances it knows
// (names compared without case), stays silent for every other name, or for all when `callado`.
class NavegadorPrueba {
public:
    struct Instancia {
        std::string nombre;
        std::uint16_t puerto;
    };
    explicit NavegadorPrueba(std::vector<Instancia> instancias, bool callado = false);
    ~NavegadorPrueba();
    NavegadorPrueba(const NavegadorPrueba&) = delete;
    NavegadorPrueba& operator=(const NavegadorPrueba&) = delete;

    std::vector<std::string> preguntas() const;  // the instance names asked for

    struct Estado;

private:
    std::shared_ptr<Estado> estado_;
};

}  // namespace quendra::pruebas
