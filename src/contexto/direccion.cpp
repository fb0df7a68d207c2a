/*
 * Parses an absolute address into a Direccion by working from the outside in. It trims the ends
 * and strips inner tabs and line breaks, reads the scheme up to the first colon, cuts the fragment
 * and then the query off the end, and splits what remains into authority and path. The host goes
 * through analizar_host, which chooses between an IPv6 literal, an opaque host, and a domain that
 * is percent-decoded, made ASCII by IDNA or lower-cased, and read as IPv4 when its last label is
 * numeric. The only shared state is the IDNA object, opened on the first call to dominio_a_ascii
 * and kept for the process.
 */
#include "contexto/direccion.h"

#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace quendra {
namespace {

bool es_alfa(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool es_digito(char c) { return c >= '0' && c <= '9'; }
char a_minuscula(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Lower-cases ASCII only: bytes outside A–Z, including every byte of a UTF-8 sequence, are kept as
// they are.
std::string minusculas(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = a_minuscula(c);
    return r;
}

// Returns -1 for anything that is not a hex digit; numero_ipv4 also rejects digits at or above its
// base, so '8' fails in octal and 'a' in decimal.
int valor_hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-encodes the bytes that the URL Standard's encode sets name for each component.
enum class Conjunto { ruta, consulta, consulta_especial, fragmento, usuario };

// Controls, space, DEL and every byte above 0x7F are encoded in every set; each set then adds its
// own characters, and the user set is the path set plus the authority's delimiters.
bool hay_que_codificar(unsigned char c, Conjunto conjunto) {
    if (c <= 0x20 || c >= 0x7F) return true;
    switch (conjunto) {
        case Conjunto::fragmento:
            return c == '"' || c == '<' || c == '>' || c == '`';
        case Conjunto::consulta:
            return c == '"' || c == '#' || c == '<' || c == '>';
        case Conjunto::consulta_especial:
            return c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
        case Conjunto::ruta:
            return c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' || c == '}';
        case Conjunto::usuario:
            return c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' || c == '}' ||
                   c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' || c == '\\' || c == ']' ||
                   c == '^' || c == '|';
    }
    return false;
}

// '%' is in no set, so existing escapes pass through unchanged; each chosen byte becomes two
// upper-case hex digits, so a space gives "%20" and the byte 0xC3 gives "%C3".
std::string codificar(std::string_view s, Conjunto conjunto) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string r;
    for (unsigned char c : s) {
        if (hay_que_codificar(c, conjunto)) {
            r.push_back('%');
            r.push_back(hex[c >> 4]);
            r.push_back(hex[c & 0xF]);
        } else {
            r.push_back(static_cast<char>(c));
        }
    }
    return r;
}

// One IPv4 number: decimal, 0x-hex or 0-octal, as the URL Standard reads them.
std::optional<std::uint64_t> numero_ipv4(std::string_view parte) {
    if (parte.empty()) return std::nullopt;
    int base = 10;
    if (parte.size() >= 2 && parte[0] == '0' && (parte[1] == 'x' || parte[1] == 'X')) {
        base = 16;
        parte.remove_prefix(2);
    } else if (parte.size() >= 2 && parte[0] == '0') {
        base = 8;
        parte.remove_prefix(1);
    }
    // A bare prefix reads as zero: "0x" gives 0, and "0" alone stays decimal because the octal
    // prefix needs a second character; "010" is octal 8 and "0x1F" is 31.
    if (parte.empty()) return 0;
    std::uint64_t valor = 0;
    for (char c : parte) {
        int d = valor_hex(c);
        if (d < 0 || d >= base) return std::nullopt;
        valor = valor * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
        // Stopping at the first value above 32 bits keeps the sum from wrapping, and the maximum
        // returned then fails both the 255 check and the last-part limit in analizar_ipv4.
        if (valor > 0xFFFFFFFFull) return std::numeric_limits<std::uint64_t>::max();
    }
    return valor;
}

