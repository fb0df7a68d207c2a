#include <sql.h>
#include <sqlext.h>

#include <array>
#include <vector>

#include "acciones/sqlserver/cliente.h"
#include "util/texto.h"

namespace quendra::sqlserver {

namespace {

// unixODBC's handle types; a handle lives as long as its holder.
struct Manejador {
    SQLSMALLINT tipo = 0;
    SQLHANDLE h = SQL_NULL_HANDLE;
    Manejador(SQLSMALLINT t, SQLHANDLE padre) : tipo(t) {
        if (!SQL_SUCCEEDED(SQLAllocHandle(t, padre, &h))) h = SQL_NULL_HANDLE;
    }
    Manejador(const Manejador&) = delete;
    Manejador& operator=(const Manejador&) = delete;
    ~Manejador() {
        if (h != SQL_NULL_HANDLE) SQLFreeHandle(tipo, h);
    }
};

// "{" + value + "}": the driver reads a braced value up to the "}" that ends its piece, so a value
// without ";" (the connection string's pieces never hold one) comes through whole, "=", "{" and "}"
// included, and cannot add a key of its own.
std::string entre_llaves(std::string_view v) { return "{" + std::string(v) + "}"; }

std::vector<SQLWCHAR> utf16(std::string_view s) {
    const std::u16string u = utf16_de_utf8(s);
    return std::vector<SQLWCHAR>(u.begin(), u.end());
}

std::string sin_etiquetas(std::string texto) {
    static constexpr std::array<std::string_view, 3> etiquetas{"[FreeTDS]", "[SQL Server]", "[unixODBC]"};
    for (bool quitado = true; quitado;) {
        quitado = false;
        for (auto e : etiquetas) {
            if (texto.starts_with(e)) {
                texto.erase(0, e.size());
                quitado = true;
            }
        }
    }
    return texto;
}

struct Diagnostico {
    std::string texto;
    bool vencido = false;
};

std::string utf8(const SQLWCHAR* s, std::size_t n) {
    std::string r;
    for (std::size_t i = 0; i < n; ++i) {
        char32_t u = s[i];
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
            u = 0x10000 + ((u - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        }
        anadir_utf8(r, u);
    }
    return r;
}

// The first record is the most precise one (for a refused login, the server's own message); the
// ones after it only repeat that the call failed.
Diagnostico diagnostico(SQLSMALLINT tipo, SQLHANDLE h) {
    Diagnostico d;
    for (SQLSMALLINT i = 1;; ++i) {
        std::array<SQLWCHAR, 6> estado{};
        SQLINTEGER nativo = 0;
        std::array<SQLWCHAR, 2048> mensaje{};
        SQLSMALLINT largo = 0;
        if (!SQL_SUCCEEDED(SQLGetDiagRecW(tipo, h, i, estado.data(), &nativo, mensaje.data(),
                                          static_cast<SQLSMALLINT>(mensaje.size()), &largo))) {
            break;
        }
        if (utf8(estado.data(), 5) == "HYT00") d.vencido = true;
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(std::max<SQLSMALLINT>(largo, 0)),
                                                    mensaje.size() - 1);
        std::string m = sin_etiquetas(utf8(mensaje.data(), n));
        if (d.texto.empty()) d.texto = std::move(m);
    }
    if (d.texto.empty()) d.texto = "error sin descripcion del controlador";
    return d;
}

// Binds one NVARCHAR input text; the driver converts from UTF-8 (its client character set).
bool enlazar(SQLHSTMT st, SQLUSMALLINT n, const std::string& texto, SQLLEN& largo) {
    largo = static_cast<SQLLEN>(texto.size());
    // Characters, not bytes, for the declared size; UTF-8 bytes are an upper bound that always fits.
    const SQLULEN tamano = std::max<SQLULEN>(1, texto.size());
    // Past 4000 the driver would cut a plain NVARCHAR short without a word; the long kind goes out
    // as NVARCHAR(MAX).
    const SQLSMALLINT tipo = texto.size() > 4000 ? SQL_WLONGVARCHAR : SQL_WVARCHAR;
    return SQL_SUCCEEDED(SQLBindParameter(st, n, SQL_PARAM_INPUT, SQL_C_CHAR, tipo, tamano, 0,
                                          const_cast<char*>(texto.data()), largo, &largo));
}

}  // namespace

namespace {
SQLHANDLE con_odbc3(const Manejador& entorno) {
    if (entorno.h == SQL_NULL_HANDLE ||
        !SQL_SUCCEEDED(SQLSetEnvAttr(entorno.h, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0))) {
        return SQL_NULL_HANDLE;
    }
    return entorno.h;
}
}  // namespace

struct SesionSql {
    Manejador entorno{SQL_HANDLE_ENV, SQL_NULL_HANDLE};
    Manejador conexion{SQL_HANDLE_DBC, con_odbc3(entorno)};
    bool conectada = false;
};

void CerrarSesion::operator()(SesionSql* s) const {
    if (s->conectada) SQLDisconnect(s->conexion.h);
    delete s;
}

std::expected<SesionPropia, FalloSesion> iniciar_sesion(const AjustesSesion& a) {
    SesionPropia s(new SesionSql);
    if (s->conexion.h == SQL_NULL_HANDLE) return std::unexpected(FalloSesion{false, "no se pudo iniciar el cliente ODBC"});
    SQLSetConnectAttr(s->conexion.h, SQL_ATTR_LOGIN_TIMEOUT,
                      reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(a.limite.count())), 0);
    // Only what the connection needs: no application name, packet size or language of our own. The
    // page's values are brace-quoted; the driver takes braces literally in its own option values
    // (ClientCharset={UTF-8} is refused), so the fixed ones go bare.
    const std::string cadena = "DRIVER={FreeTDS};ClientCharset=UTF-8;Encryption=require;TDS_Version=7.4;SERVER=" +
                               a.direccion + ";PORT=" + std::to_string(a.puerto) +
                               ";DATABASE=" + entre_llaves(a.base_datos) + ";UID=" + entre_llaves(a.usuario) +
                               ";PWD=" + entre_llaves(a.contrasena) + ";";
    // The wide entry point: through the narrow one the driver reads the values as Latin-1, whatever
    // the client character set.
    std::vector<SQLWCHAR> ancha = utf16(cadena);
    const SQLRETURN r = SQLDriverConnectW(s->conexion.h, nullptr, ancha.data(), static_cast<SQLSMALLINT>(ancha.size()),
                                          nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(r)) {
        Diagnostico d = diagnostico(SQL_HANDLE_DBC, s->conexion.h);
        return std::unexpected(FalloSesion{d.vencido, std::move(d.texto)});
    }
    s->conectada = true;
    return s;
}

