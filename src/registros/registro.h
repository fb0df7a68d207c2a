#pragma once
// Records read from and written as JSON, declared once as a table of fields.
//
//     struct ZonaOcr { std::string id; std::string area; std::int64_t pagina = 0; std::int64_t psm = 0; };
//     inline constexpr CampoJson<ZonaOcr> campos_zona_ocr[] = {
//         campo<&ZonaOcr::id>("id"), campo<&ZonaOcr::area>("area"),
//         campo<&ZonaOcr::pagina>("pagina"), campo<&ZonaOcr::psm>("psm"),
//     };
//     inline constexpr DefinicionRegistro<ZonaOcr> def_zona_ocr{"ZonaOcr", campos_zona_ocr};
//     ResultadoJson leer_json(const ValorJson& v, ZonaOcr& z) { return leer_registro(v, def_zona_ocr, z); }
//     void escribir_json(std::string& s, const ZonaOcr& z) { escribir_registro(s, def_zona_ocr, z); }
//
// Field kinds: campo<&R::m>("k") is required, or optional when the member is a std::optional (absent
// or null gives none); campo_defecto<&R::m>("k") is defaulted: absent keeps the member's initial value,
// a present value (null included) must be of the type.
//
// Reading (leer_registro):
//   - Neither object nor array: "invalid type: <found>, expected struct <Nombre>".
//   - Object form: members visited in the value's order (argument mode: ascending key order, one per
//     key; stored mode: document order). A member whose key names a field is read by the field's
//     reader; the first failure ends the reading. A field key met twice: "duplicate field `k`" (only
//     possible in stored text; the member's position). Keys that name no field are skipped, whatever
//     they hold (a number too large for a double included). Then the absent fields in declaration
//     order: the first absent required field gives "missing field `k`" (at the closing brace in stored
//     text), optional ones get none, defaulted ones keep their default.
//   - Array form: the elements are the fields in declaration order. Fewer elements than up to the
//     last required field: "invalid length N, expected struct <Nombre> with <fields> elements".
//     Missing trailing elements take none/default. More elements than fields: in stored text
//     "trailing characters" at the first extra element; for an already-parsed argument value
//     "invalid length N, expected fewer elements in array".
// Writing (escribir_registro): one compact object, every field in declaration order, none as null.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "registros/escritor.h"
#include "registros/json.h"
#include "registros/lector.h"

namespace quendra {

enum class PresenciaCampo : std::uint8_t { requerido, opcional, por_defecto };

template <class R>
struct CampoJson {
    std::string_view clave;
    PresenciaCampo presencia;
    ResultadoJson (*leer)(const ValorJson& v, R& registro);
    void (*escribir)(std::string& salida, const R& registro);
};

template <class R>
struct DefinicionRegistro {
    std::string_view nombre;  // "ZonaOcr": errors say "struct ZonaOcr"
    std::span<const CampoJson<R>> campos;
};

namespace detalle_registro {
template <class M>
struct MiembroDe;
template <class R, class T>
struct MiembroDe<T R::*> {
    using Registro = R;
    using Tipo = T;
};
template <class T>
inline constexpr bool es_opcional = false;
template <class T>
inline constexpr bool es_opcional<std::optional<T>> = true;

template <auto M>
ResultadoJson leer_miembro(const ValorJson& v, typename MiembroDe<decltype(M)>::Registro& r) {
    return leer_json(v, r.*M);
}
template <auto M>
void escribir_miembro(std::string& s, const typename MiembroDe<decltype(M)>::Registro& r) {
    escribir_json(s, r.*M);
}

// Texts "struct X" and "struct X with N elements".
std::string texto_struct(std::string_view nombre);
std::string texto_struct_con(std::string_view nombre, std::size_t campos);
}  // namespace detalle_registro

// A required field, or an optional one when the member is a std::optional.
template <auto M>
constexpr CampoJson<typename detalle_registro::MiembroDe<decltype(M)>::Registro> campo(std::string_view clave) {
    using D = detalle_registro::MiembroDe<decltype(M)>;
    return {clave,
            detalle_registro::es_opcional<typename D::Tipo> ? PresenciaCampo::opcional : PresenciaCampo::requerido,
            &detalle_registro::leer_miembro<M>, &detalle_registro::escribir_miembro<M>};
}

// A defaulted field: absent keeps the member's initial value.
template <auto M>
constexpr CampoJson<typename detalle_registro::MiembroDe<decltype(M)>::Registro> campo_defecto(
    std::string_view clave) {
    return {clave, PresenciaCampo::por_defecto, &detalle_registro::leer_miembro<M>,
            &detalle_registro::escribir_miembro<M>};
}

template <class R>
ResultadoJson leer_registro(const ValorJson& v, const DefinicionRegistro<R>& def, R& destino);

template <class R>
void escribir_registro(std::string& salida, const DefinicionRegistro<R>& def, const R& registro) {
    ObjetoJson o(salida);
    for (const auto& c : def.campos) {
        o.clave(c.clave);
        c.escribir(salida, registro);
    }
    o.cerrar();
}

// --- template definitions -----------------------------------------------------------------------

template <class R>
ResultadoJson leer_registro(const ValorJson& v, const DefinicionRegistro<R>& def, R& destino) {
    const auto& campos = def.campos;
    R r{};
    if (v.tipo == TipoJson::objeto) {
        std::vector<bool> visto(campos.size(), false);
        for (const auto& m : v.miembros) {
            for (std::size_t i = 0; i < campos.size(); ++i) {
                if (campos[i].clave != m.clave) continue;
                if (visto[i]) return std::unexpected(error_campo_duplicado(m.clave, m.pos_clave));
                visto[i] = true;
                if (auto ok = campos[i].leer(m.valor, r); !ok) return ok;
                break;
            }
        }
        for (std::size_t i = 0; i < campos.size(); ++i) {
            if (!visto[i] && campos[i].presencia == PresenciaCampo::requerido) {
                return std::unexpected(error_campo_ausente(campos[i].clave, v.fin));
            }
        }
        destino = std::move(r);
        return {};
    }
    if (v.tipo == TipoJson::lista) {
        std::size_t minimo = 0;
        for (std::size_t i = 0; i < campos.size(); ++i) {
            if (campos[i].presencia == PresenciaCampo::requerido) minimo = i + 1;
        }
        const std::size_t n = tamano_lista(v);
        auto ok = recorrer_lista(v, [&](const ValorJson& e, std::size_t i) -> ResultadoJson {
            if (i >= campos.size()) {
                if (e.inicio.linea != 0) return std::unexpected(error_caracteres_sobrantes(e.inicio));
                return std::unexpected(error_longitud(n, "fewer elements in array"));
            }
            return campos[i].leer(e, r);
        });
        if (!ok) return ok;
        if (n < minimo) {
            return std::unexpected(
                error_longitud(n, detalle_registro::texto_struct_con(def.nombre, campos.size()), v.fin));
        }
        destino = std::move(r);
        return {};
    }
    return std::unexpected(error_tipo(v, detalle_registro::texto_struct(def.nombre)));
}

}  // namespace quendra
