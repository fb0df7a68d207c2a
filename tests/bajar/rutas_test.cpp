/*
 * Checks the download path helpers against tables of inputs and expected results: joining a
 * relative path under a base folder, the partial file's name, the first free copy name, and the
 * size a response announces. Each table is walked in a loop that prints the failing input.
 */
#include <gtest/gtest.h>

#include "acciones/bajar/rutas.h"
#include "soporte/entorno.h"

namespace quendra::pruebas {
namespace {

using namespace quendra::bajar;

TEST(Rutas, UnirRutaRelativaNoSaleDeLaBase) {
    struct Caso {
        const char* relativa;
        const char* esperada;  // nullptr: refused
    };
    // Per the table, backslash, colon, question mark and control bytes become "_", and trailing
    // dots and spaces are trimmed while a leading space is kept. Empty segments, ".", "..", a
    // trailing slash, an absolute path and an empty path are refused.
    const Caso casos[] = {
        {"a/b.txt", "/dest/a/b.txt"},
        {"a\\b.txt", "/dest/a_b.txt"},
        {"x:y?.txt", "/dest/x_y_.txt"},
        {"notas. ", "/dest/notas"},
        {"a. .", "/dest/a"},
        {" .lead", "/dest/ .lead"},
        {"a/../b", nullptr},
        {"./a", nullptr},
        {"/a", nullptr},
        {"a//b", nullptr},
        {"a/", nullptr},
        {"", nullptr},
        {"...", nullptr},
        {"..", nullptr},
        {"con\x01trol", "/dest/con_trol"},
    };
    for (const auto& c : casos) {
        const auto r = unir_ruta_relativa("/dest", c.relativa);
        if (c.esperada == nullptr) {
            ASSERT_FALSE(r.has_value()) << c.relativa;
            // Every refusal carries this one text, whatever the input.
            EXPECT_EQ(r.error(), "ruta no valida");
        } else {
            ASSERT_TRUE(r.has_value()) << c.relativa;
            EXPECT_EQ(r->string(), c.esperada) << c.relativa;
        }
    }
}

TEST(Rutas, ParcialYCopiaLibre) {
    EXPECT_EQ(ruta_parcial("/dest/informe.pdf").string(), "/dest/informe.pdf.qebpart");

    EntornoAislado e;
    const auto d = e.raiz();
    escribir_fichero(d / "a.txt", "x");
    escribir_fichero(d / "a (2).txt", "x");
    std::filesystem::create_directories(d / "a (3).txt");  // a folder takes the name too
    // "a.txt", "a (2).txt" and the folder "a (3).txt" are taken, so the count reaches 4.
    EXPECT_EQ(nombre_libre_copia(d / "a.txt"), d / "a (4).txt");
    // Never its own name, even when free; the last extension only; a leading dot is all stem.
    EXPECT_EQ(nombre_libre_copia(d / "informe"), d / "informe (2)");
    EXPECT_EQ(nombre_libre_copia(d / "a.tar.gz"), d / "a.tar (2).gz");
    EXPECT_EQ(nombre_libre_copia(d / ".perfil"), d / ".perfil (2)");
    std::filesystem::create_symlink(d / "no-existe", d / "b (2).txt");  // a dangling link is taken
    EXPECT_EQ(nombre_libre_copia(d / "b.txt"), d / "b (3).txt");
}

TEST(Rutas, TamanoEsperadoDeLaRespuesta) {
    struct Caso {
        std::vector<red::Cabecera> cabeceras;
        bool parcial;
        std::uint64_t esperado;
    };
    // For a 200 the size is Content-Length. For a 206 it is only the total after "/" in
    // Content-Range, so "bytes 1000-1999/5000" gives 5000. A missing total, "*", or one past
    // 2^64-1 gives 0, and Content-Length is ignored on a 206.
    const Caso casos[] = {
        {{{"Content-Length", "36"}}, false, 36},
        {{}, false, 0},
        {{{"content-range", "bytes 5-9/10"}}, true, 10},
        {{{"Content-Range", "bytes 1000-1999/5000"}}, true, 5000},
        {{{"Content-Range", "bytes 5-9"}}, true, 0},
        {{{"Content-Range", "bytes 0-99/*"}}, true, 0},
        {{{"Content-Range", "bytes 0-9/+10"}}, true, 10},
        {{{"Content-Range", "bytes 0-9/18446744073709551616"}}, true, 0},
        {{{"Content-Length", "10"}}, true, 0},
    };
    for (const auto& c : casos) {
        red::Respuesta r;
        // The status is set from the flag, so each case's headers and status agree.
        r.estado = c.parcial ? 206 : 200;
        r.cabeceras = c.cabeceras;
        EXPECT_EQ(tamano_esperado_respuesta(r, c.parcial), c.esperado)
            << (c.cabeceras.empty() ? "" : c.cabeceras[0].valor);
    }
}

}  // namespace
}  // namespace quendra::pruebas
