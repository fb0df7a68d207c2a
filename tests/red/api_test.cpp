/*
 * Checks the URL-building and status-text helpers of the API layer in isolation. It then sends
 * awkward document keys through the fake server, to see that each one arrives as a single path
 * segment with no query string.
 */
#include <gtest/gtest.h>

#include "red/api.h"
#include "red/estado_http.h"
#include "red/comun.h"

namespace quendra::pruebas {
namespace {

using namespace quendra::red;

// The table expects reserved and non-ASCII bytes as %XX, e.g. "año" as a%C3%B1o. A key made only
// of one or two dots is fully escaped, so it cannot read as . or ..; "..." stays as it is. "%"
// becomes %25, so a key that already looks escaped ("%2F" to %252F) is not decoded twice by the
// server.
TEST(CodificarSegmento, Tabla) {
    struct Caso {
        std::string clave;
        std::string esperado;
    };
    const Caso casos[] = {
        {"20240101123456", "20240101123456"},
        {"a-b.c_d~e", "a-b.c_d~e"},
        {"a/b", "a%2Fb"},
        {"a?b=c", "a%3Fb%3Dc"},
        {"doc#1", "doc%231"},
        {"100%", "100%25"},
        {"%2F", "%252F"},
        {".", "%2E"},
        {"..", "%2E%2E"},
        {"...", "..."},
        {"../x", "..%2Fx"},
        {"dos palabras", "dos%20palabras"},
        {"a+b", "a%2Bb"},
        {"año", "a%C3%B1o"},
        {"\xE2\x82\xAC", "%E2%82%AC"},
        {std::string("a\0b", 3), "a%00b"},
        {"l\r\nX: y", "l%0D%0AX%3A%20y"},
        {"", ""},
    };
    for (const auto& c : casos) EXPECT_EQ(codificar_segmento(c.clave), c.esperado) << c.clave;
}

// Any number of trailing slashes on the base is dropped before /api/documentos/ and the escaped
// key are added. url_servidor likewise joins a base ending in "//" to an absolute path without
// doubling the slash.
TEST(UrlDocumento, QuitaTodasLasBarrasFinalesDeLaBase) {
    EXPECT_EQ(url_documento("https://s.example/core///", "12"), "https://s.example/core/api/documentos/12");
    EXPECT_EQ(url_documento("https://s.example", "a b"), "https://s.example/api/documentos/a%20b");
    EXPECT_EQ(url_servidor("https://s.example//", "/api/parametros/temp-dias"),
              "https://s.example/api/parametros/temp-dias");
}

// Known codes get their standard reason phrase; others, here 299 and 599, get the fixed
// unknown-status text.
TEST(TextoEstado, FraseEstandarODesconocida) {
    const std::pair<int, std::string> casos[] = {
        {200, "200 OK"},
        {404, "404 Not Found"},
        {409, "409 Conflict"},
        {416, "416 Range Not Satisfiable"},
        {500, "500 Internal Server Error"},
        {503, "503 Service Unavailable"},
        {299, "299 <unknown status code>"},
        {599, "599 <unknown status code>"},
    };
    for (const auto& [codigo, texto] : casos) EXPECT_EQ(texto_estado(codigo), texto);
}

// The server must see each awkward key as exactly one segment, unchanged.
TEST_F(ConServidor, LaClaveLlegaComoUnSoloSegmento) {
    const std::string claves[] = {"a/b",  "x?version=3", "doc#frag", "50%off", "..",   ".",
                                  "../../etc/passwd", "dos  blancos ", "año€", "a;b,c", "a\\b", "+"};
    for (const auto& clave : claves) {
        // Forgotten per key, so the single recorded request is this key's own.
        servidor.olvidar_peticiones();
        auto p = peticion_api("GET", url_documento(servidor.base() + "/", clave), "tok-ana");
        const auto r = enviar(p);
        ASSERT_TRUE(r.has_value()) << clave << ": " << r.error().texto;
        const auto vistas = servidor.peticiones();
        ASSERT_EQ(vistas.size(), 1u) << clave;
        const auto& v = vistas.front();
        // Exactly three segments shows that neither "/" nor ".." split or collapsed the path in
        // transit. An empty query then shows that "?" and "#" did not start a query or fragment.
        ASSERT_EQ(v.segmentos.size(), 3u) << clave << " llegó como " << v.ruta;
        EXPECT_EQ(v.segmentos[0], "api");
        EXPECT_EQ(v.segmentos[1], "documentos");
        EXPECT_EQ(v.segmentos[2], clave) << v.ruta;
        EXPECT_EQ(v.consulta, "") << clave;
    }
}

}  // namespace
}  // namespace quendra::pruebas
