// Generated records written then read back, in both reading modes, must come back unchanged:
// control characters, quotes, non-ASCII, integer limits, any finite double.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "registros/argumentos.h"
#include "registros/eventos.h"
#include "registros/fichero_bajada.h"
#include "registros/resultados.h"
#include "util/texto.h"

namespace quendra {
namespace {

// Fixed seed 12345, so every run draws the same records in the same order across all the
// round-trip loops sharing one generator.
struct Generador {
    std::mt19937_64 gen{12345};

    // Returns a value in [0, tope), or 0 when tope is 0; for example, n(4) yields 0 to 3.
    std::uint64_t n(std::uint64_t tope) { return tope == 0 ? 0 : gen() % tope; }
    bool moneda() { return gen() & 1; }

    // Builds up to 11 code points, each drawn one of three ways with equal chance: printable
    // ASCII, a special code point, or any code point.
    std::string texto() {
        // Code points that stress escaping and encoding: control characters, quote, reverse
        // solidus, solidus, DEL, the line and paragraph separators, BOM, U+FFFD and the edges of
        // the 2-, 3- and 4-byte ranges.
        static const char32_t especiales[] = {0x00, 0x01, 0x08, 0x09, 0x0A, 0x0C, 0x0D, 0x1F, '"', '\\', '/', 0x7F,
                                             0xE9, 0xF1, 0x20AC, 0x2028, 0x2029, 0xFEFF, 0xFFFD, 0x1F600, 0x10FFFF};
        std::string s;
        const auto largo = n(12);
        for (std::uint64_t i = 0; i < largo; ++i) {
            switch (n(3)) {
                // ' ' + n(95) spans 0x20 to 0x7E, every printable ASCII character.
                case 0: s.push_back(static_cast<char>(' ' + n(95))); break;
                case 1: anadir_utf8(s, especiales[n(std::size(especiales))]); break;
                default: {
                    char32_t cp = static_cast<char32_t>(n(0x110000));
                    // Surrogates are not scalar values and cannot be written as UTF-8, so any draw
                    // in that range becomes U+E000 and the text stays valid.
                    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xE000;
                    anadir_utf8(s, cp);
                }
            }
        }
        return s;
    }

    // Draws min, max, 0, max−1 or raw random bits, each with chance 1/5, so both limits appear
    // often.
    template <class T>
    T entero() {
        using L = std::numeric_limits<T>;
        switch (n(5)) {
            case 0: return L::min();
            case 1: return L::max();
            case 2: return T{0};
            case 3: return static_cast<T>(L::max() - 1);
            default: return static_cast<T>(gen());
        }
    }

    double real() {
        for (;;) {
            // Reinterpreting 64 random bits covers every double, including NaN and infinities. The
            // loop repeats until a finite value comes out.
            double x = std::bit_cast<double>(gen());
            // Half the draws are rounded to three decimals to get short decimal forms. A huge x
            // can overflow x*1000 to infinity; that case is rejected by the finite check.
            if (moneda()) x = std::round(x * 1000) / 1000;
            if (std::isfinite(x)) return x;
        }
    }

    template <class T, class F>
    std::optional<T> quiza(F f) {
        if (moneda()) return std::nullopt;
        return f();
    }

    std::vector<std::string> textos() {
        // Between 0 and 3 texts, so empty lists are included.
        std::vector<std::string> v(n(4));
        for (auto& s : v) s = texto();
        return v;
    }