// Always returns at least one part: "" gives one empty part, "a..b" gives "a", "" and "b", and a
// trailing separator leaves an empty last part.
std::vector<std::string_view> partir(std::string_view s, char sep) {
    std::vector<std::string_view> partes;
    std::size_t inicio = 0;
    while (true) {
        std::size_t fin = s.find(sep, inicio);
        partes.push_back(s.substr(inicio, fin == std::string_view::npos ? std::string_view::npos : fin - inicio));
        if (fin == std::string_view::npos) break;
        inicio = fin + 1;
    }
    return partes;
}

bool termina_en_numero(std::string_view host) {
    auto partes = partir(host, '.');
    if (partes.back().empty()) {
        if (partes.size() == 1) return false;
        partes.pop_back();
    }
    std::string_view ultima = partes.back();
    // Only the last label decides: "foo.1" counts as numeric and is then refused by analizar_ipv4
    // because "foo" is not a number; "0x" with nothing after it also counts.
    if (!ultima.empty() && ultima.find_first_not_of("0123456789") == std::string_view::npos) return true;
    if (ultima.size() >= 2 && ultima[0] == '0' && (ultima[1] == 'x' || ultima[1] == 'X')) {
        return ultima.substr(2).find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
    }
    return false;
}

std::expected<std::string, std::string> analizar_ipv4(std::string_view host) {
    auto partes = partir(host, '.');
    if (partes.back().empty() && partes.size() > 1) partes.pop_back();
    if (partes.size() > 4) return std::unexpected("direccion IPv4 no valida");
    std::vector<std::uint64_t> numeros;
    for (auto p : partes) {
        auto n = numero_ipv4(p);
        if (!n) return std::unexpected("direccion IPv4 no valida");
        numeros.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numeros.size(); ++i) {
        if (numeros[i] > 255) return std::unexpected("direccion IPv4 no valida");
    }
    // The last number fills the bytes the others leave: with one part it may reach 2^32 - 1, with
    // three parts it must be below 2^16, and with four parts below 256.
    std::uint64_t limite = 1ull << (8 * (5 - numeros.size()));
    if (numeros.back() >= limite) return std::unexpected("direccion IPv4 no valida");
    std::uint64_t ipv4 = numeros.back();
    for (std::size_t i = 0; i + 1 < numeros.size(); ++i) ipv4 += numeros[i] << (8 * (3 - i));
    std::string r;
    for (int i = 3; i >= 0; --i) {
        r += std::to_string((ipv4 >> (8 * i)) & 0xFF);
        if (i > 0) r.push_back('.');
    }
    return r;
}

// A host outside ASCII, or with a label already in its ASCII-compatible form ("xn--"), goes through
// IDNA; any other host is only lower-cased.
bool necesita_idna(std::string_view host) {
    for (unsigned char c : host) {
        if (c >= 0x80) return true;
    }
    for (auto etiqueta : partir(host, '.')) {
        if (etiqueta.size() >= 4 && minusculas(etiqueta.substr(0, 4)) == "xn--") return true;
    }
    return false;
}

// UTS #46 ToASCII with the URL Standard's settings: non-transitional, bidi and joiner checks on,
// hyphen placement and DNS lengths left alone. Bytes that are not UTF-8 fail as disallowed.
std::expected<std::string, std::string> dominio_a_ascii(std::string_view dominio) {
    struct Cerrar {
        void operator()(UIDNA* p) const { uidna_close(p); }
    };
    // Opened on the first call and closed by the deleter at exit; if opening fails, the pointer is
    // null and every call returns the unavailable error.
    static const std::unique_ptr<UIDNA, Cerrar> idna = [] {
        UErrorCode ec = U_ZERO_ERROR;
        UIDNA* p = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &ec);
        return std::unique_ptr<UIDNA, Cerrar>(U_SUCCESS(ec) ? p : nullptr);
    }();
    if (!idna) return std::unexpected("IDNA no disponible");
    // Any bit in info.errors outside this mask refuses the host.
    constexpr std::uint32_t kIgnorados = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                         UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                         UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    // Four bytes per input byte plus some slack is the first guess; on overflow ICU reports the
    // length it needs, the buffer is resized to that length and the second pass converts again.
    std::string salida(dominio.size() * 4 + 64, '\0');
    for (int intento = 0; intento < 2; ++intento) {
        UErrorCode ec = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        const std::int32_t n =
            uidna_nameToASCII_UTF8(idna.get(), dominio.data(), static_cast<std::int32_t>(dominio.size()),
                                   salida.data(), static_cast<std::int32_t>(salida.size()), &info, &ec);
        if (ec == U_BUFFER_OVERFLOW_ERROR) {
            salida.assign(static_cast<std::size_t>(n), '\0');
            continue;
        }
        if (U_FAILURE(ec) || (info.errors & ~kIgnorados) != 0) return std::unexpected("host no valido (IDNA)");
        salida.resize(static_cast<std::size_t>(n));
        if (salida.empty()) return std::unexpected("host vacio");
        return salida;
    }
    return std::unexpected("host no valido (IDNA)");
}

