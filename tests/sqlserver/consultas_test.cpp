// The two lookups against a small TDS server on loopback: what reaches the server, how rows become
// answers, the failure texts with their masking, and the limits of connecting and logging in.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>

#include <gtest/gtest.h>

#include "acciones/sqlserver/consultas.h"
#include "acciones/sqlserver/sentencias.h"
#include "sqlserver/comun.h"

namespace quendra::pruebas {
namespace {

using sqlserver::sqlserver_fila;
using sqlserver::sqlserver_listar;

// Answers every request with these columns and rows, after recording it.
OpcionesTds respondiendo(std::vector<std::string> columnas, std::vector<FilaTds> filas) {
    OpcionesTds o;
    // Every request gets the same columns and rows, whatever it asks. The empty optional means the
    // server reports no error; the server-error test below puts an `ErrorTds` in that place
    // instead.
    o.responder = [columnas = std::move(columnas), filas = std::move(filas)](const PeticionTds&) {
        return RespuestaTds{columnas, filas, std::nullopt};
    };
    return o;
}

// `t` marks a present value in a row and `nulo` marks a NULL one; the row tests below expect NULL
// to come back as the empty text.
std::optional<std::string> t(const char* s) { return std::string(s); }
constexpr std::nullopt_t nulo = std::nullopt;

// The one request after the login must be sp_executesql with NVARCHAR texts.
const PeticionTds& unica_llamada(const std::vector<PeticionTds>& ps) {
    EXPECT_EQ(ps.size(), 1u) << "no batch of the driver's own after the login";
    // The size check has already failed when the list is empty. The static empty request lets
    // callers still bind a reference and go on checking without crashing.
    static const PeticionTds vacia;
    if (ps.empty()) return vacia;
    const auto& p = ps.front();
    EXPECT_EQ(p.tipo, PeticionTds::Tipo::rpc);
    // Either the procedure's name or the form "#10" is accepted as the same call.
    EXPECT_TRUE(p.procedimiento == "sp_executesql" || p.procedimiento == "#10") << p.procedimiento;
    for (const auto& a : p.parametros) EXPECT_EQ(a.tipo, 0xE7) << "NVARCHAR";
    return p;
}

TEST(SqlServerFila, EnviaLaSentenciaYLaClaveComoParametrosNvarchar) {
    // The server names its column C0, the alias the lookup gives its first column. The answer
    // comes back under the requested name "Nombre", so the lookup maps aliases back to names.
    ServidorTds srv(respondiendo({"C0"}, {{t("Ana")}}));
    // A "?" and an escape of the driver stay literal inside the condition.
    const std::string condicion = "Nota <> '?' AND Alta < {fn NOW()}";
    // The condition is padded with blanks here. The expected statement below holds it without
    // them, while the key "Ñu  " must reach the server with its trailing blanks.
    auto r = sqlserver_fila(conexion_para(en_puerto(srv.puerto()), "Clientes", "Codigo", "  " + condicion + " "),
                            "Ñu  ", {"Nombre"});
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, (MapaTextos{{"Nombre", "Ana"}}));

    ASSERT_EQ(srv.logins().size(), 1u);
    const LoginTds l = srv.logins().front();
    EXPECT_EQ(l.usuario, kUsuario);
    EXPECT_EQ(l.contrasena, kClave);
    EXPECT_EQ(l.base_datos, "ventas");
    // The login must carry the user, password and database from the connection string exactly, and
    // only after TLS was negotiated.
    EXPECT_TRUE(srv.tls_negociado());

