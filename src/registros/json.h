#pragma once
// The parsed JSON value every record reader works on, and the parser that makes it.
//
// Numbers keep their raw text, so that each target type decides integer vs floating point and its own
// range; objects keep their members as a list, so that the stored-text readers can see repeated keys
// and report positions. Two parsing modes:
//   - ModoJson::argumentos: command payloads. The members of every object come out sorted by key
//     (ascending byte order) with one member per key: where the text repeats a key the later value
//     wins. Positions are not kept, so errors read from such values carry none. Arrays of plain
//     integers 0..255 are kept compact (see ValorJson::octetos), so a large byte payload costs one
//     byte per element.
//   - ModoJson::almacenado: files and server answers. Members stay in document order, repeated keys
//     included (the record reader refuses repeated field keys), and every value carries its line and
//     column, which errors then report as " at line L column C".
// Both modes: a byte-order mark is refused ("expected value"), only white space (space, tab, line
// feed, carriage return) may follow the value ("trailing characters"), nesting deeper than 128
// arrays/objects is refused ("recursion limit exceeded"), strings must be valid UTF-8 and escapes are
// decoded (lone surrogates refused). Numbers are checked for syntax only: one beyond the double range
// (1e400) is kept, because a value under a key that names no field is skipped whatever it holds; the
// readers refuse it where a field takes it (see error_tipo).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quendra {

// 1-based line and byte column; linea == 0 means "no position" (argument mode, or values built in code).
struct PosicionJson {
    std::uint32_t linea = 0;
    std::uint32_t columna = 0;
};

// A reading failure: the reader's message (e.g. "invalid type: null, expected a string") and, for
// values read from stored text, where it happened.
struct ErrorJson {
    std::string mensaje;
    PosicionJson pos;
};

// The error's full text: the message, followed by " at line L column C" when the position is known.
std::string texto_error_json(const ErrorJson& e);

enum class TipoJson : std::uint8_t { nulo, booleano, numero, cadena, lista, objeto };

struct MiembroJson;

struct ValorJson {
    TipoJson tipo = TipoJson::nulo;
    bool booleano = false;
    // cadena: the decoded UTF-8 text. numero: the number exactly as written (valid JSON number syntax).
    std::string texto;
    // lista: the elements, unless the list is compact (es_octetos): then they are `octetos`, each
    // element the integer 0..255 written plainly. Read lists through tamano_lista/recorrer_lista.
    std::vector<ValorJson> elementos;
    std::vector<std::uint8_t> octetos;
    bool es_octetos = false;
    // objeto: the members (argument mode: sorted, unique keys; stored mode: document order).
    std::vector<MiembroJson> miembros;
    // Stored mode only: first byte of the value, and last byte ("}" / "]" for objects and arrays).
    PosicionJson inicio;
    PosicionJson fin;
};

struct MiembroJson {
    std::string clave;           // decoded key
    bool clave_con_escapes = false;  // the key's text used a backslash escape (plain-key checks need it)
    PosicionJson pos_clave;      // the key's opening quotation mark (stored mode)
    ValorJson valor;
};

enum class ModoJson : std::uint8_t { argumentos, almacenado };

// Parses one whole JSON text. Syntax errors always carry their position.
std::expected<ValorJson, ErrorJson> analizar_json(std::string_view texto, ModoJson modo);

// Bounds on what one command payload may make the parser build, checked as the parse goes so that a
// payload past them stops before it grows into a huge tree.
struct LimitesCarga {
    std::size_t texto = 0;    // bytes of JSON text read
    std::size_t valores = 0;  // values kept as nodes; the elements of compact byte lists do not count
};

// A payload refused. For a bound passed while a member of the top-level object was being read, that
// member's key: the argument that holds the excess.
struct ErrorCarga {
    ErrorJson error;
    std::optional<std::string> clave;
};

// A command payload parsed in argument mode within `limites`. Passing a bound gives, without a
// position, "payload of N bytes is larger than the limit of L bytes" or "payload holds more than L
// values"; every other error is analizar_json's.
// What a payload holds, counted ahead of its parse without building it: the values the parse will
// keep, and the length of each long list (by the order in which lists open), so that the parse sizes
// those once instead of growing them (and briefly holding them twice).
struct CuentaCarga {
    std::size_t valores = 0;
    std::vector<std::pair<std::size_t, std::size_t>> listas;  // (list's ordinal, elements), in order
};

// Lists this long or longer are sized ahead.
inline constexpr std::size_t kListaLarga = 1024;

// `al_contar`, when given, hears each count of kept values (n at a time) as they are counted, before
// they are built. `cuenta`, when given, is contar_carga's for the same text and bounds.
std::expected<ValorJson, ErrorCarga> analizar_carga(std::string_view texto, const LimitesCarga& limites,
                                                    const std::function<void(std::size_t)>& al_contar = {},
                                                    const CuentaCarga* cuenta = nullptr);