// The URL Standard's IPv6 parser: eight 16-bit pieces, "::" once, an IPv4 tail in the last two.
std::optional<std::array<std::uint16_t, 8>> piezas_ipv6(std::string_view t) {
    std::array<std::uint16_t, 8> piezas{};
    std::size_t pieza = 0;
    std::optional<std::size_t> compresion;
    std::size_t i = 0;
    // A leading colon is allowed only as "::"; compression is recorded at index 1 and slot 0 stays
    // zero.
    if (t.starts_with(':')) {
        if (!t.starts_with("::")) return std::nullopt;
        i = 2;
        compresion = ++pieza;
    }
    while (i < t.size()) {
        if (pieza == 8) return std::nullopt;
        // A colon at the start of a piece is the second colon of "::", and only one such pair is
        // allowed. Trace "1::2": slot 0 gets 1, this step sets both compression and the index to
        // 2, "2" lands in slot 2, and the move below swaps it into slot 7.
        if (t[i] == ':') {
            if (compresion) return std::nullopt;
            ++i;
            compresion = ++pieza;
            continue;
        }
        std::uint32_t valor = 0;
        std::size_t longitud = 0;
        // At most four hex digits form a piece; a fifth digit is then neither '.' nor ':' and
        // fails below.
        while (longitud < 4 && i < t.size() && valor_hex(t[i]) >= 0) {
            valor = valor * 16 + static_cast<std::uint32_t>(valor_hex(t[i]));
            ++i;
            ++longitud;
        }
        if (i < t.size() && t[i] == '.') {
            // An IPv4 tail: four decimal numbers make the last two pieces.
            if (longitud == 0 || pieza > 6) return std::nullopt;
            // The digits just read as hex are read again as decimal, and the tail needs two free
            // slots, so pieza may be at most 6.
            i -= longitud;
            int vistos = 0;
            while (i < t.size()) {
                if (vistos > 0) {
                    if (t[i] != '.' || vistos >= 4) return std::nullopt;
                    ++i;
                }
                if (i >= t.size() || !es_digito(t[i])) return std::nullopt;
                int numero = -1;
                while (i < t.size() && es_digito(t[i])) {
                    // numero is 0 only after a lone leading '0', so "01" fails while "0" alone
                    // passes.
                    if (numero == 0) return std::nullopt;  // no leading zeros
                    numero = (numero < 0 ? 0 : numero * 10) + (t[i] - '0');
                    if (numero > 255) return std::nullopt;
                    ++i;
                }
                piezas[pieza] = static_cast<std::uint16_t>(piezas[pieza] * 0x100 + numero);
                ++vistos;
                if (vistos == 2 || vistos == 4) ++pieza;
            }
            if (vistos != 4) return std::nullopt;
            break;
        }
        if (i < t.size()) {
            if (t[i] != ':') return std::nullopt;
            ++i;
            if (i >= t.size()) return std::nullopt;
        }
        piezas[pieza++] = static_cast<std::uint16_t>(valor);
    }
    if (compresion) {
        // The pieces after "::" move to the end.
        std::size_t cambios = pieza - *compresion;
        pieza = 7;
        while (pieza != 0 && cambios > 0) {
            std::swap(piezas[pieza], piezas[*compresion + cambios - 1]);
            --pieza;
            --cambios;
        }
    } else if (pieza != 8) {
        return std::nullopt;
    }
    return piezas;
}