    const auto ps = srv.peticiones();
    const PeticionTds& p = unica_llamada(ps);
    ASSERT_EQ(p.parametros.size(), 3u);
    // A one-row statement: each column is cast to NVARCHAR(4000) and aliased C<i>. The condition
    // is parenthesised and ANDed, and the key column is compared as text against the parameter
    // @P1.
    EXPECT_EQ(p.parametros[0].valor, "SELECT TOP 1 CAST([Nombre] AS NVARCHAR(4000)) AS C0 FROM [Clientes] WHERE (" +
                                         condicion + ") AND CAST([Codigo] AS NVARCHAR(4000)) = @P1");
    EXPECT_EQ(p.parametros[1].valor, "@P1 NVARCHAR(MAX)");
    EXPECT_EQ(p.parametros[2].valor, "Ñu  ") << "the key as received, trailing blanks kept";
}

TEST(SqlServerFila, UnaSentenciaDeMasDeCuatroMilCaracteresSigueSiendoNvarchar) {
    ServidorTds srv(respondiendo({"C0"}, {}));
    // Past 4000 characters an NVARCHAR(n) text would not fit, so this checks the statement is
    // still sent as NVARCHAR, with `largo_maximo` 0xFFFF, and not as another type.
    const std::string largo(4500, 'x');
    auto r = sqlserver_fila(conexion_para(en_puerto(srv.puerto()), "T", "K", "N <> N'" + largo + "Ñ'"),
                            std::string(4100, 'k'), {"N"});
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, MapaTextos{}) << "no row answers the empty object";
    const auto ps = srv.peticiones();
    const PeticionTds& p = unica_llamada(ps);
    ASSERT_EQ(p.parametros.size(), 3u);
    EXPECT_NE(p.parametros[0].valor->find(largo + "Ñ'"), std::string::npos);
    EXPECT_EQ(p.parametros[0].largo_maximo, 0xFFFFu) << "NVARCHAR(MAX)";
    EXPECT_EQ(p.parametros[2].valor, std::string(4100, 'k'));
}

TEST(SqlServerFila, ValoresNulosRecortesYEntradasRepetidas) {
    struct Caso {
        const char* nombre;
        bool quitar;
        std::vector<std::string> cols;
        FilaTds fila;
        MapaTextos esperado;
    };
    const std::vector<Caso> casos = {
        {"NULL is the empty text", false, {"A", "B"}, {t(" Ñandú 𝄞 "), nulo}, {{"A", " Ñandú 𝄞 "}, {"B", ""}}},
        {"quitar trims, blanks become empty", true, {"A", "B"}, {t(" x\t"), t("   ")}, {{"A", "x"}, {"B", ""}}},
        {"entries named as sent", false, {" A", "[A]"}, {t("1"), t("2")}, {{" A", "1"}, {"[A]", "2"}}},
        {"the same entry twice is one member", false, {"A", "A"}, {t("1"), t("2")}, {{"A", "2"}}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        std::vector<std::string> columnas;
        for (std::size_t i = 0; i < c.cols.size(); ++i) columnas.push_back("C" + std::to_string(i));
        // The server sends a second row as well. Each expected map holds only the first row's
        // values, so any row after the first is ignored.
        ServidorTds srv(respondiendo(columnas, {c.fila, {t("otra"), t("fila")}}));
        // With `quitar` the values are trimmed, and all-blank values become empty. Without it the
        // values are kept byte for byte, padding and non-ASCII included.
        auto r = sqlserver_fila(conexion_para(en_puerto(srv.puerto()), "T", "K", "", c.quitar), "1", c.cols);
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(*r, c.esperado);
    }
}

TEST(SqlServerFila, SoloLasVeintePrimerasColumnas) {
    std::vector<std::string> cols;
    for (int i = 0; i < 20; ++i) cols.push_back("c" + std::to_string(i));
    // The 21st name contains ";", which the name check refuses (compare "T;" further down). The
    // lookup still succeeds, so this name is dropped, not checked.
    cols.push_back("no valida;");
    std::vector<std::string> columnas;
    FilaTds fila;
    for (int i = 0; i < 20; ++i) {
        columnas.push_back("C" + std::to_string(i));
        // The largest row an honest server sends: 20 values of 4000 characters.
        fila.push_back(std::to_string(i) + std::string(3998, static_cast<char>('a' + i)));
    }
    ServidorTds srv(respondiendo(columnas, {fila}));
    auto r = sqlserver_fila(conexion_para(en_puerto(srv.puerto())), "1", cols);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->size(), 20u);
    EXPECT_EQ(r->at("c19"), "19" + std::string(3998, 't'));
    const auto ps = srv.peticiones();
    // The statement's last alias is C19, so only twenty columns reached the server.
    EXPECT_NE(unica_llamada(ps).parametros.at(0).valor->find("AS C19 FROM"), std::string::npos);
}