// The count above, holding no more than one string at a time, stopping once past limites.valores.
// Only the first limites.texto bytes are read. When the text is not JSON, `valores` is an upper bound
// of what a parse keeps before it meets the error. `valores` is never more than limites.valores + 1.
CuentaCarga contar_carga(std::string_view texto, const LimitesCarga& limites);

// Value builders, for code that makes values (tests, "any" arguments built natively).
ValorJson json_nulo();
ValorJson json_booleano(bool b);
ValorJson json_cadena(std::string texto);
ValorJson json_numero(std::string texto_crudo);  // must be valid JSON number syntax
ValorJson json_entero(std::int64_t n);
ValorJson json_natural(std::uint64_t n);
ValorJson json_lista(std::vector<ValorJson> elementos = {});
ValorJson json_objeto(std::vector<MiembroJson> miembros = {});
MiembroJson json_miembro(std::string clave, ValorJson valor);

// Lists: the number of elements, and a visit of each (compact lists hand over a temporary number
// value per element). The visit stops at the first error the visitor returns.
std::size_t tamano_lista(const ValorJson& lista);
template <class F>  // F: (const ValorJson& elemento, std::size_t indice) -> std::expected<void, ErrorJson>
std::expected<void, ErrorJson> recorrer_lista(const ValorJson& lista, F&& visitar);

// The member with this key, or nullptr (argument mode: the only one; stored mode: the first one).
const MiembroJson* buscar_miembro(const ValorJson& objeto, std::string_view clave);

// --- Numbers ------------------------------------------------------------------------------------

// What a number's raw text holds. Integers (no fraction, no exponent) beyond 64 bits stay `grande`.
enum class ClaseNumero : std::uint8_t { natural, negativo, grande, real };
struct NumeroJson {
    ClaseNumero clase = ClaseNumero::natural;
    std::uint64_t natural = 0;  // clase natural (also "-0")
    std::int64_t negativo = 0;  // clase negativo (always < 0)
    double real = 0;            // clase real, and grande (its digits as a double); infinite when too large
};
NumeroJson clasificar_numero(std::string_view crudo);

// A number too large for a double ("1e400", "-1e400", an integer of 309 digits or more).
bool fuera_de_rango(const ValorJson& v);

// Shortest text that reads back to the same double, with ".0" on whole values ("12.0", "0.5",
// "1e20", "2.5e-7", "-0.0"); NaN and infinities give "null". The one float form of this system.
std::string texto_real(double x);

// --- Error texts (the common JSON reader wording) -------------------------------------------------

// What was found, for error texts: `string "abc"`, "integer `5`", "integer `-5`", "floating point `1.5`",
// "boolean `true`", "null", "sequence", "map".
std::string describir_encontrado(const ValorJson& v);

// "invalid type: <found>, expected <esperado>", at the value's start. A number too large for a double
// cannot be described as found: whatever was expected, it gives "number out of range" at the number's
// last byte, so every reader that meets such a number refuses it that way.
ErrorJson error_tipo(const ValorJson& encontrado, std::string_view esperado);
// "invalid value: <found>, expected <esperado>", at the value's start; out of range as error_tipo.
ErrorJson error_valor(const ValorJson& encontrado, std::string_view esperado);
// "number out of range", at the number's last byte.
ErrorJson error_fuera_de_rango(const ValorJson& numero);
// "invalid length N, expected <esperado>".
ErrorJson error_longitud(std::size_t longitud, std::string_view esperado, PosicionJson pos = {});
// "missing field `k`" / "duplicate field `k`".
ErrorJson error_campo_ausente(std::string_view clave, PosicionJson pos = {});
ErrorJson error_campo_duplicado(std::string_view clave, PosicionJson pos = {});
// "trailing characters".
ErrorJson error_caracteres_sobrantes(PosicionJson pos = {});

// --- template definitions -----------------------------------------------------------------------

ValorJson valor_de_octeto(std::uint8_t b);

template <class F>
std::expected<void, ErrorJson> recorrer_lista(const ValorJson& lista, F&& visitar) {
    if (lista.es_octetos) {
        for (std::size_t i = 0; i < lista.octetos.size(); ++i) {
            const ValorJson e = valor_de_octeto(lista.octetos[i]);
            if (auto r = visitar(e, i); !r) return r;
        }
        return {};
    }
    for (std::size_t i = 0; i < lista.elementos.size(); ++i) {
        if (auto r = visitar(lista.elementos[i], i); !r) return r;
    }
    return {};
}

}  // namespace quendra
