// Declaring a command: arguments reach the body in order, the first refusal stops the reading, and
// results and error texts become the reply unchanged.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "comandos/comando.h"
#include "comandos/cuerpos_propios.h"
#include "acciones/estado_ocr_doc.h"
#include "llamar.h"
#include "soporte/aplicacion_prueba.h"

namespace quendra {
namespace {

using pruebas::AplicacionPrueba;
using pruebas::como_texto;

// Runs c once against a fresh AplicacionPrueba, called from a window labelled main with a fixed
// origin that the first test expects to see in the body.
RespuestaComando ejecutar(const Comando& c, CargaComando carga) {
    AplicacionPrueba app;
    ContextoLlamada contexto(app, c.nombre, carga, VentanaLlamada{"main", "https://app.quendra.example"});
    return c.ejecutar(contexto);
}

// An argument that counts how often it is read.
struct ArgContado {
    using Tipo = int;
    using Guardado = int;
    // Counter owned by the test. Each leer increments it and returns the new value, so the total
    // shows how many times the argument was read.
    int* lecturas;
    DescripcionArgumento descripcion() const { return {"contado", "int", ClaseArgumento::json}; }
    std::expected<Guardado, std::string> leer(ContextoLlamada&) const { return ++*lecturas; }
    // The stored value reaches the body unchanged.
    static Tipo entregar(Guardado g) { return g; }
};

// Arguments are matched by key, not by their order in the payload: l, n and a come in another
// order here. The window comes from the call itself, and the missing optional b reaches the body
// as nullopt, printed as -.
TEST(Comando, ElCuerpoRecibeLosArgumentosEnOrden) {
    const Comando c = registrar(
        "prueba", Modo::sincrono, "string",
        argumentos(arg::ventana, arg::texto("a"), arg::u32("n"), arg::texto_opcional("b"), arg::textos("l")),
        [](VentanaLlamada v, std::string a, std::uint32_t n, std::optional<std::string> b,
           std::vector<std::string> l) -> std::expected<std::string, std::string> {
            std::string s = v.etiqueta + "|" + v.origen + "|" + a + "|" + std::to_string(n) + "|" + b.value_or("-");
            for (const auto& x : l) s += "|" + x;
            return s;
        });
    EXPECT_EQ(como_texto(ejecutar(c, std::string(R"({"l":["x","y"],"n":7,"a":"A"})"))),
              R"(ok:"main|https://app.quendra.example|A|7|-|x|y")");
}

TEST(Comando, ElPrimerArgumentoRechazadoDetieneLaLectura) {
    int lecturas = 0;
    bool cuerpo = false;
    const Comando c = registrar("prueba", Modo::sincrono, "null",
                                argumentos(ArgContado{&lecturas}, arg::texto("a"), ArgContado{&lecturas}),
                                [&](int, std::string, int) -> std::expected<void, std::string> {
                                    cuerpo = true;
                                    return {};
                                });
    // The first ArgContado is read, raising lecturas to 1. Then a fails on a number, so the second
    // ArgContado is never read and the body does not run.
    EXPECT_EQ(como_texto(ejecutar(c, std::string(R"({"a":1})"))),
              "err:invalid args `a` for command `prueba`: invalid type: integer `1`, expected a string");
    EXPECT_EQ(lecturas, 1);
    EXPECT_FALSE(cuerpo);
    // With a valid a, both counted arguments are read, bringing the total to 3.
    EXPECT_EQ(como_texto(ejecutar(c, std::string(R"({"a":"x"})"))), "ok:null");
    EXPECT_EQ(lecturas, 3);
    EXPECT_TRUE(cuerpo);
}

// The body's own error string becomes the err: reply as is, with no command prefix added.
TEST(Comando, ElTextoDeErrorDelCuerpoLlegaIntacto) {
    const Comando c = registrar("prueba", Modo::sincrono, "null", argumentos(arg::texto("t")),
                                [](std::string t) -> std::expected<void, std::string> { return std::unexpected(t); });
    // Quotation marks, a line break, a backslash and non-ASCII pass through as the same text.
    EXPECT_EQ(como_texto(ejecutar(c, std::string(R"({"t":"No se pudo \"abrir\"\nC:\\x año"})"))),
              "err:No se pudo \"abrir\"\nC:\\x año");
}

TEST(Comando, CadaClaseDeResultadoSeEscribe) {
    struct Caso {
        Comando comando;
        std::string esperado;
    };
    const std::vector<Caso> casos = {
        {registrar("nada", Modo::sincrono, "null", argumentos(),
                   []() -> std::expected<void, std::string> { return {}; }),
         "ok:null"},
        {registrar("verdad", Modo::sincrono, "boolean", argumentos(),
                   []() -> std::expected<bool, std::string> { return false; }),
         "ok:false"},
        {registrar("grande", Modo::sincrono, "u64", argumentos(),
                   []() -> std::expected<std::uint64_t, std::string> { return 18446744073709551615u; }),
         "ok:18446744073709551615"},
        {registrar("texto", Modo::sincrono, "string", argumentos(),
                   []() -> std::expected<std::string, std::string> { return std::string("a\"b\x01"); }),
         R"(ok:"a\"b\u0001")"},
        {registrar("ninguno", Modo::sincrono, "string?", argumentos(),
                   []() -> std::expected<std::optional<std::string>, std::string> { return std::nullopt; }),
         "ok:null"},
        {registrar("lista", Modo::sincrono, "[string]", argumentos(),
                   []() -> std::expected<std::vector<std::string>, std::string> {
                       return std::vector<std::string>{"a", "b"};
                   }),
         R"(ok:["a","b"])"},
        {registrar("registro", Modo::sincrono, "EstadoVentanaFlotante?", argumentos(),
                   []() -> std::expected<std::optional<EstadoVentanaFlotante>, std::string> {
                       // Written with the member names abierta and pin, in that order.
                       return EstadoVentanaFlotante{true, false};
                   }),
         R"(ok:{"abierta":true,"pin":false})"},
        {registrar("cualquiera", Modo::sincrono, "any", argumentos(arg::cualquiera("carga")),
                   [](ValorJson v) -> std::expected<ValorJson, std::string> { return v; }),
         R"(ok:{"a":[1,2.50,null],"b":"x"})"},
        {registrar("fichero", Modo::sincrono, "bytes", argumentos(),
                   []() -> std::expected<ArchivoBytes, std::string> { return ArchivoBytes{{0, 1, 2, 255}}; }),
         "bytes:4"},
    };
    // Every case gets the same payload; only cualquiera declares an argument that reads it.
    for (const auto& caso : casos) {
        SCOPED_TRACE(std::string(caso.comando.nombre));
        // "any" is handed on as it came: members sorted by key, numbers as written.
        EXPECT_EQ(como_texto(ejecutar(caso.comando, std::string(R"({"carga":{"b":"x","a":[1,2.50,null]}})"))),
                  caso.esperado);
    }
}

// octetos reads a JSON array of integers as bytes. Returning ArchivoBytes gives a RespuestaBytes
// carrying those bytes instead of JSON text.
TEST(Comando, LosBytesDeUnFicheroSeRespondenTalCual) {
    const Comando c = registrar("fichero", Modo::sincrono, "bytes", argumentos(arg::octetos("datos")),
                                [](std::vector<std::uint8_t> d) -> std::expected<ArchivoBytes, std::string> {
                                    return ArchivoBytes{std::move(d)};
                                });
    const auto r = ejecutar(c, std::string(R"({"datos":[0,128,255]})"));
    ASSERT_TRUE(std::holds_alternative<RespuestaBytes>(r));
    EXPECT_EQ(std::get<RespuestaBytes>(r).bytes, (std::vector<std::uint8_t>{0, 128, 255}));
}

// The OCR state is shared, so the test saves it first and restores it at the end to leave other
// tests unaffected. ocr_doc_estado reports only activo, pagina and total. ocr_doc_cancelar sets
// cancelar and leaves the other fields as they were.
TEST(CuerposPropios, EstadoOcrDocReflejaLaCeldaYCancelarSoloPideParar) {
    const auto guardado = con_estado_ocr_doc([](EstadoOcrDocumento& e) { return e; });
    // Sets an active job at page 3 of 10.
    con_estado_ocr_doc([](EstadoOcrDocumento& e) { e = {true, 3, 10, false}; });
    ASSERT_TRUE(ocr_doc_estado().has_value());
    EXPECT_EQ(*ocr_doc_estado(), (EstadoOcrDoc{true, 3, 10}));
    EXPECT_TRUE(ocr_doc_cancelar().has_value());
    const auto tras = con_estado_ocr_doc([](EstadoOcrDocumento& e) { return e; });
    EXPECT_TRUE(tras.cancelar);
    EXPECT_TRUE(tras.activo);
    EXPECT_EQ(tras.pagina, 3);
    EXPECT_EQ(tras.total, 10);
    con_estado_ocr_doc([&](EstadoOcrDocumento& e) { e = guardado; });
}

// estado_herramientas asks the predicate once per package, in table order. It writes each row with
// id, name, installed flag and size in MB. Here only xpdf reports as installed.
TEST(CuerposPropios, EstadoHerramientasSigueLaTablaDePaquetes) {
    std::vector<std::string> preguntadas;
    const auto filas = estado_herramientas([&](std::string_view id) {
        preguntadas.emplace_back(id);
        return id == "xpdf";
    });
    std::string s;
    escribir_json(s, filas);
    EXPECT_EQ(s,
              R"j([{"id":"poppler","nombre":"Poppler (lectura de texto de PDF con recorte)","instalado":false,)j"
              R"j("mb":8.533622741699219},)j"
              R"j({"id":"xpdf","nombre":"Xpdf (lectura de texto de PDF)","instalado":true,"mb":6.1265411376953125},)j"
              R"j({"id":"imagemagick","nombre":"ImageMagick y Ghostscript (imagen de la pagina y recortes)",)j"
              R"j("instalado":false,"mb":15.704050064086914},)j"
              R"j({"id":"tesseract","nombre":"Tesseract (OCR: espanol, ingles y catalan)","instalado":false,)j"
              R"j("mb":59.417317390441895}])j");
    EXPECT_EQ(preguntadas, (std::vector<std::string>{"poppler", "xpdf", "imagemagick", "tesseract"}));
}

}  // namespace
}  // namespace quendra