TEST(SqlServerListar, ParesEnElOrdenDelServidorSinTextosVacios) {
    // The fixture covers a NULL text (row "1"), a NULL key, an empty text (row "3"), an all-blank
    // text (row "4") and a trailing blank (row "2"). The rows are deliberately not in key order.
    ServidorTds srv(respondiendo({"K", "T"}, {{t("2"), t("Beta ")},
                                              {t("1"), nulo},
                                              {nulo, t("Sin clave")},
                                              {t("3"), t("")},
                                              {t("4"), t("  ")},
                                              {t("5"), t("Alfa")}}));
    struct Caso {
        bool quitar;
        std::vector<FilaLista> esperado;
    };
    // A NULL key becomes "", and pairs with a NULL or empty text are dropped. With `quitar`, "  "
    // trims to empty and is dropped too, and "Beta " loses its blank. The pairs keep the server's
    // row order.
    for (const auto& c : {Caso{false, {{"2", "Beta "}, {"", "Sin clave"}, {"4", "  "}, {"5", "Alfa"}}},
                          Caso{true, {{"2", "Beta"}, {"", "Sin clave"}, {"5", "Alfa"}}}}) {
        SCOPED_TRACE(c.quitar);
        auto r = sqlserver_listar(conexion_para(en_puerto(srv.puerto()), "Clientes", "Codigo", "", c.quitar),
                                  "Nombre");
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(pares(*r), c.esperado);
    }
    const auto ps = srv.peticiones();
    // Two requests, one from each `quitar` pass.
    ASSERT_EQ(ps.size(), 2u);
    const auto& p = ps.front();
    EXPECT_EQ(p.tipo, PeticionTds::Tipo::rpc);
    // The listing sends no key, so the remote call carries only the statement text, with no
    // parameter declaration and no value.
    ASSERT_EQ(p.parametros.size(), 1u) << "a statement without parameters";
    EXPECT_EQ(p.parametros[0].tipo, 0xE7);
    // DISTINCT removes duplicate pairs, and TOP 100000 caps how many rows the server may return.
    // Key and text are aliased K and T, and the rows are ordered by the text.
    EXPECT_EQ(p.parametros[0].valor,
              "SELECT DISTINCT TOP 100000 CAST([Codigo] AS NVARCHAR(4000)) AS K, CAST([Nombre] AS NVARCHAR(4000)) "
              "AS T FROM [Clientes] ORDER BY T");
}

TEST(SqlServerListar, LaCondicionVaEntreParentesisComoSeEscribio) {
    ServidorTds srv(respondiendo({"K", "T"}, {}));
    // The condition holds ";", "--", quoted parentheses and nested parentheses. It must reach the
    // statement unchanged inside one outer pair of parentheses.
    const std::string condicion = "Nombre LIKE '%;--%' AND [Alta (fecha)] > '2020' AND (A = ')' OR B IN (1, (2)))";
    // "dbo.Clientes" is bracketed as a single name, [dbo.Clientes]. It is not split at the dot.
    auto r = sqlserver_listar(conexion_para(en_puerto(srv.puerto()), "dbo.Clientes", "Codigo", condicion), "Nombre");
    ASSERT_TRUE(r.has_value()) << r.error();
    // No rows give the empty JSON list.
    EXPECT_EQ(r->texto, "[]");
    const auto ps = srv.peticiones();
    ASSERT_EQ(ps.size(), 1u);
    EXPECT_EQ(ps[0].parametros.at(0).valor,
              "SELECT DISTINCT TOP 100000 CAST([Codigo] AS NVARCHAR(4000)) AS K, CAST([Nombre] AS NVARCHAR(4000)) "
              "AS T FROM [dbo.Clientes] WHERE (" + condicion + ") ORDER BY T");
}

// --- Failures and their texts -----------------------------------------------------------------------

TEST(SqlServerErrores, ElErrorDelServidorLlegaConUsuarioYClaveOcultos) {
    OpcionesTds o;
    o.responder = [](const PeticionTds&) {
        // The server's error text holds both the user name and the password. After the "Error en
        // la consulta externa: " prefix, each of them becomes "***".
        return RespuestaTds{{}, {}, ErrorTds{208, "Invalid object name 'Clientes' for lector (c}l{ave=Ñ}).", 16}};
    };
    ServidorTds srv(o);
    auto fila = sqlserver_fila(conexion_para(en_puerto(srv.puerto())), "1", {"Nombre"});
    auto lista = sqlserver_listar(conexion_para(en_puerto(srv.puerto())), "Nombre");
    const std::string esperado = "Error en la consulta externa: Invalid object name 'Clientes' for *** (***).";
    ASSERT_FALSE(fila.has_value());
    EXPECT_EQ(fila.error(), esperado);
    ASSERT_FALSE(lista.has_value());
    EXPECT_EQ(lista.error(), esperado);
}

