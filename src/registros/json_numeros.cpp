// Numbers of the JSON core: what a raw number holds, the one float form, and the error texts that
// describe found values.
#include "registros/json.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "registros/escritor.h"

namespace quendra {

namespace {

// Decimal magnitude of a number's raw text that from_chars found out of range: positive means it
// overflows (a JSON reader refuses it), otherwise it underflows to zero.
bool desborda_por_arriba(std::string_view crudo) {
    // Works out whether the number is huge or tiny from its decimal magnitude: the count of
    // integer digits from the first nonzero one, or else minus the zeros that open the fraction,
    // plus the exponent. For "1e400" that is 1 + 400 = 401 > 0, so it overflows. For "0.001e-400"
    // it is -400 - 2 = -402, so it underflows to zero.
    std::size_t p = crudo[0] == '-' ? 1 : 0;
    long long enteros = 0;
    long long ceros_fraccion = 0;
    bool antes_del_punto = true;
    bool visto_significativo = false;
    long long exponente = 0;
    for (; p < crudo.size(); ++p) {
        const char c = crudo[p];
        if (c == '.') {
            antes_del_punto = false;
        } else if (c == 'e' || c == 'E') {
            ++p;
            bool neg = false;
            if (p < crudo.size() && (crudo[p] == '+' || crudo[p] == '-')) neg = crudo[p++] == '-';
            for (; p < crudo.size(); ++p) {
                // The exponent stops growing at 1e9, so a long run of exponent digits cannot
                // overflow long long. That cap is still far past any double exponent.
                exponente = std::min<long long>(exponente * 10 + (crudo[p] - '0'), 1'000'000'000LL);
            }
            if (neg) exponente = -exponente;
            break;
        } else if (antes_del_punto) {
            // Leading zeros of the integer part are not significant: "007" counts one integer
            // digit.
            if (c != '0' || visto_significativo) {
                visto_significativo = true;
                ++enteros;
            }
        } else if (!visto_significativo) {
            if (c == '0') {
                ++ceros_fraccion;
            } else {
                visto_significativo = true;
            }
        }
    }
    // A value with enteros > 0 lies in [10^(magnitud-1), 10^magnitud). Since from_chars already
    // found it out of range, the sign of magnitud alone tells overflow from underflow.
    const long long magnitud = enteros > 0 ? exponente + enteros : exponente - ceros_fraccion;
    return magnitud > 0;
}

std::string con_comillas_invertidas(std::string_view s) {
    std::string r;
    r.reserve(s.size() + 2);
    r.push_back('`');
    r.append(s);
    r.push_back('`');
    return r;
}

// The number as a double: nearest value, ±infinity past the range, ±0 below it.
double como_real(std::string_view crudo) {
    double x = 0;
    const auto [p, ec] = std::from_chars(crudo.data(), crudo.data() + crudo.size(), x);
    (void)p;
    // On result_out_of_range from_chars leaves x unchanged, so the result is set here: ±infinity,
    // or ±0 by the text's leading minus ("-1e-400" gives -0.0).
    if (ec == std::errc::result_out_of_range) {
        const double m = desborda_por_arriba(crudo) ? std::numeric_limits<double>::infinity() : 0.0;
        x = crudo.starts_with('-') ? -m : m;
    }
    return x;
}

}  // namespace

NumeroJson clasificar_numero(std::string_view crudo) {
    NumeroJson n;
    // Any fraction or exponent makes the number real, even a whole one: "1.0" and "1e2" are real,
    // not natural.
    if (crudo.find_first_of(".eE") != std::string_view::npos) {
        n.clase = ClaseNumero::real;
        n.real = como_real(crudo);
        return n;
    }
    const bool negativo = crudo.starts_with('-');
    const std::string_view digitos = negativo ? crudo.substr(1) : crudo;
    std::uint64_t magnitud = 0;
    // The digits must fit a uint64 and be consumed whole. "18446744073709551616" (2^64) fails and
    // becomes grande, with its value kept only as a double.
    const auto [p, ec] = std::from_chars(digitos.data(), digitos.data() + digitos.size(), magnitud);
    if (ec != std::errc() || p != digitos.data() + digitos.size()) {
        n.clase = ClaseNumero::grande;
        n.real = como_real(crudo);
        return n;
    }
    // "-0" falls here and is natural 0, as the header says.
    if (!negativo || magnitud == 0) {
        n.clase = ClaseNumero::natural;
        n.natural = magnitud;
        return n;
    }
    // 2^63 is the one magnitude whose negation fits int64 but not as a positive int64, so
    // INT64_MIN is set directly rather than by negating. Anything larger is grande.
    constexpr std::uint64_t limite = std::uint64_t{1} << 63;
    if (magnitud > limite) {
        n.clase = ClaseNumero::grande;
        n.real = como_real(crudo);
        return n;
    }
    n.clase = ClaseNumero::negativo;
    n.negativo = magnitud == limite ? std::numeric_limits<std::int64_t>::min()
                                    : -static_cast<std::int64_t>(magnitud);
    return n;
}

std::string texto_real(double x) {
    if (!std::isfinite(x)) return "null";
    if (x == 0) return std::signbit(x) ? "-0.0" : "0.0";
    char buf[64];
    // The scientific form with no precision gives the shortest digits that read back to x, for
    // example 1234.5 gives "1.2345e+03".
    const auto [fin, ec] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    (void)ec;
    // buf: [-]d[.ddd]e(+|-)xx  -> sign, the significant digits and the decimal exponent.
    std::string_view s(buf, static_cast<std::size_t>(fin - buf));
    std::string r;
    if (s.starts_with('-')) {
        r.push_back('-');
        s.remove_prefix(1);
    }
    const std::size_t pos_e = s.find('e');
    std::string cifras;
    for (char c : s.substr(0, pos_e)) {
        if (c != '.') cifras.push_back(c);
    }
    int exp10 = 0;
    {
        std::string_view e = s.substr(pos_e + 1);
        if (e.starts_with('+')) e.remove_prefix(1);
        std::from_chars(e.data(), e.data() + e.size(), exp10);
    }
    const int n = static_cast<int>(cifras.size());
    // 1234.5 gives cifras "12345", n=5 and exp10=3, so kk=4 and k=-1, which takes the second
    // branch: "1234.5". 12 gives cifras "12" with kk=2 and k=0, which takes the first branch:
    // "12.0".
    const int kk = exp10 + 1;  // the value is 0.cifras * 10^kk
    const int k = kk - n;      // the value is cifras * 10^k
    // A whole value of at most 16 integer digits is padded with zeros. 1e15 gives kk=16, so
    // "1000000000000000.0", while 1e16 gives kk=17 and takes the exponent form "1e16".
    if (k >= 0 && kk <= 16) {
        r += cifras;
        r.append(static_cast<std::size_t>(k), '0');
        r += ".0";
    } else if (kk > 0 && kk <= 16) {
        r += cifras.substr(0, static_cast<std::size_t>(kk));
        r.push_back('.');
        r += cifras.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        r += "0.";
        r.append(static_cast<std::size_t>(-kk), '0');
        r += cifras;
    } else {
        r.push_back(cifras[0]);
        if (n > 1) {
            r.push_back('.');
            r += cifras.substr(1);
        }
        // The exponent is written plainly, without "+" or leading zeros: 1e20 gives "1e20", and
        // 2.5e-7 gives "2.5e-7".
        r.push_back('e');
        r += std::to_string(kk - 1);
    }
    return r;
}

std::string describir_encontrado(const ValorJson& v) {
    switch (v.tipo) {
        case TipoJson::nulo:
            return "null";
        case TipoJson::booleano:
            return v.booleano ? "boolean `true`" : "boolean `false`";
        case TipoJson::cadena: {
            std::string r = "string ";
            escribir_cadena_json(r, v.texto);
            return r;
        }
        case TipoJson::lista:
            return "sequence";
        case TipoJson::objeto:
            return "map";
        case TipoJson::numero:
            break;
    }
    // Integers print from their parsed value, so "-0" shows as "integer `0`". grande keeps its raw
    // digits. Reals go through texto_real, so "1e2" shows as "floating point `100.0`".
    const NumeroJson n = clasificar_numero(v.texto);
    switch (n.clase) {
        case ClaseNumero::natural:
            return "integer " + con_comillas_invertidas(std::to_string(n.natural));
        case ClaseNumero::negativo:
            return "integer " + con_comillas_invertidas(std::to_string(n.negativo));
        case ClaseNumero::grande:
            return "integer " + con_comillas_invertidas(v.texto);
        case ClaseNumero::real:
            break;
    }
    return "floating point " + con_comillas_invertidas(texto_real(n.real));
}

bool fuera_de_rango(const ValorJson& v) {
    if (v.tipo != TipoJson::numero) return false;
    const NumeroJson n = clasificar_numero(v.texto);
    // Only real and grande values carry a double. A grande integer of 309 digits overflows it,
    // since its magnitude is 309 > 0.
    return n.clase != ClaseNumero::natural && n.clase != ClaseNumero::negativo && std::isinf(n.real);
}

// fin is set only in stored mode; in argument mode the error carries no position.
ErrorJson error_fuera_de_rango(const ValorJson& numero) { return {"number out of range", numero.fin}; }

ErrorJson error_tipo(const ValorJson& encontrado, std::string_view esperado) {
    // The range check comes first, so "1e400" gives "number out of range" rather than a
    // description of an infinity.
    if (fuera_de_rango(encontrado)) return error_fuera_de_rango(encontrado);
    return {"invalid type: " + describir_encontrado(encontrado) + ", expected " + std::string(esperado),
            encontrado.inicio};
}

ErrorJson error_valor(const ValorJson& encontrado, std::string_view esperado) {
    if (fuera_de_rango(encontrado)) return error_fuera_de_rango(encontrado);
    return {"invalid value: " + describir_encontrado(encontrado) + ", expected " + std::string(esperado),
            encontrado.inicio};
}

ErrorJson error_longitud(std::size_t longitud, std::string_view esperado, PosicionJson pos) {
    return {"invalid length " + std::to_string(longitud) + ", expected " + std::string(esperado), pos};
}

ErrorJson error_campo_ausente(std::string_view clave, PosicionJson pos) {
    return {"missing field " + con_comillas_invertidas(clave), pos};
}

ErrorJson error_campo_duplicado(std::string_view clave, PosicionJson pos) {
    return {"duplicate field " + con_comillas_invertidas(clave), pos};
}

ErrorJson error_caracteres_sobrantes(PosicionJson pos) { return {"trailing characters", pos}; }

}  // namespace quendra