// Lower-case hexadecimal pieces, the first longest run of two or more zeros as "::".
std::string escribir_ipv6(const std::array<std::uint16_t, 8>& piezas) {
    // mejor = 8 means no run was found. Starting at length 1 and comparing strictly keeps only
    // runs of two or more, and the first of several equal runs.
    std::size_t mejor = 8;
    std::size_t mejor_largo = 1;
    for (std::size_t i = 0; i < 8;) {
        std::size_t j = i;
        while (j < 8 && piezas[j] == 0) ++j;
        if (j - i > mejor_largo) {
            mejor = i;
            mejor_largo = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string r;
    // Trace [1,0,0,2,0,0,0,3]: the run of three at index 4 wins and gives "1:0:0:2::3". A run at
    // index 0 writes "::", because no earlier piece has written a colon.
    for (std::size_t i = 0; i < 8; ++i) {
        if (i == mejor) {
            r += i == 0 ? "::" : ":";
            i += mejor_largo - 1;
            continue;
        }
        std::string pieza;
        std::uint16_t v = piezas[i];
        // The do-while writes a zero piece as "0" and drops leading zeros, so 0x00ab becomes "ab".
        do {
            pieza.insert(pieza.begin(), kHex[v & 15]);
            v = static_cast<std::uint16_t>(v >> 4);
        } while (v != 0);
        r += pieza;
        if (i != 7) r += ":";
    }
    return r;
}

std::expected<std::string, std::string> analizar_host(std::string_view entrada, bool especial) {
    if (!entrada.empty() && entrada.front() == '[') {
        // The size check refuses "[]"; an opening bracket with no closing one also fails rather
        // than being read as a domain.
        if (entrada.back() != ']' || entrada.size() < 3) return std::unexpected("host IPv6 no valido");
        const auto piezas = piezas_ipv6(entrada.substr(1, entrada.size() - 2));
        if (!piezas) return std::unexpected("host IPv6 no valido");
        return "[" + escribir_ipv6(*piezas) + "]";
    }
    // The explicit length is needed because the literal begins with NUL, which would otherwise end
    // the view at once.
    static constexpr std::string_view prohibidos{"\0\t\n\r #/:<>?@[\\]^|", 17};
    if (!especial) {
        // Opaque host: kept as written, only the forbidden code points refused.
        for (char c : entrada) {
            if (prohibidos.find(c) != std::string_view::npos) return std::unexpected("host no valido");
        }
        // '%' is not forbidden here, so escapes in an opaque host are kept as written; only
        // controls, space, non-ASCII bytes and the fragment set's characters are encoded.
        return codificar(entrada, Conjunto::fragmento);
    }
    // Special hosts are percent-decoded before anything else, so "ex%41mple" is read as "exAmple"
    // and then lower-cased.
    std::string host = decodificar_porcentajes(entrada);
    if (host.empty()) return std::unexpected("host vacio");
    if (necesita_idna(host)) {
        auto ascii = dominio_a_ascii(host);
        if (!ascii) return std::unexpected(ascii.error());
        host = std::move(*ascii);
    } else {
        host = minusculas(host);
    }
    // The check runs after conversion, so a decoded "%25", a '%' left by an invalid escape, or a
    // forbidden character in the IDNA output is refused.
    for (unsigned char c : host) {
        if (c < 0x20 || c == 0x7F || c == '%' || prohibidos.find(static_cast<char>(c)) != std::string_view::npos) {
            return std::unexpected("host no valido");
        }
    }
    // A numeric-looking host must be valid IPv4 and is rewritten in dotted-decimal form.
    if (termina_en_numero(host)) return analizar_ipv4(host);
    return host;
}

// Case-insensitive, so "%2E" and "%2e%2E" count as dot segments.
bool es_punto(std::string_view s) { return s == "." || minusculas(s) == "%2e"; }
bool es_dos_puntos(std::string_view s) {
    std::string m = minusculas(s);
    return m == ".." || m == ".%2e" || m == "%2e." || m == "%2e%2e";
}

// Callers pass a path that begins with '/', or with '\' in a special scheme (turned into '/'
// first), because the first character is skipped unread.
std::string normalizar_ruta(std::string_view ruta, bool especial) {
    std::string texto(ruta);
    if (especial) {
        for (char& c : texto) {
            if (c == '\\') c = '/';
        }
    }
    // The path always starts with "/" here; its segments follow.
    auto segmentos = partir(std::string_view(texto).substr(1), '/');
    std::vector<std::string> salida;
    for (std::size_t i = 0; i < segmentos.size(); ++i) {
        bool ultimo = i + 1 == segmentos.size();
        std::string_view seg = segmentos[i];
        // ".." pops the previous segment (nothing at the root), and when it is the last segment it
        // leaves an empty one so that the result ends in '/': "/a/b/../c" gives "/a/c", and
        // "/a/.." gives "/".
        if (es_dos_puntos(seg)) {
            if (!salida.empty()) salida.pop_back();
            if (ultimo) salida.emplace_back();
        } else if (es_punto(seg)) {
            if (ultimo) salida.emplace_back();
        } else {
            salida.push_back(codificar(seg, Conjunto::ruta));
        }
    }
    std::string r;
    for (const auto& s : salida) r += "/" + s;
    return r.empty() ? "/" : r;
}

}  // namespace

// The test i + 2 < size requires both hex digits to be present. A '%' near the end or before
// non-hex characters, as in "%4" or "%zz", is copied unchanged, while "a%41" gives "aA"; a decoded
// byte may be anything, NUL included.
std::string decodificar_porcentajes(std::string_view s) {
    std::string r;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && valor_hex(s[i + 1]) >= 0 && valor_hex(s[i + 2]) >= 0) {
            r.push_back(static_cast<char>(valor_hex(s[i + 1]) * 16 + valor_hex(s[i + 2])));
            i += 2;
        } else {
            r.push_back(s[i]);
        }
    }
    return r;
}