TEST(SqlServerErrores, InicioDeSesionRechazadoConElUsuarioOculto) {
    struct Caso {
        const char* usuario;
        const char* clave;
        const char* esperado;
    };
    const std::vector<Caso> casos = {
        {"lector", "secreta", "No se pudo iniciar sesion en SQL Server: Login failed for user '***'."},
        // The whole password goes first, so no piece of it stays when it holds the user name.
        {"lector", "lector2024", "No se pudo iniciar sesion en SQL Server: Login failed for user '***'. (***)"},
        // A user name that also occurs in the Spanish prefix is masked there too.
        {"sesion", "x", "No se pudo iniciar *** en SQL Server: Login failed for user '***'."},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.usuario + std::string("/") + c.clave);
        OpcionesTds o;
        // The fake server echoes the user name in its rejection, and adds the password when the
        // password contains the user name. The second case checks that masking the user first
        // would not leave "2024" showing.
        o.login = [&c](const LoginTds& l) {
            std::string m = "Login failed for user '" + l.usuario + "'.";
            if (l.contrasena.find(l.usuario) != std::string::npos) m += " (" + l.contrasena + ")";
            return std::optional<ErrorTds>(ErrorTds{18456, m, 14});
        };
        ServidorTds srv(o);
        Conexion cx = conexion_para(en_puerto(srv.puerto()));
        // The UID and PWD spellings of the keys replace the shared credentials for this case.
        cx.cadena = "Server=" + en_puerto(srv.puerto()) + ";Database=ventas;UID=" + c.usuario + ";PWD=" + c.clave;
        auto r = sqlserver_fila(cx, "1", {"Nombre"});
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), c.esperado);
        // A rejected login must not be followed by any request.
        EXPECT_TRUE(srv.peticiones().empty());
    }
}

TEST(SqlServerErrores, UnServidorQueNoCifraNoRecibeElInicioDeSesion) {
    OpcionesTds o = respondiendo({"C0"}, {{t("x")}});
    // When the server will not negotiate TLS, the lookup must fail as a session failure before
    // sending the credentials, so no login is recorded.
    o.cifrado = false;
    ServidorTds srv(o);
    auto r = sqlserver_fila(conexion_para(en_puerto(srv.puerto())), "1", {"Nombre"});
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with(sqlserver::kFalloSesion)) << r.error();
    EXPECT_TRUE(srv.logins().empty());
}

TEST(SqlServerErrores, PuertoCerradoEsFalloDeConexion) {
    // A port that was just free: nothing listens there.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t l = sizeof a;
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&a), &l), 0);
    ::close(s);
    auto r = sqlserver_fila(conexion_para(en_puerto(ntohs(a.sin_port))), "1", {"Nombre"});
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with(sqlserver::kFalloConectar)) << r.error();
}

TEST(SqlServerErrores, LasComprobacionesPreviasNoLleganAlServidor) {
    ServidorTds srv;
    const std::string p = en_puerto(srv.puerto());
    struct Caso {
        std::string cadena;
        Conexion cambios;
        std::vector<std::string> cols;
        std::string esperado;
        // Most cases use "1" as the key value. The last case replaces it with a key of
        // `kMaxConsulta` characters.
        std::string clave_val = "1";
    };
    const std::string sin_base = "La cadena de conexion externa no tiene servidor o base de datos";
    const std::string sin_usuario = "La conexion externa no tiene usuario de SQL Server";
    const std::vector<Caso> casos = {
        {"", {}, {"A"}, sin_base},
        {"Server=" + p + ";UID=u", {}, {"A"}, sin_base},
        {"Server=" + p + ";Database=d;UserID=u", {}, {"A"}, sin_usuario},
        {"Server=127.0.0.1,99999;Database=d;UID=u", {}, {"A"}, "puerto no valido"},
        {"Server=127.0.0.1,;Database=d;UID=u", {}, {"A"}, "puerto no valido"},
        // Names are checked before the connection string, and no column asks for nothing.
        {"", {"", "T;", "K", "", false}, {"A"}, std::string(sqlserver::kNombreNoValido)},
        {"", {"", "T", "K", "", false}, {}, "{}"},
        {cadena_para(p), {"", "T", "K", "1=1); DROP TABLE T; --", false}, {"A"},
         std::string(sqlserver::kCondicionNoValida)},
        // What the page sends is held for the whole lookup, and copied on its way to the server: a
        // connection string or a lookup far past any honest one is refused before it is kept.
        {cadena_para(p) + ";App=" + std::string(sqlserver::kMaxCadena, 'a'), {}, {"A"},
         std::string(sqlserver::kCadenaLarga)},
        {cadena_para(p), {"", "T", "K", "N <> '" + std::string(sqlserver::kMaxConsulta, 'x') + "'", false}, {"A"},
         std::string(sqlserver::kConsultaLarga)},
        {cadena_para(p), {}, {"A" + std::string(sqlserver::kMaxConsulta, ' ')}, std::string(sqlserver::kConsultaLarga)},
        {cadena_para(p), {}, {"A"}, std::string(sqlserver::kConsultaLarga), std::string(sqlserver::kMaxConsulta, 'k')},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.cadena + " " + c.cambios.tabla + " " + c.cambios.condicion);
        // An empty table in `cambios` means the default table "T". The connection string and the
        // condition always come from the case.
        const Conexion cx{c.cadena, c.cambios.tabla.empty() ? "T" : c.cambios.tabla, "K", c.cambios.condicion, false};
        auto r = sqlserver_fila(cx, c.clave_val, c.cols);
        // "{}" marks the one case that must succeed with an empty answer; every other case must
        // fail with its exact text.
        if (c.esperado == "{}") {
            ASSERT_TRUE(r.has_value());
            EXPECT_TRUE(r->empty());
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), c.esperado);
        }
    }
    const std::string condicion = "N <> '" + std::string(sqlserver::kMaxConsulta, 'x') + "'";
    // The listing applies the same length check to its condition.
    auto lista = sqlserver_listar(conexion_para(p, "T", "K", condicion), "N");
    ASSERT_FALSE(lista.has_value());
    EXPECT_EQ(lista.error(), sqlserver::kConsultaLarga);
    // None of the cases above opened a connection to the test server.
    EXPECT_EQ(srv.conexiones(), 0u);
}

