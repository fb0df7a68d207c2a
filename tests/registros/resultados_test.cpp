// One exact written form per command result record and per event payload.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "registros/eventos.h"
#include "registros/resultados.h"

namespace quendra {
namespace {

// The ends of the unsigned and signed 64-bit ranges, used to show these are written as exact
// integers with nothing lost to rounding.
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();

// Map-typed fields are written sorted by key, so z2 then z1 in becomes z1 first out, and empty
// maps and lists are written as {} and [].
TEST(RegistrosResultado, FormasEscritas) {
    EXPECT_EQ(a_json(FicheroElegido{"/home/ana/Año \"1\".pdf", "Año \"1\".pdf", kU64Max, 0}),
              R"({"ruta":"/home/ana/Año \"1\".pdf","nombre":"Año \"1\".pdf","tam":18446744073709551615,"modificado":0})");
    // An absent optional record is written as the bare JSON null.
    EXPECT_EQ(a_json(std::optional<FicheroElegido>{}), "null");
    EXPECT_EQ(a_json(std::vector<FilaLista>{{"1", "Uno"}, {"", "Vacía"}}),
              R"([{"k":"1","t":"Uno"},{"k":"","t":"Vacía"}])");
    EXPECT_EQ(a_json(ResultadoReconocer{{{"z2", "b"}, {"z1", "a\tb"}}, {}}),
              R"({"textos":{"z1":"a\tb","z2":"b"},"errores":{}})");
    EXPECT_EQ(a_json(ResultadoReconocer{{}, {{"z1", "sin texto"}}}), R"({"textos":{},"errores":{"z1":"sin texto"}})");
    EXPECT_EQ(a_json(std::vector<TextoZona>{{"z1", "línea 1\nlínea 2", ""}}),
              R"([{"id":"z1","texto":"línea 1\nlínea 2","error":""}])");
    // Each missing tool path is written as null rather than dropped, so the key stays in the
    // object.
    EXPECT_EQ(a_json(EstadoOcr{}), R"({"imagemagick":null,"ghostscript":null,"tesseract":null})");
    EXPECT_EQ(a_json(EstadoOcr{"/usr/bin/convert", std::nullopt, "/usr/bin/tesseract"}),
              R"({"imagemagick":"/usr/bin/convert","ghostscript":null,"tesseract":"/usr/bin/tesseract"})");
    EXPECT_EQ(a_json(EstadoFirmaAuto{true, false, "cert.p12"}),
              R"({"configurado":true,"activo":false,"fichero":"cert.p12"})");
    EXPECT_EQ(a_json(ResultadoFirma{"f-1", "doc_firmado.pdf", 1024}),
              R"({"id":"f-1","nombre_firmado":"doc_firmado.pdf","tam":1024})");
    EXPECT_EQ(a_json(ResultadoContenido{"guardado", ""}), R"({"estado":"guardado","detalle":""})");
    EXPECT_EQ(a_json(EstadoVentanaFlotante{true, false}), R"({"abierta":true,"pin":false})");
    EXPECT_EQ(a_json(ListaPortapapeles{}), R"({"ficheros":[],"carpetas":0,"vacias":[],"truncado":false})");
    EXPECT_EQ(a_json(ListaPortapapeles{{{"/tmp/c/a.txt", "c/a.txt", 3, 1700000000}}, 2, {"c/vacía"}, true}),
              R"({"ficheros":[{"ruta":"/tmp/c/a.txt","rel":"c/a.txt","tam":3,"modificado":1700000000}],)"
              R"("carpetas":2,"vacias":["c/vacía"],"truncado":true})");
    EXPECT_EQ(a_json(EstadoOcrDoc{}), R"({"activo":false,"pagina":0,"total":0})");
    // The signed minimum is written in full, -9223372036854775808, and the empty second page stays
    // an element of the list.
    EXPECT_EQ(a_json(ResultadoOcrDoc{{"p1", ""}, -3, kI64Min, true, false, {"aviso \"x\""}}),
              R"({"paginas":["p1",""],"desde":-3,"total":-9223372036854775808,"cancelado":true,"es_pdf":false,)"
              R"("avisos":["aviso \"x\""]})");
    // mb is a double and is written with a fraction, so 12 prints as 12.0.
    EXPECT_EQ(a_json(std::vector<EstadoHerramienta>{{"poppler", "Poppler", true, 12}, {"xpdf", "Xpdf", false, 0.5}}),
              R"([{"id":"poppler","nombre":"Poppler","instalado":true,"mb":12.0},)"
              R"({"id":"xpdf","nombre":"Xpdf","instalado":false,"mb":0.5}])");
    // JSON has no NaN; a NaN size is written as null.
    EXPECT_EQ(a_json(EstadoHerramienta{"t", "T", false, std::numeric_limits<double>::quiet_NaN()}),
              R"({"id":"t","nombre":"T","instalado":false,"mb":null})");
    EXPECT_EQ(a_json(ConflictosBajada{3, 0}), R"({"conflictos":3,"largas":0})");
    EXPECT_EQ(a_json(EstadoLectura{std::nullopt, "/opt/xpdf/pdftotext", std::nullopt, std::nullopt}),
              R"({"poppler":null,"xpdf":"/opt/xpdf/pdftotext","tesseract":null,"imagemagick":null})");
}

