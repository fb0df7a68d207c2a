/*
 * Drives bajar_a_fichero against the fake server to check three things: how a partial download
 * file is resumed, restarted or left alone; how colocar_fichero moves the finished file over its
 * copy; and how Content-Range values are parsed. Each case resets the partial file, the server's
 * adjustments and its request log before a single download, so every check sees only that case's
 * request and file.
 */
#include <gtest/gtest.h>

#include "red/api.h"
#include "red/comun.h"
#include "red/fichero.h"

namespace quendra::pruebas {
namespace {

using namespace quendra::red;

// Every test here downloads document 30 as user ana into a .qebpart file in the isolated temp
// folder.
class Bajadas : public ConServidor {
protected:
    Bajadas() { servidor.anadir_documento("30", contenido); }

    Peticion documento() { return peticion_api("GET", url_documento(servidor.base(), "30"), "tok-ana"); }

    std::filesystem::path parcial() const { return entorno.temporal() / "informe.pdf.qebpart"; }

    // 36 characters: ten digits then the 26 letters, so byte offsets are easy to read off.
    const std::string contenido = "0123456789abcdefghijklmnopqrstuvwxyz";
    Cliente cliente;
};

// Resuming: the partial file's size becomes the Range offset. A 206 is appended; a server that
// ignores Range restarts the file; a complete partial file gets a 416 and is left alone.
TEST_F(Bajadas, ReanudaUnFicheroParcial) {
    struct Caso {
        const char* nombre;
        std::string en_disco;
        bool ignorar_rango;
        std::string rango_pedido;
        int estado;
        bool anadida;
        std::string final;
    };
    // Trace of "206 anadido": 10 bytes on disk give Range bytes=10-, the remaining 26 are
    // appended, and avisados counts 36 - 10 = 26. "416 intacto" starts from all 36 bytes, so
    // bytes=36- lies past the end and the file must stay as it is.
    const Caso casos[] = {
        {"sin parcial", "", false, "", 200, false, contenido},
        {"206 anadido", contenido.substr(0, 10), false, "bytes=10-", 206, true, contenido},
        {"200 reescrito", "XXXXXXXXXX", true, "bytes=10-", 200, false, contenido},
        {"416 intacto", contenido, false, "bytes=36-", 416, false, contenido},
    };
    for (const auto& c : casos) {
        std::filesystem::remove(parcial());
        if (!c.en_disco.empty()) escribir_fichero(parcial(), c.en_disco);
        // With ignorar_rango the server answers 200 with the whole body despite Range, so the ten
        // X's on disk must be replaced, not kept in front.
        servidor.con_estado([&](EstadoServidor& e) { e.documentos["30"].ignorar_rango = c.ignorar_rango; });
        servidor.olvidar_peticiones();
        std::uint64_t avisados = 0;
        const auto r = bajar_a_fichero(cliente, documento(), parcial(),
                                       {.reanudar = true, .al_escribir = [&](std::uint64_t n) { avisados += n; }});
        ASSERT_TRUE(r.has_value()) << c.nombre << ": " << r.error().texto;
        EXPECT_EQ(r->respuesta.estado, c.estado) << c.nombre;
        EXPECT_EQ(r->anadida, c.anadida) << c.nombre;
        EXPECT_EQ(leer_fichero(parcial()), c.final) << c.nombre;
        EXPECT_EQ(r->tamano_fichero, c.final.size()) << c.nombre;
        const auto vistas = servidor.peticiones();
        ASSERT_EQ(vistas.size(), 1u);
        EXPECT_EQ(vistas[0].cabecera("Range").value_or(""), c.rango_pedido) << c.nombre;
        // Only on a 2xx is the server's total (36) known and every received byte reported through
        // al_escribir. For the 416 nothing may be written.
        if (r->respuesta.exito()) {
            EXPECT_EQ(r->tamano_esperado, contenido.size()) << c.nombre;
            EXPECT_EQ(avisados, contenido.size() - (c.anadida ? c.en_disco.size() : 0)) << c.nombre;
        } else {
            EXPECT_FALSE(r->escrita) << c.nombre;
        }
    }
}

// Nothing but a 2xx body in the expected place ever reaches the file.
TEST_F(Bajadas, RespuestasQueNoTocanElParcial) {
    struct Caso {
        const char* nombre;
        Ajuste ajuste;
        bool fallo;
    };
    // "206 desde otro byte" says the body starts at byte 0 while 4 bytes are already on disk, so
    // appending would misplace it. Without Content-Range the start is unknown. Both must fail as
    // receiver errors, and neither 404 nor 401 may write its body.
    const Caso casos[] = {
        {"404", {.estado = 404, .cuerpo = "<html>no existe</html>"}, false},
        {"401", {.estado = 401, .cuerpo = "token"}, false},
        {"206 desde otro byte",
         {.estado = 206, .cuerpo = "0123", .cabeceras = {{"Content-Range", "bytes 0-3/36"}}},
         true},
        {"206 sin Content-Range", {.estado = 206, .cuerpo = "0123"}, true},
    };
    for (const auto& c : casos) {
        // Rewritten each case, so the final comparison shows whether this case touched the file.
        escribir_fichero(parcial(), "0123");
        servidor.quitar_ajustes();
        servidor.ajustar("GET", "/api/documentos/30", c.ajuste);
        const auto r = bajar_a_fichero(cliente, documento(), parcial(), {.reanudar = true});
        EXPECT_EQ(r.has_value(), !c.fallo) << c.nombre;
        if (r) {
            EXPECT_FALSE(r->escrita) << c.nombre;
            EXPECT_EQ(r->respuesta.cuerpo, *c.ajuste.cuerpo) << c.nombre;
        } else {
            EXPECT_EQ(r.error().tipo, TipoFallo::Receptor) << c.nombre;
        }
        EXPECT_EQ(leer_fichero(parcial()), "0123") << c.nombre;
    }
}

// An error answer is that answer whatever its body does: runs long or breaks off. Only the start
// of that body is kept, and the partial file is left alone.
TEST_F(Bajadas, RespuestaDeErrorAunqueSuCuerpoNoLlegueBien) {
    struct Caso {
        const char* nombre;
        Ajuste ajuste;
    };
    // 9 MiB, far above the 64 KiB (64u << 10) that an error body may keep.
    const std::string largo(9u << 20, 'x');
    const Caso casos[] = {
        {"grande", {.estado = 500, .cuerpo = largo}},
        {"cortado", {.estado = 404, .cuerpo = largo, .corte = Corte::TrasCabecera, .bytes_antes = 10}},
    };
    for (const auto& c : casos) {
        escribir_fichero(parcial(), "0123");
        servidor.quitar_ajustes();
        servidor.ajustar("GET", "/api/documentos/30", c.ajuste);
        const auto r = bajar_a_fichero(cliente, documento(), parcial(), {.reanudar = true});
        ASSERT_TRUE(r.has_value()) << c.nombre << ": " << r.error().texto;
        EXPECT_EQ(r->respuesta.estado, *c.ajuste.estado) << c.nombre;
        EXPECT_FALSE(r->escrita) << c.nombre;
        EXPECT_LE(r->respuesta.cuerpo.size(), 64u << 10) << c.nombre;
        EXPECT_TRUE(largo.starts_with(r->respuesta.cuerpo)) << c.nombre;
        EXPECT_EQ(leer_fichero(parcial()), "0123") << c.nombre;
    }
}

// A download that breaks leaves the copy in place untouched, and the next attempt resumes from
// what reached the partial file.
TEST_F(Bajadas, UnaBajadaRotaNoTocaLaCopiaYSeReanuda) {
    const auto copia = entorno.temporal() / "informe.pdf";
    escribir_fichero(copia, "copia con cambios");
    // Limited by .veces = 1 to the first request, so the second attempt gets a normal answer, as
    // the later 206 check expects.
    servidor.ajustar("GET", "/api/documentos/30", {.cuerpo = contenido, .corte = Corte::TrasCabecera,
                                                   .bytes_antes = 12, .veces = 1});
    // Without reanudar the download starts from nothing. The failure still reports status 200
    // because the head arrived before the cut, and the 12 bytes received stay in the partial file.
    auto r = bajar_a_fichero(cliente, documento(), parcial());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().estado, 200);
    EXPECT_EQ(leer_fichero(copia), "copia con cambios");
    EXPECT_EQ(leer_fichero(parcial()), contenido.substr(0, 12));