// --- Limits ---------------------------------------------------------------------------------------------

TEST(SqlServerLimites, ConectarContraUnaColaLlenaAgotaElTiempo) {
    ColaLlena cola;
    // The connect is never completed, so the short connect limit in `kLimitesCortos` must end it
    // with its own text.
    auto r = sqlserver_fila(conexion_para(en_puerto(cola.puerto)), "1", {"A"}, kLimitesCortos);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), sqlserver::kVencidoConectar);
}

TEST(SqlServerLimites, UnServidorCalladoOQueGoteaAgotaElInicioDeSesion) {
    for (auto conducta : {OpcionesTds::Conducta::callado, OpcionesTds::Conducta::goteo,
                          OpcionesTds::Conducta::callado_en_login, OpcionesTds::Conducta::goteo_en_login}) {
        SCOPED_TRACE(static_cast<int>(conducta));
        OpcionesTds o;
        // The server is silent or sends one byte at a time, either before the login or during it.
        o.conducta = conducta;
        // Each byte arrives well within the driver's own wait, so only the overall limit can end it.
        o.goteo = std::chrono::milliseconds(100);
        ServidorTds srv(o);
        auto r = sqlserver_listar(conexion_para(en_puerto(srv.puerto())), "N", kLimitesCortos);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), sqlserver::kVencidoSesion);
        // Exactly one connection was made, so the lookup did not open another one after the first
        // stalled.
        EXPECT_EQ(srv.conexiones(), 1u);
    }
}

TEST(SqlServerLimites, UnServidorQueCallaOGoteaTrasElInicioDeSesionAgotaLaConsulta) {
    sqlserver::LimitesSql limites;
    // Only the statement's limit is shortened; connecting and logging in keep the product's limits
    // and finish quickly.
    limites.consulta = std::chrono::milliseconds(1500);
    for (auto conducta : {OpcionesTds::Conducta::callado_tras_login, OpcionesTds::Conducta::goteo_tras_login}) {
        SCOPED_TRACE(static_cast<int>(conducta));
        OpcionesTds o;
        o.conducta = conducta;
        o.goteo = std::chrono::milliseconds(100);  // each byte well within any wait of the driver's
        ServidorTds srv(o);
        auto fila = sqlserver_fila(conexion_para(en_puerto(srv.puerto())), "1", {"A"}, limites);
        ASSERT_FALSE(fila.has_value());
        EXPECT_EQ(fila.error(), sqlserver::kConsultaVencida);
        auto lista = sqlserver_listar(conexion_para(en_puerto(srv.puerto())), "N", limites);
        ASSERT_FALSE(lista.has_value());
        EXPECT_EQ(lista.error(), sqlserver::kConsultaVencida);
        // Each of the two lookups logged in and sent its statement before the server went silent
        // or began trickling.
        EXPECT_EQ(srv.peticiones().size(), 2u) << "both logged in and sent their statement";
    }
}