TEST(RegistrosEvento, FormasEscritas) {
    EXPECT_EQ(a_json(std::vector<DocumentoLista>{}), "[]");
    EXPECT_EQ(a_json(std::vector<DocumentoLista>{{"K1", "Informe.docx", "/s/Informe.docx", "Sincronizado"}}),
              R"([{"clave":"K1","nombre":"Informe.docx","ruta":"/s/Informe.docx","estado":"Sincronizado"}])");
    // 4294967295, the u32 maximum, passes through subida unchanged.
    EXPECT_EQ(a_json(ProgresoElementos{1, 10, "Elementos creados", 4294967295u}),
              R"({"hechos":1,"total":10,"actual":"Elementos creados","subida":4294967295})");
    // All-zero and empty values still write every key.
    EXPECT_EQ(a_json(ProgresoBytes{0, 0, "", false, 0}),
              R"({"hechos":0,"total":0,"actual":"","completado":false,"subida":0})");
    EXPECT_EQ(a_json(ProgresoBytes{kU64Max, kU64Max, "Completado", true, 3}),
              R"({"hechos":18446744073709551615,"total":18446744073709551615,"actual":"Completado","completado":true,)"
              R"("subida":3})");
    EXPECT_EQ(a_json(ConflictoDetectado{4294967295u, "a\"b.txt"}), R"({"id":4294967295,"nombre":"a\"b.txt"})");
    EXPECT_EQ(a_json(ResumenBajada{"b1", "/d", "activa", 3, 1, 0, 300, 100, ""}),
              R"({"id":"b1","destino":"/d","estado":"activa","total":3,"hechos":1,"errores":0,)"
              R"("bytes_total":300,"bytes_hechos":100,"primer_error":""})");
    EXPECT_EQ(a_json(ProgresoHerramienta{"tesseract", "descargando", 512, 2048}),
              R"({"id":"tesseract","fase":"descargando","hecho":512,"total":2048})");
    // A carriage return and a newline inside a string are written as the escapes \r and \n.
    EXPECT_EQ(a_json(EstadoArrastre{true, true, false, "línea\r\nfin"}),
              R"({"preparado":true,"iniciado":true,"aceptado":false,"error":"línea\r\nfin"})");
}

// Counts taken from lists of any length never wrap into a small number.
TEST(RegistrosEvento, ContadoresSaturan) {
    // Counts written as u32 clamp at 4294967295 instead of wrapping. For example, 2^32 =
    // 4294967296 would otherwise become 0, and enorme + 5 clamps the same way.
    const std::uint64_t enorme = std::uint64_t{1} << 32;  // would wrap to 0 as a u32
    EXPECT_EQ(a_json(ResumenBajada{"b", "", "", enorme, enorme + 5, 7, 0, 0, ""}),
              R"({"id":"b","destino":"","estado":"","total":4294967295,"hechos":4294967295,"errores":7,)"
              R"("bytes_total":0,"bytes_hechos":0,"primer_error":""})");
    // Fields not given in the braces take their defaults; here subida is written as 0.
    EXPECT_EQ(a_json(ProgresoElementos{enorme, enorme, ""}), R"({"hechos":4294967295,"total":4294967295,"actual":"","subida":0})");
    EXPECT_EQ(a_json(ConflictosBajada{enorme, 1}), R"({"conflictos":4294967295,"largas":1})");
    ListaPortapapeles l;
    // The clamp happens when writing, so a value assigned straight to the field, enorme + 1, still
    // comes out as 4294967295.
    l.carpetas = enorme + 1;
    EXPECT_EQ(a_json(l), R"({"ficheros":[],"carpetas":4294967295,"vacias":[],"truncado":false})");
}

// Paths from disk may hold bytes that are not UTF-8: they are written with U+FFFD, never as invalid JSON.
TEST(RegistrosResultado, NombresNoUtf8SeReemplazan) {
    // Each byte that is not valid UTF-8, 0xff here, is replaced by one U+FFFD in both ruta and
    // nombre.
    EXPECT_EQ(a_json(FicheroElegido{"/tmp/a\xff.txt", "a\xff.txt", 1, 2}),
              "{\"ruta\":\"/tmp/a\uFFFD.txt\",\"nombre\":\"a\uFFFD.txt\",\"tam\":1,\"modificado\":2}");
    // A lead byte cut off at the end of a string, and lone bytes between ASCII letters, each
    // become one replacement character, so "/r/\xe9t\xe9" gets two.
    EXPECT_EQ(a_json(DocumentoLista{"K", "n\xc3", "/r/\xe9t\xe9", "ok"}),
              "{\"clave\":\"K\",\"nombre\":\"n\uFFFD\",\"ruta\":\"/r/\uFFFDt\uFFFD\",\"estado\":\"ok\"}");
}

}  // namespace
}  // namespace quendra