    ConfigOcr config() {
        return {quiza<std::uint32_t>([&] { return entero<std::uint32_t>(); }),
                quiza<std::string>([&] { return texto(); }), quiza<std::string>([&] { return texto(); }),
                quiza<std::string>([&] { return texto(); }), quiza<std::string>([&] { return texto(); }),
                quiza<std::string>([&] { return texto(); }), quiza<bool>([&] { return moneda(); }),
                quiza<std::string>([&] { return texto(); }), quiza<std::string>([&] { return texto(); })};
    }
    ZonaOcr zona_ocr() { return {texto(), texto(), entero<std::int64_t>(), entero<std::int64_t>()}; }
    ZonaLectura zona_lectura() { return {texto(), texto(), entero<std::int64_t>(), moneda()}; }
};

// For 300 generated values, both modes must parse the written text, read back an equal value, and
// write that value to exactly the same text. This last check also requires the writer's output to
// be unchanged by reading in either mode. Captureless lambdas convert to the function pointer
// parameter.
template <class T>
void ida_y_vuelta(Generador& g, T (*generar)(Generador&)) {
    for (int i = 0; i < 300; ++i) {
        const T original = generar(g);
        const std::string texto = a_json(original);
        // Generated texts are always valid UTF-8, so the writer's output must be too; no repair is
        // expected here.
        ASSERT_TRUE(es_utf8_valido(texto));
        for (const auto modo : {ModoJson::argumentos, ModoJson::almacenado}) {
            auto v = analizar_json(texto, modo);
            ASSERT_TRUE(v) << texto << " -> " << texto_error_json(v.error());
            auto r = leer_como<T>(*v);
            ASSERT_TRUE(r) << texto << " -> " << texto_error_json(r.error());
            EXPECT_EQ(*r, original) << texto;
            EXPECT_EQ(a_json(*r), texto);
        }
    }
}

TEST(IdaYVuelta, RegistrosDeArgumento) {
    Generador g;
    ida_y_vuelta<ConfigOcr>(g, [](Generador& g) { return g.config(); });
    ida_y_vuelta<std::vector<ZonaOcr>>(g, [](Generador& g) {
        std::vector<ZonaOcr> v(g.n(4));
        for (auto& z : v) z = g.zona_ocr();
        return v;
    });
    ida_y_vuelta<ParamsOcrDoc>(g, [](Generador& g) {
        return ParamsOcrDoc{g.texto(), g.texto(), g.texto(), g.texto(), g.texto(),
                            g.quiza<std::int64_t>([&] { return g.entero<std::int64_t>(); }),
                            g.quiza<ConfigOcr>([&] { return g.config(); })};
    });
    ida_y_vuelta<ParamsReconocer>(g, [](Generador& g) {
        // Both zone lists start empty and the config starts absent, so the lines below can leave
        // them empty or absent.
        ParamsReconocer p{g.texto(), g.texto(), g.texto(), g.texto(), g.texto(), {}, {}, std::nullopt};
        for (auto i = g.n(3); i > 0; --i) p.zonas_texto.push_back(g.zona_lectura());
        for (auto i = g.n(3); i > 0; --i) p.zonas_ocr.push_back(g.zona_ocr());
        if (g.moneda()) p.config = g.config();
        return p;
    });
    ida_y_vuelta<ParamsFirma>(g, [](Generador& g) {
        return ParamsFirma{g.texto(), g.texto(), g.texto(), g.texto(), g.texto(), g.moneda()};
    });
    ida_y_vuelta<Conexion>(g, [](Generador& g) {
        return Conexion{g.texto(), g.texto(), g.texto(), g.texto(), g.moneda()};
    });
    ida_y_vuelta<EleccionConflicto>(g, [](Generador& g) { return EleccionConflicto{g.texto(), g.moneda()}; });
    ida_y_vuelta<std::vector<FicheroBajada>>(g, [](Generador& g) {
        std::vector<FicheroBajada> v(g.n(5));
        for (auto& f : v) f = {g.texto(), g.texto(), g.entero<std::uint64_t>(), g.entero<std::int64_t>()};
        return v;
    });
}

TEST(IdaYVuelta, ResultadosYEventos) {
    Generador g;
    ida_y_vuelta<EstadoHerramienta>(g, [](Generador& g) {
        return EstadoHerramienta{g.texto(), g.texto(), g.moneda(), g.real()};
    });
    ida_y_vuelta<ResultadoOcrDoc>(g, [](Generador& g) {
        return ResultadoOcrDoc{g.textos(), g.entero<std::int64_t>(), g.entero<std::int64_t>(), g.moneda(),
                               g.moneda(), g.textos()};
    });
    ida_y_vuelta<ResultadoReconocer>(g, [](Generador& g) {
        ResultadoReconocer r;
        // Keys drawn twice overwrite each other, so the map may hold fewer entries than were
        // drawn.
        for (auto i = g.n(4); i > 0; --i) r.textos[g.texto()] = g.texto();
        for (auto i = g.n(4); i > 0; --i) r.errores[g.texto()] = g.texto();
        return r;
    });
    ida_y_vuelta<ListaPortapapeles>(g, [](Generador& g) {
        ListaPortapapeles l;
        for (auto i = g.n(3); i > 0; --i) {
            l.ficheros.push_back({g.texto(), g.texto(), g.entero<std::uint64_t>(), g.entero<std::int64_t>()});
        }
        l.carpetas = g.entero<std::uint32_t>();
        l.vacias = g.textos();
        l.truncado = g.moneda();
        return l;
    });
    ida_y_vuelta<EstadoLectura>(g, [](Generador& g) {
        // Each of the four fields independently may be absent or hold a text.
        auto t = [&] { return g.quiza<std::string>([&] { return g.texto(); }); };
        return EstadoLectura{t(), t(), t(), t()};
    });
    ida_y_vuelta<ResumenBajada>(g, [](Generador& g) {
        return ResumenBajada{g.texto(), g.texto(), g.texto(), g.entero<std::uint32_t>(), g.entero<std::uint32_t>(),
                             g.entero<std::uint32_t>(), g.entero<std::uint64_t>(), g.entero<std::uint64_t>(),
                             g.texto()};
    });
    ida_y_vuelta<EstadoArrastre>(g, [](Generador& g) {
        return EstadoArrastre{g.moneda(), g.moneda(), g.moneda(), g.texto()};
    });
}

// Text that is not UTF-8 comes back as its repaired form, never as a reading failure.
TEST(IdaYVuelta, TextoNoUtf8VuelveReparado) {
    // Byte strings that are not valid UTF-8, unlike everything the generator produces.
    const std::string crudos[] = {"\xff", "a\xc3", "\xed\xa0\x80z", "\xf4\x90\x80\x80", "ok\xe2\x82"};
    for (const auto& c : crudos) {
        // The "r/" prefix puts the broken bytes after valid text, checking that repair leaves the
        // preceding characters intact.
        const std::string texto = a_json(FicheroBajada{c, "r/" + c, 1, 2});
        auto r = leer_registro_de_texto<FicheroBajada>(texto);
        ASSERT_TRUE(r) << texto;
        // Reading must succeed and give the repaired text, not the raw bytes.
        EXPECT_EQ(r->c, utf8_reparado(c));
        EXPECT_EQ(r->r, "r/" + utf8_reparado(c));
    }
}

}  // namespace
}  // namespace quendra
