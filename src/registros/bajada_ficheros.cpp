/*
 * Reads and writes the two saved download records and rebuilds per-file progress from them.
 * ListaGuardada and EstadoGuardado go through field tables. The error map is handled by hand:
 * every key must be an index in the writer's own decimal form. restaurar_progreso passes the
 * stored digit strings through decodificar_cifras and filters error indexes, so every vector and
 * key it returns fits the number of files.
 */
#include "registros/bajada_ficheros.h"

#include <algorithm>

#include "registros/registro.h"

namespace quendra {

namespace {

constexpr CampoJson<ListaGuardada> campos_lista[] = {
    campo<&ListaGuardada::destino>("destino"),
    campo<&ListaGuardada::servidor>("servidor"),
    campo<&ListaGuardada::politica>("politica"),
    campo<&ListaGuardada::creado>("creado"),
    campo<&ListaGuardada::bytes_total>("bytes_total"),
    campo<&ListaGuardada::ficheros>("ficheros"),
    campo<&ListaGuardada::carpetas>("carpetas"),
};
constexpr DefinicionRegistro<ListaGuardada> def_lista{"ListaGuardada", campos_lista};

constexpr CampoJson<EstadoGuardado> campos_estado_guardado[] = {
    campo<&EstadoGuardado::estado>("estado"),
    campo<&EstadoGuardado::res>("res"),
    campo<&EstadoGuardado::trz>("trz"),
    campo<&EstadoGuardado::errores>("errores"),
    campo<&EstadoGuardado::bytes_hechos>("bytes_hechos"),
};
constexpr DefinicionRegistro<EstadoGuardado> def_estado_guardado{"EstadoGuardado", campos_estado_guardado};

// A file index as the writer puts it: decimal digits, no leading zero before another digit, within
// 64 bits. Anything else ("01", "-1", " 1", "1.5", "") is not an index we wrote.
std::optional<std::uint64_t> indice_de_clave(std::string_view k) {
    // Only a lone "0" may start with zero; "00" and "07" are rejected.
    if (k.empty() || (k.size() > 1 && k[0] == '0')) return std::nullopt;
    std::uint64_t n = 0;
    for (const char ch : k) {
        if (ch < '0' || ch > '9') return std::nullopt;
        const auto d = static_cast<std::uint64_t>(ch - '0');
        // Integer division makes this hold exactly when n*10+d still fits: "18446744073709551615"
        // is accepted, while "18446744073709551616" is rejected.
        if (n > (UINT64_MAX - d) / 10) return std::nullopt;
        n = n * 10 + d;
    }
    return n;
}

}  // namespace

ResultadoJson leer_json(const ValorJson& v, ErroresBajada& r) {
    if (v.tipo != TipoJson::objeto) return std::unexpected(error_tipo(v, "a map"));
    ErroresBajada leidos;
    for (const auto& m : v.miembros) {
        // A key written with escapes is refused even if it decodes to digits, because the writer's
        // std::to_string keys never contain escapes.
        const auto indice = m.clave_con_escapes ? std::nullopt : indice_de_clave(m.clave);
        if (!indice) {
            // The error is built around a string value placed at the key's position, so the report
            // points at the key rather than at its value.
            ValorJson clave = json_cadena(m.clave);
            clave.inicio = m.pos_clave;
            return std::unexpected(error_valor(clave, "a file index in decimal"));
        }
        std::string mensaje;
        if (auto ok = leer_json(m.valor, mensaje); !ok) return ok;
        leidos.mensajes.insert_or_assign(*indice, std::move(mensaje));  // the later pair wins
    }
    // r is assigned only after every member has been read, so any failure leaves r as it was.
    r = std::move(leidos);
    return {};
}

void escribir_json(std::string& salida, const ErroresBajada& r) {
    ObjetoJson o(salida);
    // std::map iterates in ascending order, so keys are written in numeric order.
    for (const auto& [indice, mensaje] : r.mensajes) o.campo(std::to_string(indice), mensaje);
    o.cerrar();
}

ResultadoJson leer_json(const ValorJson& v, ListaGuardada& r) { return leer_registro(v, def_lista, r); }
void escribir_json(std::string& salida, const ListaGuardada& r) { escribir_registro(salida, def_lista, r); }

ResultadoJson leer_json(const ValorJson& v, EstadoGuardado& r) {
    return leer_registro(v, def_estado_guardado, r);
}
void escribir_json(std::string& salida, const EstadoGuardado& r) {
    escribir_registro(salida, def_estado_guardado, r);
}

std::vector<std::uint8_t> decodificar_cifras(std::string_view cifras, std::size_t ficheros, std::uint8_t maximo) {
    std::vector<std::uint8_t> codigos(ficheros, 0);
    // A longer string is cut to ficheros codes, and a shorter one is left padded by the zeros
    // above.
    const std::size_t n = std::min(cifras.size(), ficheros);
    for (std::size_t i = 0; i < n; ++i) {
        const auto b = static_cast<unsigned char>(cifras[i]);
        // The unsigned char cast keeps bytes of 128 and above from going negative. With maximo 4,
        // '3' gives 3, while ':' gives 10 and becomes 0.
        const unsigned codigo = b < '0' ? 0u : static_cast<unsigned>(b - '0');
        // A code we never write would otherwise index the queue's per-code tables: take it as pending.
        codigos[i] = codigo <= maximo ? static_cast<std::uint8_t>(codigo) : 0;
    }
    return codigos;
}

ProgresoBajada restaurar_progreso(const std::optional<EstadoGuardado>& guardado, std::size_t ficheros) {
    ProgresoBajada p;
    // Without a saved state, estado stays empty and bytes_hechos stays 0.
    if (!guardado) {
        p.res.assign(ficheros, RES_PENDIENTE);
        p.trz.assign(ficheros, TRZ_PENDIENTE);
        return p;
    }
    p.estado = guardado->estado;
    p.res = decodificar_cifras(guardado->res, ficheros, RES_FALLIDO);
    // Each vector has its own ceiling: RES_FALLIDO for results and TRZ_CONFIRMADA for trace flags.
    p.trz = decodificar_cifras(guardado->trz, ficheros, TRZ_CONFIRMADA);
    // Keys are not checked against the list when read; an index past the files names nothing.
    for (const auto& [indice, mensaje] : guardado->errores.mensajes) {
        // With 3 files, a message stored under index 5 is dropped.
        if (indice < ficheros) p.errores.mensajes.emplace(indice, mensaje);
    }
    p.bytes_hechos = guardado->bytes_hechos;
    return p;
}

}  // namespace quendra