// A server that stops in the middle of its answer: silent, trickling the rest one byte at a time (each
// well within any wait of the driver's), or hanging up; in the columns' description, between rows,
// inside a row's value. The limit is on the whole statement, so only it ends the first two; a row
// lookup that has its row by then answers it.
TEST(SqlServerLimites, UnServidorQueSeParaEnMitadDeLaRespuesta) {
    using Donde = CorteTds::Donde;
    using Luego = CorteTds::Luego;
    sqlserver::LimitesSql limites;
    limites.consulta = std::chrono::milliseconds(1500);
    struct Caso {
        Donde donde;
        std::size_t filas;  // whole rows before the cut
        Luego luego;
    };
    std::vector<Caso> casos;
    // Five cut places times three ways of stopping give fifteen cases.
    for (const auto& [donde, filas] : {std::pair{Donde::en_columnas, 0}, std::pair{Donde::entre_filas, 0},
                                       std::pair{Donde::en_fila, 0}, std::pair{Donde::entre_filas, 2},
                                       std::pair{Donde::en_fila, 2}}) {
        // `colgar` closes the connection, so the lookup fails at once with `kFalloConsulta`.
        // `callar` and `gotear` can only be ended by the statement limit, with `kConsultaVencida`.
        for (Luego luego : {Luego::callar, Luego::gotear, Luego::colgar}) casos.push_back({donde, std::size_t(filas), luego});
    }
    // Each case waits out its limit: they run side by side.
    std::vector<std::future<void>> corriendo;
    for (const Caso& c : casos) {
        // `c` and `limites` are captured by value, so each thread owns its copy while the loop
        // goes on.
        corriendo.push_back(std::async(std::launch::async, [c, limites] {
            const std::string caso = "cut " + std::to_string(static_cast<int>(c.donde)) + " after " +
                                     std::to_string(c.filas) + " rows, then " + std::to_string(static_cast<int>(c.luego));
            OpcionesTds o;
            o.goteo = std::chrono::milliseconds(100);
            o.responder = [c](const PeticionTds&) {
                RespuestaTds r{{"K", "T"}, {}, std::nullopt};
                // Every call yields another full row of two 4000-character values, so the server
                // always has rows to send up to the cut.
                r.mas_filas = []() -> std::optional<FilaTds> {
                    return FilaTds{std::string(4000, 'k'), std::string(4000, 't')};
                };
                r.corte = CorteTds{c.donde, c.filas, c.luego};
                return r;
            };
            ServidorTds srv(o);
            // A row lookup that already has its row succeeds. Otherwise a hang-up gives
            // `kFalloConsulta` and silence or trickling gives `kConsultaVencida`. Only the start
            // of the text is compared, as the error may carry more after it.
            const auto esperado = [&c](bool tiene_su_fila) -> std::optional<std::string> {
                if (tiene_su_fila) return std::nullopt;
                if (c.luego == Luego::colgar) return std::string(sqlserver::kFalloConsulta);
                return std::string(sqlserver::kConsultaVencida);
            };
            // One that has its row by the cut answers it at once: the product's limits, whatever the speed.
            auto fila = sqlserver_fila(conexion_para(en_puerto(srv.puerto())), "1", {"A", "B"},
                                       c.filas > 0 ? sqlserver::LimitesSql{} : limites);
            if (auto e = esperado(c.filas > 0)) {
                ASSERT_FALSE(fila.has_value()) << caso;
                EXPECT_TRUE(fila.error().starts_with(*e)) << caso << ": " << fila.error();
            } else {
                EXPECT_EQ(fila, (MapaTextos{{"A", std::string(4000, 'k')}, {"B", std::string(4000, 't')}})) << caso;
            }
            // The listing needs the whole answer, so it fails in every case, even when rows
            // arrived before the cut.
            auto lista = sqlserver_listar(conexion_para(en_puerto(srv.puerto())), "N", limites);
            ASSERT_FALSE(lista.has_value()) << caso;
            EXPECT_TRUE(lista.error().starts_with(*esperado(false))) << caso << ": " << lista.error();
        }));
    }
    // Waits for every case. An ASSERT failure inside a case ends only that case's lambda, and its
    // failure is still recorded.
    for (auto& f : corriendo) f.get();
}

}  // namespace
}  // namespace quendra::pruebas
