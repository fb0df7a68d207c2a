/*
 * Checks how action arguments given as JSON text are read into records. Each entry of
 * lectores_argumento maps a type label to leer_argumento for that type, and comprobar runs a list
 * of cases through it, comparing either the record written back or the error text. Objects and
 * arrays are both accepted and unknown keys are skipped. A repeated key keeps its later value,
 * which the stored-text reader refuses for field keys. The array form may leave out trailing
 * fields that have defaults, but never exceed the field count, and errors here carry no line or
 * column.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "comun.h"
#include "registros/argumentos.h"
#include "registros/fichero_bajada.h"

namespace quendra {
namespace {

using pruebas::leer_argumento;

using LectorArgumento = std::function<std::string(std::string_view)>;

// Labels name the record type as written in a case; a trailing "?" reads into std::optional and
// brackets read into std::vector. The static local is built once, on the first call, and then
// shared by every test.
const std::map<std::string, LectorArgumento>& lectores_argumento() {
    static const std::map<std::string, LectorArgumento> m = {
        {"ConfigOcr", &leer_argumento<ConfigOcr>},
        {"ConfigOcr?", &leer_argumento<std::optional<ConfigOcr>>},
        {"ZonaOcr", &leer_argumento<ZonaOcr>},
        {"[ZonaOcr]", &leer_argumento<std::vector<ZonaOcr>>},
        {"ZonaLectura", &leer_argumento<ZonaLectura>},
        {"ParamsOcrDoc", &leer_argumento<ParamsOcrDoc>},
        {"ParamsFirma", &leer_argumento<ParamsFirma>},
        {"ParamsContenido", &leer_argumento<ParamsContenido>},
        {"ParamsReconocer", &leer_argumento<ParamsReconocer>},
        {"EleccionConflicto", &leer_argumento<EleccionConflicto>},
        {"Conexion", &leer_argumento<Conexion>},
        {"FicheroBajada", &leer_argumento<FicheroBajada>},
        {"[FicheroBajada]", &leer_argumento<std::vector<FicheroBajada>>},
    };
    return m;
}

// One case: the label picks the reader, the input is the JSON text handed to it, and the expected
// text is compared verbatim.
struct CasoArgumento {
    std::string registro;
    std::string entrada;
    std::string esperado;  // the record as written back, or "error: " + the reader's text
};

// ConfigOcr with all nine of its fields null. "{}", "[]", an object holding only null and, through
// the optional reader, "{}" all give this.
const std::string kConfigVacia =
    R"({"dpi":null,"idioma":null,"ext":null,"img_ocr":null,"param_ocr":null,"compresion":null,)"
    R"("extender_area":null,"tesseract_ver":null,"imagemagick_ver":null})";

// at() throws std::out_of_range for a label missing from the map, so a misspelt label fails the
// test instead of passing silently.
void comprobar(const std::vector<CasoArgumento>& casos) {
    for (const auto& c : casos) {
        EXPECT_EQ(lectores_argumento().at(c.registro)(c.entrada), c.esperado) << c.registro << " <- " << c.entrada;
    }
}

// ZonaOcr has strings id and area and i64 fields pagina and psm. Only pagina and psm take numbers,
// so 1e400 under "escala" or "zz" is skipped. An integral number written with a decimal point or
// an exponent, like 3e0, is still refused as floating point and shown as `3.0`. Either i64 limit
// is accepted, and one past the top is refused by value. The uppercase "Pagina" names no field, so
// pagina counts as missing.
TEST(RegistrosArgumento, ZonasYConfiguracionOcr) {
    // With psm "6" and area 5 both wrong, area sorts before psm and its integer 5 is reported. In
    // array form an element's type is checked as it is read, so ["z",1,2] reports the integer 1
    // rather than the short length. ConfigOcr has nine fields: [1,2] fails on idioma, the second,
    // and ten nulls are one too many. A sequence stops at its first bad element, here the third
    // zone, which lacks area.
    comprobar({
        {"ZonaOcr", R"({"id":"z","area":"1,2,3,4","pagina":1,"psm":6,"otra":[1,{"a":null}]})",
         R"({"id":"z","area":"1,2,3,4","pagina":1,"psm":6})"},
        {"ZonaOcr", R"({"id":"","area":"","Pagina":1,"psm":6})", "error: missing field `pagina`"},
        // A key that names no field is skipped whatever it holds; a field that reads such a number refuses it.
        {"ZonaOcr", R"({"escala":1e400,"id":"z","area":"a","pagina":1,"psm":6,"zz":[-1e400]})",
         R"({"id":"z","area":"a","pagina":1,"psm":6})"},
        {"ZonaOcr", R"({"id":"z","area":"a","pagina":1e400,"psm":6})", "error: number out of range"},
        {"ZonaOcr", R"({"id":"z","area":"a","pagina":3.0,"psm":6})",
         "error: invalid type: floating point `3.0`, expected i64"},
        {"ZonaOcr", R"({"id":"z","area":"a","pagina":3e0,"psm":6})",
         "error: invalid type: floating point `3.0`, expected i64"},
        {"ZonaOcr", R"({"id":"z","area":"a","pagina":-1,"psm":-9223372036854775808})",
         R"({"id":"z","area":"a","pagina":-1,"psm":-9223372036854775808})"},
        {"ZonaOcr", R"({"id":"z","area":"a","pagina":9223372036854775808,"psm":6})",
         "error: invalid value: integer `9223372036854775808`, expected i64"},
        // A wrong value is reported before a missing field; of two wrong values, the one whose key
        // sorts first, whatever the order the page wrote them in.
        {"ZonaOcr", R"({"psm":"6","area":"a","pagina":1})", "error: invalid type: string \"6\", expected i64"},
        {"ZonaOcr", R"({"psm":"6","area":5,"pagina":1})", "error: invalid type: integer `5`, expected a string"},
        {"ZonaOcr", R"({"pagina":1})", "error: missing field `id`"},
        {"ZonaOcr", R"({"id":"z","pagina":1})", "error: missing field `area`"},
        // A repeated key: the later value counts.
        {"ZonaOcr", R"({"id":"z","area":"a","pagina":"x","psm":1,"pagina":2})",
         R"({"id":"z","area":"a","pagina":2,"psm":1})"},
        {"ZonaOcr", R"(["z","a",2,3])", R"({"id":"z","area":"a","pagina":2,"psm":3})"},
        {"ZonaOcr", R"(["z","a",2])", "error: invalid length 3, expected struct ZonaOcr with 4 elements"},
        {"ZonaOcr", R"([])", "error: invalid length 0, expected struct ZonaOcr with 4 elements"},
        {"ZonaOcr", R"(["z","a",2,3,4])", "error: invalid length 5, expected fewer elements in array"},
        {"ZonaOcr", R"(["z",1,2])", "error: invalid type: integer `1`, expected a string"},
        {"ZonaOcr", "null", "error: invalid type: null, expected struct ZonaOcr"},
        {"ZonaOcr", "\"z\"", "error: invalid type: string \"z\", expected struct ZonaOcr"},
        {"ZonaLectura", R"({"id":"z","area":"a","pagina":0,"mant_posicion":true})",
         R"({"id":"z","area":"a","pagina":0,"mant_posicion":true})"},
        {"ZonaLectura", R"(["z","a",0,1])", "error: invalid type: integer `1`, expected a boolean"},
        {"ZonaLectura", R"(["z","a",0])", "error: invalid length 3, expected struct ZonaLectura with 4 elements"},
        {"ConfigOcr", "{}", kConfigVacia},
        {"ConfigOcr", "[]", kConfigVacia},
        {"ConfigOcr", "[300]",
         R"({"dpi":300,"idioma":null,"ext":null,"img_ocr":null,"param_ocr":null,"compresion":null,)"
         R"("extender_area":null,"tesseract_ver":null,"imagemagick_ver":null})"},
        // A short list of small numbers arrives compact; it still reads as the array form.
        {"ConfigOcr", "[72]",
         R"({"dpi":72,"idioma":null,"ext":null,"img_ocr":null,"param_ocr":null,"compresion":null,)"
         R"("extender_area":null,"tesseract_ver":null,"imagemagick_ver":null})"},
        {"ConfigOcr", "[1,2]", "error: invalid type: integer `2`, expected a string"},
        {"ConfigOcr", R"([null,null,null,null,null,null,null,null,null,null])",
         "error: invalid length 10, expected fewer elements in array"},
        {"ConfigOcr", R"([300,"spa+eng","png","-x","--y","lzw",true,"5","7"])",
         R"({"dpi":300,"idioma":"spa+eng","ext":"png","img_ocr":"-x","param_ocr":"--y","compresion":"lzw",)"
         R"("extender_area":true,"tesseract_ver":"5","imagemagick_ver":"7"})"},
        {"ConfigOcr", R"({"dpi":null})", kConfigVacia},
        {"ConfigOcr", R"({"dpi":"300"})", "error: invalid type: string \"300\", expected u32"},
        {"ConfigOcr", R"({"dpi":-1})", "error: invalid value: integer `-1`, expected u32"},
        {"ConfigOcr", R"({"dpi":4294967296})", "error: invalid value: integer `4294967296`, expected u32"},
        {"ConfigOcr", R"({"extender_area":1})", "error: invalid type: integer `1`, expected a boolean"},
        {"ConfigOcr", "null", "error: invalid type: null, expected struct ConfigOcr"},
        {"ConfigOcr?", "null", "null"},
        {"ConfigOcr?", "{}", kConfigVacia},
        {"ConfigOcr?", "5", "error: invalid type: integer `5`, expected struct ConfigOcr"},
        {"[ZonaOcr]", "null", "error: invalid type: null, expected a sequence"},
        {"[ZonaOcr]", "[]", "[]"},
        {"[ZonaOcr]", R"([["a","1",1,1],{"id":"b","area":"2","pagina":2,"psm":2},{"id":"c","pagina":3,"psm":3}])",
         "error: missing field `area`"},
    });
}

// ParamsOcrDoc has seven fields. clave, nombre, servidor, token and modo are required, while desde
// and config are optional and written back as null. modo takes any string, "X" included, and desde
// may be zero or negative. config accepts the ConfigOcr array form, so [150] sets only dpi. In
// array form five elements is the least that reads; four is reported against the full seven.
TEST(RegistrosArgumento, ParametrosDeAcciones) {
    // The four shared pairs are kept without braces so each case can wrap them in an object next
    // to its own fields. They are written back in this same order.
    const std::string doc = R"("clave":"k","nombre":"n.pdf","servidor":"https://s","token":"t")";
    // ParamsFirma puts id before the shared fields, and automatica defaults to false when missing
    // but refuses null. ParamsContenido is exactly the four shared fields. ParamsReconocer has
    // eight fields: zonas_texto and zonas_ocr default to empty lists but refuse null, and config
    // defaults to null. Its text zones are ZonaLectura, whose fourth element mant_posicion must be
    // a boolean, so 3 there is refused while the same zone under zonas_ocr reads 3 as psm.
    comprobar({
        {"ParamsOcrDoc", "{" + doc + R"(,"modo":"T"})",
         "{" + doc + R"(,"modo":"T","desde":null,"config":null})"},
        {"ParamsOcrDoc", "{" + doc + R"(,"modo":"X","desde":null,"config":null})",
         "{" + doc + R"(,"modo":"X","desde":null,"config":null})"},
        {"ParamsOcrDoc", "{" + doc + R"(,"modo":"I","desde":0})", "{" + doc + R"(,"modo":"I","desde":0,"config":null})"},
        {"ParamsOcrDoc", "{" + doc + R"(,"modo":"I","desde":-3})",
         "{" + doc + R"(,"modo":"I","desde":-3,"config":null})"},
        {"ParamsOcrDoc", "{" + doc + R"(,"modo":"I","desde":2.5})",
         "error: invalid type: floating point `2.5`, expected i64"},
        {"ParamsOcrDoc", "{" + doc + R"(,"modo":"I","config":"alta"})",
         "error: invalid type: string \"alta\", expected struct ConfigOcr"},
        {"ParamsOcrDoc", "{" + doc + R"(,"modo":"I","config":[150]})",
         "{" + doc + R"(,"modo":"I","desde":null,"config":{"dpi":150,"idioma":null,"ext":null,"img_ocr":null,)"
             R"("param_ocr":null,"compresion":null,"extender_area":null,"tesseract_ver":null,"imagemagick_ver":null}})"},
        {"ParamsOcrDoc", "{" + doc + "}", "error: missing field `modo`"},
        {"ParamsOcrDoc", R"({"modo":"T","token":"t"})", "error: missing field `clave`"},
        {"ParamsOcrDoc", R"(["k","n","s","t"])", "error: invalid length 4, expected struct ParamsOcrDoc with 7 elements"},
        {"ParamsOcrDoc", R"(["k","n","s","t","T"])",
         R"({"clave":"k","nombre":"n","servidor":"s","token":"t","modo":"T","desde":null,"config":null})"},
        {"ParamsOcrDoc", R"(["k","n","s","t","T",null,null,null])",
         "error: invalid length 8, expected fewer elements in array"},
        {"ParamsFirma", R"({"id":"f1",)" + doc + "}", R"({"id":"f1",)" + doc + R"(,"automatica":false})"},
        {"ParamsFirma", R"({"id":"f1",)" + doc + R"(,"automatica":true,"extra":{"x":[1]}})",
         R"({"id":"f1",)" + doc + R"(,"automatica":true})"},
        {"ParamsFirma", R"({"id":"f1",)" + doc + R"(,"automatica":null})",
         "error: invalid type: null, expected a boolean"},
        {"ParamsFirma", R"({"nombre":"n","servidor":"s","token":"t"})", "error: missing field `id`"},
        {"ParamsFirma", R"(["i","k","n","s","t"])",
         R"({"id":"i","clave":"k","nombre":"n","servidor":"s","token":"t","automatica":false})"},
        {"ParamsFirma", R"(["i","k","n","s"])", "error: invalid length 4, expected struct ParamsFirma with 6 elements"},
        {"ParamsFirma", R"(["i","k","n","s","t",true,false])",
         "error: invalid length 7, expected fewer elements in array"},
        {"ParamsContenido", "{" + doc + "}", "{" + doc + "}"},
        {"ParamsContenido", "\"k\"", "error: invalid type: string \"k\", expected struct ParamsContenido"},
        {"ParamsContenido", "null", "error: invalid type: null, expected struct ParamsContenido"},
        {"ParamsContenido", R"(["k","n","s"])",
         "error: invalid length 3, expected struct ParamsContenido with 4 elements"},
        {"ParamsContenido", R"(["k","n","s","t",""])", "error: invalid length 5, expected fewer elements in array"},
        {"ParamsReconocer", R"({"id":"r",)" + doc + "}",
         R"({"id":"r",)" + doc + R"(,"zonas_texto":[],"zonas_ocr":[],"config":null})"},
        {"ParamsReconocer", R"({"id":"r",)" + doc + R"(,"zonas_ocr":null})",
         "error: invalid type: null, expected a sequence"},
        {"ParamsReconocer", R"({"id":"r",)" + doc + R"(,"zonas_texto":[{"id":"a","area":"b","pagina":1}]})",
         "error: missing field `mant_posicion`"},
        // Array form: the sixth element is the list of text zones.
        {"ParamsReconocer", R"(["r","k","n","s","t",[["a","b",1,false]]])",
         R"({"id":"r","clave":"k","nombre":"n","servidor":"s","token":"t",)"
         R"("zonas_texto":[{"id":"a","area":"b","pagina":1,"mant_posicion":false}],"zonas_ocr":[],"config":null})"},
        {"ParamsReconocer", R"(["r","k","n","s","t",[["a","b",1,3]]])",
         "error: invalid type: integer `3`, expected a boolean"},
        {"ParamsReconocer", R"(["r","k","n","s","t",[],[["a","b",1,3]],{}])",
         R"({"id":"r","clave":"k","nombre":"n","servidor":"s","token":"t","zonas_texto":[],)"
         R"("zonas_ocr":[{"id":"a","area":"b","pagina":1,"psm":3}],"config":)" +
             kConfigVacia + "}"},
        {"ParamsReconocer", R"(["r","k","n","s"])",
         "error: invalid length 4, expected struct ParamsReconocer with 8 elements"},
    });
}

// EleccionConflicto needs both of its fields, and resolucion accepts any string, "cualquiera"
// included. Conexion requires cadena, tabla and clave; condicion defaults to "" and quitar to
// false, and both refuse null. The reader does not look inside the strings: "T; DROP" comes back
// unchanged as the table.
TEST(RegistrosArgumento, EleccionYConexion) {
    // Missing fields are reported in declaration order, so {"clave":"K"} names cadena and then,
    // with cadena present, tabla. The array form of Conexion reads from three to five elements.
    comprobar({
        {"EleccionConflicto", R"({"resolucion":"omitir","aplicar_a_todos":true})",
         R"({"resolucion":"omitir","aplicar_a_todos":true})"},
        {"EleccionConflicto", R"(["omitir",true])", R"({"resolucion":"omitir","aplicar_a_todos":true})"},
        {"EleccionConflicto", R"({"resolucion":"cualquiera"})", "error: missing field `aplicar_a_todos`"},
        {"EleccionConflicto", R"({})", "error: missing field `resolucion`"},
        {"EleccionConflicto", R"({"resolucion":"omitir","aplicar_a_todos":1})",
         "error: invalid type: integer `1`, expected a boolean"},
        {"EleccionConflicto", R"(["omitir"])",
         "error: invalid length 1, expected struct EleccionConflicto with 2 elements"},
        {"EleccionConflicto", R"(["omitir",true,true])", "error: invalid length 3, expected fewer elements in array"},
        {"Conexion", R"({"cadena":"Server=x","tabla":"T","clave":"K"})",
         R"({"cadena":"Server=x","tabla":"T","clave":"K","condicion":"","quitar":false})"},
        {"Conexion", R"({"cadena":"c","tabla":"T; DROP","clave":"K","condicion":"a=1","quitar":true})",
         R"({"cadena":"c","tabla":"T; DROP","clave":"K","condicion":"a=1","quitar":true})"},
        {"Conexion", R"({"cadena":"c","tabla":"T","clave":"K","condicion":null})",
         "error: invalid type: null, expected a string"},
        {"Conexion", R"({"cadena":"c","tabla":"T","clave":"K","quitar":null})",
         "error: invalid type: null, expected a boolean"},
        {"Conexion", R"({"clave":"K"})", "error: missing field `cadena`"},
        {"Conexion", R"({"cadena":"c","clave":"K"})", "error: missing field `tabla`"},
        {"Conexion", R"(["c","T","K"])", R"({"cadena":"c","tabla":"T","clave":"K","condicion":"","quitar":false})"},
        {"Conexion", R"(["c","T","K","x"])", R"({"cadena":"c","tabla":"T","clave":"K","condicion":"x","quitar":false})"},
        {"Conexion", R"(["c","T"])", "error: invalid length 2, expected struct Conexion with 5 elements"},
        {"Conexion", R"(["c","T","K","",false,0])", "error: invalid length 6, expected fewer elements in array"},
        {"Conexion", "\"Server=x\"", "error: invalid type: string \"Server=x\", expected struct Conexion"},
    });
}

// FicheroBajada keys are c and r (strings), t (u64) and m (i64), written back in that order, and
// the unknown "n" is dropped. t may reach the u64 maximum 18446744073709551615 and m may be
// negative, while 9223372036854775808 is one past the i64 maximum.
TEST(RegistrosArgumento, FicherosDeBajada) {
    // In a list, object and array elements may be mixed. The first bad element stops the whole
    // read, here -3 in the second of three files.
    comprobar({
        {"FicheroBajada", R"({"m":0,"t":10,"r":"a/b.txt","c":"K1","n":"x"})", R"({"c":"K1","r":"a/b.txt","t":10,"m":0})"},
        {"FicheroBajada", R"(["K1","a/b.txt",10,0])", R"({"c":"K1","r":"a/b.txt","t":10,"m":0})"},
        {"FicheroBajada", R"(["K1","a",10])", "error: invalid length 3, expected struct FicheroBajada with 4 elements"},
        {"FicheroBajada", R"(["K1","a",10,0,0])", "error: invalid length 5, expected fewer elements in array"},
        {"FicheroBajada", R"({"c":"k","r":"r","t":18446744073709551615,"m":-5})",
         R"({"c":"k","r":"r","t":18446744073709551615,"m":-5})"},
        {"FicheroBajada", R"({"c":"k","r":"r","t":0,"m":9223372036854775808})",
         "error: invalid value: integer `9223372036854775808`, expected i64"},
        {"FicheroBajada", R"({"c":"k","r":"r","t":-1,"m":0})", "error: invalid value: integer `-1`, expected u64"},
        {"FicheroBajada", R"({"c":"k","r":"r","t":1.0,"m":0})",
         "error: invalid type: floating point `1.0`, expected u64"},
        {"FicheroBajada", R"({"c":"k","r":"r","t":1})", "error: missing field `m`"},
        {"FicheroBajada", R"({"c":null,"r":"r","t":1,"m":0})", "error: invalid type: null, expected a string"},
        {"FicheroBajada", "7", "error: invalid type: integer `7`, expected struct FicheroBajada"},
        {"[FicheroBajada]", "[]", "[]"},
        {"[FicheroBajada]", "null", "error: invalid type: null, expected a sequence"},
        {"[FicheroBajada]", R"([["a","x",1,2],{"c":"b","r":"y","t":3,"m":4}])",
         R"([{"c":"a","r":"x","t":1,"m":2},{"c":"b","r":"y","t":3,"m":4}])"},
        {"[FicheroBajada]", R"([["a","x",1,2],["b","y",-3,4],["c","z",5,6]])",
         "error: invalid value: integer `-3`, expected u64"},
    });
}

// The payload's own repeated key: the argument is read from the later value.
TEST(RegistrosArgumento, ClaveRepetidaEnLaCarga) {
    // ModoJson::argumentos is the parsing mode for action payloads; the payload holds "config"
    // twice, with dpi 100 and then 200.
    auto carga = analizar_json(R"({"config":{"dpi":100},"zonas":[],"config":{"dpi":200}})", ModoJson::argumentos);
    ASSERT_TRUE(carga);
    // buscar_miembro returns a pointer to the member found under the key; the test requires it to
    // be non-null.
    const MiembroJson* config = buscar_miembro(*carga, "config");
    ASSERT_NE(config, nullptr);
    // The result holds an optional. The first check is that the read succeeded, the second that
    // the value was not null.
    auto r = leer_como<std::optional<ConfigOcr>>(config->valor);
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ((*r)->dpi, 200u);
}

}  // namespace
}  // namespace quendra
