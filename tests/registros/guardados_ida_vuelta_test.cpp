// Whatever the application writes into its files reads back as the same record: generated records
// with control characters, non-ASCII text, ill-formed UTF-8 (which comes back repaired) and the
// limits of every integer field.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "registros/bajada_ficheros.h"
#include "registros/credencial.h"
#include "registros/firma_ajustes.h"
#include "registros/registro.h"
#include "registros/ventana_estado.h"
#include "util/texto.h"

namespace quendra {
namespace {

struct Generador {
    std::mt19937_64 azar{20240613};

    std::uint64_t entre(std::uint64_t a, std::uint64_t b) {
        return std::uniform_int_distribution<std::uint64_t>(a, b)(azar);
    }
    bool moneda() { return entre(0, 1) == 1; }

    // Texts built from pieces that stress the writer: every control character, quote and reverse
    // solidus, DEL, 2-, 3- and 4-byte characters, and bytes that are not UTF-8 at all.
    std::string texto() {
        static const std::vector<std::string> piezas = {
            "a", "Z", " ", "\"", "\\", "/", "\x7f", "ñ", "€", "𝄞", "日本", "\xef\xbf\xbd", "\xff", "\x80",
            "\xc3", "\xe2\x82", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xc0\xaf"};
        std::string s;
        const auto n = entre(0, 12);
        for (std::uint64_t i = 0; i < n; ++i) {
            if (entre(0, 3) == 0) {
                s.push_back(static_cast<char>(entre(0, 0x1f)));
            } else {
                s += piezas[entre(0, piezas.size() - 1)];
            }
        }
        return s;
    }

    template <class T>
    T entero() {
        using L = std::numeric_limits<T>;
        switch (entre(0, 4)) {
            case 0: return L::min();
            case 1: return L::max();
            case 2: return T{0};
            case 3: return static_cast<T>(L::min() + 1);
            default: return static_cast<T>(azar());
        }
    }
    template <class T>
    std::optional<T> quiza() {
        if (moneda()) return std::nullopt;
        return entero<T>();
    }

    FicheroBajada fichero() { return {texto(), texto(), entero<std::uint64_t>(), entero<std::int64_t>()}; }
};

// The text as it reads back: ill-formed UTF-8 is written as U+FFFD.
std::string reparado(const std::string& s) { return utf8_reparado(s); }

template <class R>
void ida_y_vuelta(const R& escrito, const R& esperado) {
    const std::string texto = a_json(escrito);
    ASSERT_TRUE(es_utf8_valido(texto)) << texto;
    EXPECT_EQ(texto.find('\n'), std::string::npos) << texto;  // one compact line
    const auto leido = leer_registro_de_texto<R>(texto);
    ASSERT_TRUE(leido.has_value()) << texto << "\n" << texto_error_json(leido.error());
    EXPECT_TRUE(*leido == esperado) << texto;
}

TEST(IdaYVuelta, RegistrosDeVentanaCredencialYFirma) {
    Generador g;
    for (int i = 0; i < 300; ++i) {
        const Estado e{g.quiza<std::int32_t>(), g.quiza<std::int32_t>(), g.quiza<std::uint32_t>(),
                       g.quiza<std::uint32_t>(), g.moneda(), g.moneda()};
        ida_y_vuelta(e, e);

        const Credencial c{g.texto(), g.texto()};
        ida_y_vuelta(c, Credencial{reparado(c.usuario), reparado(c.clave)});

        const ConfigAuto a{g.moneda(), g.texto(), g.texto()};
        ida_y_vuelta(a, ConfigAuto{a.activo, reparado(a.ruta), reparado(a.alias)});
    }
}

TEST(IdaYVuelta, FicherosDeLaBajada) {
    Generador g;
    for (int i = 0; i < 200; ++i) {
        ListaGuardada lista{g.texto(), g.texto(), g.texto(), g.entero<std::int64_t>(), g.entero<std::uint64_t>(),
                            {}, {}};
        const auto nf = g.entre(0, 6);
        for (std::uint64_t k = 0; k < nf; ++k) lista.ficheros.push_back(g.fichero());
        const auto nc = g.entre(0, 4);
        for (std::uint64_t k = 0; k < nc; ++k) lista.carpetas.push_back(g.texto());

        ListaGuardada esperada = lista;
        for (auto* s : {&esperada.destino, &esperada.servidor, &esperada.politica}) *s = reparado(*s);
        for (auto& f : esperada.ficheros) {
            f.c = reparado(f.c);
            f.r = reparado(f.r);
        }
        for (auto& c : esperada.carpetas) c = reparado(c);
        ida_y_vuelta(lista, esperada);

        EstadoGuardado estado{g.texto(), g.texto(), g.texto(), {}, g.entero<std::uint64_t>()};
        const auto ne = g.entre(0, 5);
        for (std::uint64_t k = 0; k < ne; ++k) estado.errores.mensajes[g.entero<std::uint64_t>()] = g.texto();
        EstadoGuardado esperado = estado;
        for (auto* s : {&esperado.estado, &esperado.res, &esperado.trz}) *s = reparado(*s);
        for (auto& [k, v] : esperado.errores.mensajes) v = reparado(v);
        ida_y_vuelta(estado, esperado);
    }
}

// What the queue writes for a download of six files (saved, renamed, skipped, failed, two pending)
// comes back as the same per-file codes.
TEST(IdaYVuelta, ProgresoDeUnaBajada) {
    const EstadoGuardado escrito{"interrumpida", "123400", "000000", ErroresBajada{{{3, "No se pudo escribir"}}}, 512};
    const auto leido = leer_registro_de_texto<EstadoGuardado>(a_json(escrito));
    ASSERT_TRUE(leido.has_value());
    const auto p = restaurar_progreso(*leido, 6);
    EXPECT_EQ(p.res, (std::vector<std::uint8_t>{RES_GUARDADO, RES_RENOMBRADO, RES_OMITIDO, RES_FALLIDO,
                                                RES_PENDIENTE, RES_PENDIENTE}));
    EXPECT_EQ(p.trz, std::vector<std::uint8_t>(6, TRZ_PENDIENTE));
    EXPECT_EQ(p.errores.mensajes.at(3), "No se pudo escribir");
    EXPECT_EQ(p.bytes_hechos, 512u);
}

}  // namespace
}  // namespace quendra