bool es_esquema_especial(std::string_view esquema) {
    return esquema == "http" || esquema == "https" || esquema == "ws" || esquema == "wss" || esquema == "ftp" ||
           esquema == "file";
}

// file has no default port, so an explicit port on a file address is always kept.
std::string_view puerto_predeterminado(std::string_view esquema) {
    if (esquema == "http" || esquema == "ws") return "80";
    if (esquema == "https" || esquema == "wss") return "443";
    if (esquema == "ftp") return "21";
    return {};
}

std::expected<Direccion, std::string> analizar_direccion(std::string_view texto) {
    // Leading and trailing C0 controls and spaces go; tabs and line breaks anywhere go.
    while (!texto.empty() && static_cast<unsigned char>(texto.front()) <= 0x20) texto.remove_prefix(1);
    while (!texto.empty() && static_cast<unsigned char>(texto.back()) <= 0x20) texto.remove_suffix(1);
    std::string limpio;
    for (char c : texto) {
        if (c != '\t' && c != '\n' && c != '\r') limpio.push_back(c);
    }
    std::string_view resto = limpio;

    Direccion d;
    std::size_t dos_puntos = resto.find(':');
    // A colon after a leading letter is required, so relative addresses such as "/a" or "a/b" are
    // refused.
    if (dos_puntos == std::string_view::npos || dos_puntos == 0 || !es_alfa(resto[0])) {
        return std::unexpected("la direccion no es absoluta");
    }
    for (std::size_t i = 0; i < dos_puntos; ++i) {
        char c = resto[i];
        if (!es_alfa(c) && !es_digito(c) && c != '+' && c != '-' && c != '.') {
            return std::unexpected("esquema no valido");
        }
    }
    d.esquema = minusculas(resto.substr(0, dos_puntos));
    resto.remove_prefix(dos_puntos + 1);
    const bool especial = es_esquema_especial(d.esquema);

    // Fragment and query come off the end first.
    if (auto almohadilla = resto.find('#'); almohadilla != std::string_view::npos) {
        d.fragmento = codificar(resto.substr(almohadilla + 1), Conjunto::fragmento);
        resto = resto.substr(0, almohadilla);
    }
    bool con_consulta = false;
    std::string consulta_cruda;
    if (auto interrogacion = resto.find('?'); interrogacion != std::string_view::npos) {
        consulta_cruda = std::string(resto.substr(interrogacion + 1));
        con_consulta = true;
        resto = resto.substr(0, interrogacion);
    }

    auto es_barra = [&](char c) { return c == '/' || (especial && c == '\\'); };
    bool autoridad = false;
    // Special schemes always have an authority and skip any run of slashes or backslashes, so
    // "http:example.com" and "http:/\example.com" both give host "example.com"; other schemes need
    // exactly "//".
    if (especial) {
        while (!resto.empty() && es_barra(resto.front())) resto.remove_prefix(1);
        autoridad = true;
    } else if (resto.size() >= 2 && resto[0] == '/' && resto[1] == '/') {
        resto.remove_prefix(2);
        autoridad = true;
    }

    if (autoridad) {
        d.con_autoridad = true;
        std::size_t fin = 0;
        while (fin < resto.size() && !es_barra(resto[fin])) ++fin;
        std::string_view aut = resto.substr(0, fin);
        resto.remove_prefix(fin);
        // The last '@' splits the user information from the host, so in "a@b@h" the user is "a@b",
        // stored as "a%40b" by the user set; the password starts after the first ':'.
        if (auto arroba = aut.rfind('@'); arroba != std::string_view::npos) {
            std::string_view info = aut.substr(0, arroba);
            aut.remove_prefix(arroba + 1);
            auto sep = info.find(':');
            d.usuario = codificar(info.substr(0, sep), Conjunto::usuario);
            if (sep != std::string_view::npos) d.clave = codificar(info.substr(sep + 1), Conjunto::usuario);
        }
        std::string_view host_texto = aut;
        std::string_view puerto_texto;
        bool con_puerto = false;
        // The port follows the last ":" outside an IPv6 literal.
        std::size_t cierre = aut.rfind(']');
        std::size_t sep = aut.rfind(':');
        // This test keeps the colons inside "[::1]" from being taken as the port separator;
        // "[::1]:8080" gives the port text "8080".
        if (sep != std::string_view::npos && (cierre == std::string_view::npos || sep > cierre)) {
            host_texto = aut.substr(0, sep);
            puerto_texto = aut.substr(sep + 1);
            con_puerto = true;
        }
        // An empty host is allowed only for file and for non-special schemes with no port and no
        // user.
        if (host_texto.empty()) {
            if (especial && d.esquema != "file") return std::unexpected("host vacio");
            if (con_puerto || !d.usuario.empty()) return std::unexpected("host vacio");
        } else {
            auto host = analizar_host(host_texto, especial);
            if (!host) return std::unexpected(host.error());
            d.host = *host;
        }
        if (con_puerto && !puerto_texto.empty()) {
            if (puerto_texto.find_first_not_of("0123456789") != std::string_view::npos) {
                return std::unexpected("puerto no valido");
            }
            std::size_t inicio = puerto_texto.find_first_not_of('0');
            std::string_view sin_ceros = inicio == std::string_view::npos ? "0" : puerto_texto.substr(inicio);
            // The length test comes first, so stoul never sees more than five digits; "0080"
            // strips to "80", and "000" keeps "0".
            if (sin_ceros.size() > 5 || std::stoul(std::string(sin_ceros)) > 65535) {
                return std::unexpected("puerto no valido");
            }
            if (sin_ceros != puerto_predeterminado(d.esquema)) d.puerto = std::string(sin_ceros);
        }
        if (resto.empty()) {
            d.ruta = especial ? "/" : "";
        } else {
            d.ruta = normalizar_ruta(resto, especial);
        }
    } else if (!resto.empty() && resto.front() == '/') {
        // A path without authority, as in "foo:/a/../b", is normalized to "/b", and backslash
        // stays an ordinary byte.
        d.ruta = normalizar_ruta(resto, false);
    } else {
        // Opaque path ("about:blank", "data:..."): kept as written.
        d.ruta = codificar(resto, Conjunto::fragmento);
    }
    if (con_consulta) {
        d.consulta = codificar(consulta_cruda, especial ? Conjunto::consulta_especial : Conjunto::consulta);
    }
    return d;
}

}  // namespace quendra
