/*
 * Turns a page's connection string into a logged-in SQL Server session. comprobar_cadena checks
 * the string offline. paso_tcp then resolves the host, asks the Browser service for a named
 * instance's port and opens the socket. A loopback Pasarela relay carries the driver's login over
 * that socket. Each step has its own deadline and watches one stop token, and failure texts mask
 * the user name and password.
 */
#include "acciones/sqlserver/conexion.h"

#include <variant>


namespace quendra::sqlserver {

namespace {

std::string falla_conexion(const FalloRed& f, const DatosCadenaConexion& datos) {
    // A stop is reported before a timeout. Only the driver's text is masked, since the fixed
    // messages hold no credentials.
    if (f.parado) return std::string(kConsultaCerrada);
    if (f.vencido) return std::string(kVencidoConectar);
    return ocultar_datos_acceso(std::string(kFalloConectar) + f.texto, datos);
}

std::expected<Socket, FalloRed> paso_tcp(const DestinoServidor& destino, Reloj::time_point limite,
                                         const std::stop_token& cierre) {
    // Resolving, the Browser query and the connect share the one deadline of the TCP step.
    auto direcciones = resolver(destino.anfitrion, limite, cierre);
    if (!direcciones) return std::unexpected(direcciones.error());
    std::uint16_t puerto = 0;
    if (const auto* instancia = std::get_if<Instancia>(&destino.puerto)) {
        auto p = preguntar_navegador(*direcciones, destino.anfitrion, instancia->nombre, limite, cierre);
        if (!p) return std::unexpected(p.error());
        puerto = *p;
    } else {
        puerto = std::get<std::uint16_t>(destino.puerto);
    }
    return conectar_tcp(*direcciones, puerto, limite, cierre);
}

}  // namespace

std::expected<DestinoServidor, std::string> comprobar_cadena(std::string_view cadena) {
    // Length is checked before parsing. Server or database is checked next, then user; an empty
    // password passes.
    if (cadena.size() > kMaxCadena) return std::unexpected(std::string(kCadenaLarga));
    const DatosCadenaConexion datos = leer_cadena_conexion(cadena);
    if (datos.servidor.empty() || datos.base_datos.empty()) return std::unexpected(std::string(kSinServidorOBase));
    if (datos.usuario.empty()) return std::unexpected(std::string(kSinUsuario));
    return leer_destino(datos.servidor);
}

std::expected<ConexionSql, std::string> conectar_sql_server(std::string_view cadena, const LimitesSql& limites,
                                                            std::stop_token cierre) {
    auto destino = comprobar_cadena(cadena);
    if (!destino) return std::unexpected(destino.error());
    // The string is parsed again for the credentials, since comprobar_cadena hands back only the
    // destination.
    const DatosCadenaConexion datos = leer_cadena_conexion(cadena);

    auto socket = paso_tcp(*destino, Reloj::now() + limites.conectar, cierre);
    if (!socket) return std::unexpected(falla_conexion(socket.error(), datos));

    // The driver reaches the server through a loopback relay that holds each step's overall limit
    // (the driver's own limits count each wait anew, so a server that trickles bytes would hold it
    // far longer) and ends the connection when the application closes.
    ConexionSql c;
    auto pasarela = Pasarela::abrir(std::move(*socket), Reloj::now() + limites.sesion, cierre);
    if (!pasarela) return std::unexpected(ocultar_datos_acceso(std::string(kFalloSesion) + pasarela.error(), datos));
    c.pasarela = std::move(*pasarela);
    Pasarela& relevo = *c.pasarela;
    // The driver dials the relay's port, and its login limit is rounded up to whole seconds, so
    // 1500 ms becomes 2 s. The relay the closure refers to is owned by `c`.
    AjustesSesion ajustes{"127.0.0.1", c.pasarela->puerto(), datos.base_datos, datos.usuario, datos.contrasena,
                          std::chrono::ceil<std::chrono::seconds>(limites.sesion),
                          [&relevo] { return relevo.terminada(); }};
    auto sesion = iniciar_sesion(ajustes);
    c.limite_consulta = Reloj::now() + limites.consulta;
    // The statement deadline starts when the login ends. A true answer here counts as a login
    // timeout even when the login succeeded.
    const bool vencida = c.pasarela->cambiar_limite(c.limite_consulta);
    // Closing wins over every other answer, then a timeout, then an unknown peer, then the
    // driver's masked text.
    if (cierre.stop_requested()) return std::unexpected(std::string(kConsultaCerrada));
    if (vencida || (!sesion && sesion.error().vencido)) return std::unexpected(std::string(kVencidoSesion));
    if (!sesion && relevo.par_desconocido()) {
        return std::unexpected(std::string(kFalloSesion) + std::string(kConexionLocalSinComprobar));
    }
    if (!sesion) return std::unexpected(ocultar_datos_acceso(std::string(kFalloSesion) + sesion.error().texto, datos));
    c.sesion = std::move(*sesion);
    return c;
}

}  // namespace quendra::sqlserver
