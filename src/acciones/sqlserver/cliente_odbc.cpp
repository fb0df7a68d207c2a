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
        if (a.terminada && a.terminada()) return std::unexpected(FalloSesion{false, std::string(kConexionTerminada)});
        Diagnostico d = diagnostico(SQL_HANDLE_DBC, s->conexion.h);
        return std::unexpected(FalloSesion{d.vencido, std::move(d.texto)});
    }
    s->conectada = true;
    return s;
}

namespace {

std::size_t unidades_utf16(std::string_view utf8) {
    std::size_t n = 0;
    for (const unsigned char c : utf8) {
        if ((c & 0xC0) != 0x80) ++n;  // each sequence's first byte
        if (c >= 0xF0) ++n;           // past the basic plane: a surrogate pair
    }
    return n;
}

// Kinds whose values a driver reads whole however long they are (MAX, TEXT, XML, CLR types).
bool tipo_largo(SQLSMALLINT tipo) {
    constexpr SQLSMALLINT kXml = -152;
    constexpr SQLSMALLINT kClr = -151;
    return tipo == SQL_LONGVARCHAR || tipo == SQL_WLONGVARCHAR || tipo == SQL_LONGVARBINARY || tipo == kXml ||
           tipo == kClr;
}

// Runs `f` when it goes, before the statement handle declared ahead of it is freed.
struct AlSalir {
    const std::function<void()>& f;
    explicit AlSalir(const std::function<void()>& g) : f(g) {}
    AlSalir(const AlSalir&) = delete;
    AlSalir& operator=(const AlSalir&) = delete;
    ~AlSalir() {
        if (f) f();
    }
};

// One value as text, in pieces; a value past kMaxUnidadesValor fails once it is seen to be.
std::expected<ValorSql, std::string> leer_valor(SQLHSTMT st, SQLUSMALLINT c) {
    std::string valor;
    std::array<char, 8192> trozo{};
    for (;;) {
        SQLLEN ind = 0;
        const SQLRETURN r = SQLGetData(st, c, SQL_C_CHAR, trozo.data(), static_cast<SQLLEN>(trozo.size()), &ind);
        if (r == SQL_NO_DATA) break;
        if (!SQL_SUCCEEDED(r)) return std::unexpected(diagnostico(SQL_HANDLE_STMT, st).texto);
        if (ind == SQL_NULL_DATA) return ValorSql{};
        // Each piece but the last fills the buffer less its terminating zero.
        const std::size_t n = (ind == SQL_NO_TOTAL || ind >= static_cast<SQLLEN>(trozo.size()))
                                  ? trozo.size() - 1
                                  : static_cast<std::size_t>(ind);
        valor.append(trozo.data(), n);
        if (unidades_utf16(valor) > kMaxUnidadesValor) return std::unexpected(std::string(kValorLargo));
        if (r == SQL_SUCCESS) break;
    }
    return ValorSql{std::move(valor)};
}

// The result set's columns, checked before any row is read: no more than asked for, none of a kind
// or size that could hold more than a value may.
std::expected<SQLSMALLINT, std::string> columnas_del_resultado(SQLHSTMT st, SQLSMALLINT columnas,
                                                               std::size_t pedidas) {
    if (static_cast<std::size_t>(columnas) > pedidas) return std::unexpected(std::string(kColumnasDeMas));
    for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(columnas); ++c) {
        std::array<SQLCHAR, 256> nombre{};
        SQLSMALLINT largo_nombre = 0;
        SQLSMALLINT tipo = 0;
        SQLULEN tamano = 0;
        SQLSMALLINT decimales = 0;
        SQLSMALLINT nulos = 0;
        if (!SQL_SUCCEEDED(SQLDescribeCol(st, c, nombre.data(), static_cast<SQLSMALLINT>(nombre.size()), &largo_nombre,
                                          &tipo, &tamano, &decimales, &nulos))) {
            return std::unexpected(diagnostico(SQL_HANDLE_STMT, st).texto);
        }
        if (tipo_largo(tipo) || tamano > kMaxUnidadesValor) return std::unexpected(std::string(kValorLargo));
    }
    return columnas;
}

}  // namespace

std::expected<void, std::string> ejecutar_sentencia(SesionSql& sesion, std::string_view sentencia,
                                                    const OpcionesSentencia& opciones, const LectorFilas& lector) {
    Manejador st(SQL_HANDLE_STMT, sesion.conexion.h);
    if (st.h == SQL_NULL_HANDLE) return std::unexpected(diagnostico(SQL_HANDLE_DBC, sesion.conexion.h).texto);
    const AlSalir soltar(opciones.soltar);
    auto fallo = [&] {
        if (opciones.terminada && opciones.terminada()) return std::unexpected(std::string(kConexionTerminada));
        return std::unexpected(diagnostico(SQL_HANDLE_STMT, st.h).texto);
    };
    // The page's condition travels inside the statement parameter; nothing in it is an ODBC escape.
    SQLSetStmtAttr(st.h, SQL_ATTR_NOSCAN, reinterpret_cast<SQLPOINTER>(SQL_NOSCAN_ON), 0);
    if (opciones.limite.count() > 0) {
        SQLSetStmtAttr(st.h, SQL_ATTR_QUERY_TIMEOUT,
                       reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(opciones.limite.count())), 0);
    }
    const std::string texto(sentencia);
    const std::string declaracion = "@P1 NVARCHAR(MAX)";
    std::array<SQLLEN, 3> largos{};
    if (!enlazar(st.h, 1, texto, largos[0])) return fallo();
    std::string llamada = "{call sp_executesql(?)}";
    if (opciones.clave) {
        if (!enlazar(st.h, 2, declaracion, largos[1]) || !enlazar(st.h, 3, *opciones.clave, largos[2])) return fallo();
        llamada = "{call sp_executesql(?,?,?)}";
    }
    // A call before the first row needs the result's description; one after it, one row. Both are
    // bounded by the columns asked for: at most 8000 bytes each, with room for the protocol's framing.
    const std::size_t por_llamada = (std::size_t{64} << 10) + opciones.columnas * (std::size_t{16} << 10);
    const auto leer = [&opciones, por_llamada] {
        if (opciones.al_leer) opciones.al_leer(por_llamada);
    };
    leer();
    SQLRETURN r = SQLExecDirect(st.h, reinterpret_cast<SQLCHAR*>(llamada.data()), SQL_NTS);
    if (!SQL_SUCCEEDED(r) && r != SQL_NO_DATA) return fallo();
    // The first result set: skip what comes before it (row counts without columns).
    SQLSMALLINT declaradas = 0;
    while (SQL_SUCCEEDED(SQLNumResultCols(st.h, &declaradas)) && declaradas == 0) {
        leer();
        r = SQLMoreResults(st.h);
        if (r == SQL_NO_DATA) return {};
        if (!SQL_SUCCEEDED(r)) return fallo();
    }
    const auto columnas = columnas_del_resultado(st.h, declaradas, opciones.columnas);
    if (!columnas) return std::unexpected(columnas.error());
    std::vector<ValorSql> fila;
    for (;;) {
        leer();
        r = SQLFetch(st.h);
        if (r == SQL_NO_DATA) break;
        if (!SQL_SUCCEEDED(r)) return fallo();
        fila.clear();
        for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(*columnas); ++c) {
            auto v = leer_valor(st.h, c);
            if (!v) return std::unexpected(std::move(v.error()));
            fila.push_back(std::move(*v));
        }
        if (!lector(fila)) break;
    }
    return {};
}

}  // namespace quendra::sqlserver