    // With reanudar the 12 bytes become Range bytes=12-. Once the file size matches the expected
    // 36, colocar_fichero replaces the copy and removes the partial file.
    r = bajar_a_fichero(cliente, documento(), parcial(), {.reanudar = true});
    ASSERT_TRUE(r.has_value()) << r.error().texto;
    EXPECT_EQ(r->respuesta.estado, 206);
    ASSERT_EQ(r->tamano_fichero, r->tamano_esperado);
    ASSERT_TRUE(colocar_fichero(parcial(), copia));
    EXPECT_EQ(leer_fichero(copia), contenido);
    EXPECT_FALSE(std::filesystem::exists(parcial()));
}

// With no partial file to move, colocar_fichero must fail and leave the destination as it was.
TEST(ColocarFichero, SinParcialNoTocaElDestino) {
    EntornoAislado entorno;
    const auto destino = entorno.temporal() / "doc.txt";
    escribir_fichero(destino, "intacto");
    const auto r = colocar_fichero(entorno.temporal() / "doc.txt.qebpart", destino);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(leer_fichero(destino), "intacto");
}

TEST(Rangos, TotalEInicioDeContentRange) {
    struct Caso {
        std::string valor;
        std::optional<std::uint64_t> total;
        std::optional<std::uint64_t> inicio;
    };
    const Caso casos[] = {
        {"bytes 1000-1999/5000", 5000, 1000},
        {"bytes 5-9/10", 10, 5},
        {"bytes 5-9", std::nullopt, 5},
        {"bytes 0-99/*", std::nullopt, 0},
        {"bytes 0-9/ +10 ", 10, 0},
        {"bytes 0-9/+", std::nullopt, 0},
        {"bytes 0-9/1a", std::nullopt, 0},
        {"bytes 0-9/18446744073709551615", 18446744073709551615ull, 0},
        {"bytes 0-9/18446744073709551616", std::nullopt, 0},
        {"bytes 0-9/1\x01" "0", std::nullopt, 0},
        {"BYTES 7-8/9", 9, 7},
        {"bytes */36", 36, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(total_de_rango(c.valor), c.total) << c.valor;
        EXPECT_EQ(inicio_de_rango(c.valor), c.inicio) << c.valor;
    }
}

}  // namespace
}  // namespace quendra::pruebas
