/*
 * Builds the text of the row lookup and of the listing statement. Each name goes through
 * validar_identificador and comes back bracket-quoted. The condition goes through
 * validar_condicion before it is wrapped in parentheses. Every compared or returned column is cast
 * to NVARCHAR(4000), so the key is compared with @P1 as text and every result reads as text.
 */
#include "acciones/sqlserver/sentencias.h"

#include "util/texto.h"

namespace quendra::sqlserver {

namespace {

// The characters a name may hold once its outer brackets are removed; anything else fails the
// name, '[' and ']' included.
bool caracter_de_nombre(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '$' ||
           c == '-' || c == '.' || c == '_';
}

// The trimmed condition, checked; empty when there is none.
std::expected<std::string, std::string> condicion_usable(std::string_view condicion) {
    std::string c = recortar_espacios(condicion);
    if (!c.empty()) {
        if (auto v = validar_condicion(c); !v) return std::unexpected(v.error());
    }
    return c;
}

std::string como_texto(std::string_view columna_citada) {
    return "CAST(" + std::string(columna_citada) + " AS NVARCHAR(4000))";
}

}  // namespace

std::expected<std::string, std::string> validar_identificador(std::string_view nombre) {
    std::string n = recortar_espacios(nombre);
    if (n.empty()) return std::unexpected(std::string(kNombreNoValido));
    // Brackets are stripped only when both are present and something lies between them: " [Order
    // Details] " trims to "[Order Details]", strips to "Order Details" and returns as "[Order
    // Details]". The 128 limit is counted after stripping.
    if (n.size() >= 3 && n.front() == '[' && n.back() == ']') n = n.substr(1, n.size() - 2);
    if (n.size() > 128) return std::unexpected(std::string(kNombreNoValido));
    for (char c : n) {
        if (!caracter_de_nombre(c)) return std::unexpected(std::string(kNombreNoValido));
    }
    return "[" + n + "]";
}

std::expected<void, std::string> validar_condicion(std::string_view condicion) {
    const auto fallo = [] { return std::unexpected(std::string(kCondicionNoValida)); };
    long profundidad = 0;
    std::size_t i = 0;
    while (i < condicion.size()) {
        const char c = condicion[i];
        if (c == '\'' || c == '"' || c == '[') {
            // A literal or a quoted name runs to its closing mark; a doubled closing mark stays inside.
            const char cierre = c == '[' ? ']' : c;
            std::size_t j = i + 1;
            for (;;) {
                // A literal or quoted name that never closes fails the whole condition.
                if (j >= condicion.size()) return fallo();
                if (condicion[j] == cierre) {
                    // In "nombre = 'O''Brien'" the scan steps over the doubled quote and stops at
                    // the last one; i then continues after it.
                    if (j + 1 < condicion.size() && condicion[j + 1] == cierre) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            i = j + 1;
            continue;
        }
        // A ']' met here was opened by no '[', since bracketed names were skipped whole above.
        if (c == ';' || c == ']') return fallo();
        if (c == '-' && i + 1 < condicion.size() && condicion[i + 1] == '-') return fallo();
        if (c == '/' && i + 1 < condicion.size() && condicion[i + 1] == '*') return fallo();
        if (c == '(') ++profundidad;
        // A ')' before its '(' fails at once: in "a) OR (b" the count drops to -1 at the first
        // ')', even though it would end at zero.
        if (c == ')' && --profundidad < 0) return fallo();
        ++i;
    }
    if (profundidad != 0) return fallo();
    return {};
}

std::expected<SentenciaFila, std::string> sentencia_fila(std::string_view tabla, std::string_view clave,
                                                         const std::vector<std::string>& cols,
                                                         std::string_view condicion) {
    auto t = validar_identificador(tabla);
    if (!t) return std::unexpected(t.error());
    auto k = validar_identificador(clave);
    if (!k) return std::unexpected(k.error());
    SentenciaFila r;
    std::string elementos;
    // Columns past kMaxColumnasFila are left out, not refused. Each kept column's text goes to
    // entradas as given, so entradas[i] matches alias Ci.
    for (std::size_t i = 0; i < cols.size() && i < kMaxColumnasFila; ++i) {
        auto c = validar_identificador(cols[i]);
        if (!c) return std::unexpected(c.error());
        if (i > 0) elementos += ", ";
        elementos += como_texto(*c) + " AS C" + std::to_string(i);
        r.entradas.push_back(cols[i]);
    }
    // With no column kept, sql stays empty and the condition is never checked.
    if (r.entradas.empty()) return r;
    auto cond = condicion_usable(condicion);
    if (!cond) return std::unexpected(cond.error());
    const std::string parte = cond->empty() ? std::string() : "(" + *cond + ") AND ";
    // Table "Clientes", key "Id", column "Nombre" and condition "Activo = 1" give "SELECT TOP 1
    // CAST([Nombre] AS NVARCHAR(4000)) AS C0 FROM [Clientes] WHERE (Activo = 1) AND CAST([Id] AS
    // NVARCHAR(4000)) = @P1".
    r.sql = "SELECT TOP 1 " + elementos + " FROM " + *t + " WHERE " + parte + como_texto(*k) + " = @P1";
    return r;
}

std::expected<std::string, std::string> sentencia_listar(std::string_view tabla, std::string_view clave,
                                                         std::string_view col, std::string_view condicion) {
    auto t = validar_identificador(tabla);
    if (!t) return std::unexpected(t.error());
    auto k = validar_identificador(clave);
    if (!k) return std::unexpected(k.error());
    auto c = validar_identificador(col);
    if (!c) return std::unexpected(c.error());
    auto cond = condicion_usable(condicion);
    if (!cond) return std::unexpected(cond.error());
    const std::string filtro = cond->empty() ? std::string() : " WHERE (" + *cond + ")";
    // Distinct key and text pairs, at most kMaxFilasLista of them, sorted by the text alias T.
    return "SELECT DISTINCT TOP " + std::to_string(kMaxFilasLista) + " " + como_texto(*k) + " AS K, " + como_texto(*c) + " AS T FROM " + *t +
           filtro + " ORDER BY T";
}

}  // namespace quendra::sqlserver