std::expected<FilasSql, std::string> ejecutar_sentencia(SesionSql& sesion, std::string_view sentencia,
                                                        const std::optional<std::string>& clave) {
    Manejador st(SQL_HANDLE_STMT, sesion.conexion.h);
    if (st.h == SQL_NULL_HANDLE) return std::unexpected(diagnostico(SQL_HANDLE_DBC, sesion.conexion.h).texto);
    auto fallo = [&] { return std::unexpected(diagnostico(SQL_HANDLE_STMT, st.h).texto); };
    // The page's condition travels inside the statement parameter; nothing in it is an ODBC escape.
    SQLSetStmtAttr(st.h, SQL_ATTR_NOSCAN, reinterpret_cast<SQLPOINTER>(SQL_NOSCAN_ON), 0);
    const std::string texto(sentencia);
    const std::string declaracion = "@P1 NVARCHAR(MAX)";
    std::array<SQLLEN, 3> largos{};
    if (!enlazar(st.h, 1, texto, largos[0])) return fallo();
    std::string llamada = "{call sp_executesql(?)}";
    if (clave) {
        if (!enlazar(st.h, 2, declaracion, largos[1]) || !enlazar(st.h, 3, *clave, largos[2])) return fallo();
        llamada = "{call sp_executesql(?,?,?)}";
    }
    SQLRETURN r = SQLExecDirect(st.h, reinterpret_cast<SQLCHAR*>(llamada.data()), SQL_NTS);
    if (!SQL_SUCCEEDED(r) && r != SQL_NO_DATA) return fallo();
    // The first result set: skip what comes before it (row counts without columns).
    SQLSMALLINT columnas = 0;
    while (SQL_SUCCEEDED(SQLNumResultCols(st.h, &columnas)) && columnas == 0) {
        r = SQLMoreResults(st.h);
        if (r == SQL_NO_DATA) return FilasSql{};
        if (!SQL_SUCCEEDED(r)) return fallo();
    }
    FilasSql filas;
    for (;;) {
        r = SQLFetch(st.h);
        if (r == SQL_NO_DATA) break;
        if (!SQL_SUCCEEDED(r)) return fallo();
        std::vector<ValorSql> fila;
        for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(columnas); ++c) {
            std::string valor;
            bool nulo = false;
            std::array<char, 8192> trozo{};
            for (;;) {
                SQLLEN ind = 0;
                r = SQLGetData(st.h, c, SQL_C_CHAR, trozo.data(), static_cast<SQLLEN>(trozo.size()), &ind);
                if (r == SQL_NO_DATA) break;
                if (!SQL_SUCCEEDED(r)) return fallo();
                if (ind == SQL_NULL_DATA) {
                    nulo = true;
                    break;
                }
                // Each piece but the last fills the buffer less its terminating zero.
                const std::size_t n = (ind == SQL_NO_TOTAL || ind >= static_cast<SQLLEN>(trozo.size()))
                                          ? trozo.size() - 1
                                          : static_cast<std::size_t>(ind);
                valor.append(trozo.data(), n);
                if (r == SQL_SUCCESS) break;
            }
            fila.push_back(nulo ? ValorSql{} : ValorSql{std::move(valor)});
        }
        filas.push_back(std::move(fila));
    }
    return filas;
}

}  // namespace quendra::sqlserver
