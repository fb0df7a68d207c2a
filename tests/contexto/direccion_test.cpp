// Page addresses in canonical form, as admission compares them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contexto/direccion.h"

namespace quendra {
namespace {

// Each case lists the expected canonical parts: scheme and host lower-cased, leading zeros and the
// scheme's default port dropped from the port, an empty path made "/", dot segments (also when
// escaped as %2e) removed, backslashes read as slashes, and IPv4 shorthand such as 127.1 or 0x7f
// expanded.
TEST(Direccion, FormaCanonica) {
    struct Caso {
        std::string texto;
        std::string esquema, host, puerto, ruta, consulta, fragmento;
    };
    const std::vector<Caso> casos = {
        {"http://localhost:3000", "http", "localhost", "3000", "/", "", ""},
        {"HTTP://LocalHost:03000/a/b?x=1#f", "http", "localhost", "3000", "/a/b", "x=1", "f"},
        {"https://a.b.quendra.example:443/", "https", "a.b.quendra.example", "", "/", "", ""},
        {"http://localhost:80/x", "http", "localhost", "", "/x", "", ""},
        {"https://h/a/./b/../c", "https", "h", "", "/a/c", "", ""},
        {"https://h/a/%2e%2E/c", "https", "h", "", "/c", "", ""},
        {"http:\\\\h\\a\\b", "http", "h", "", "/a/b", "", ""},
        {"http://127.1:3000/", "http", "127.0.0.1", "3000", "/", "", ""},
        {"http://0x7f.0.0.1/", "http", "127.0.0.1", "", "/", "", ""},
        {"http://[::1]:3000/", "http", "[::1]", "3000", "/", "", ""},
        // IPv6 in its shortest form: the first longest run of zero pieces as "::", an IPv4 tail in hex.
        {"http://[0:0::1]/", "http", "[::1]", "", "/", "", ""},
        {"http://[FE80:0000:0:0:0:0:0:0001]/", "http", "[fe80::1]", "", "/", "", ""},
        {"http://[1:0:0:2:0:0:0:3]/", "http", "[1:0:0:2::3]", "", "/", "", ""},
        {"http://[1:0:0:2:0:0:3:4]/", "http", "[1::2:0:0:3:4]", "", "/", "", ""},
        {"http://[1:2:3:4:5:6:7:0]/", "http", "[1:2:3:4:5:6:7:0]", "", "/", "", ""},
        {"http://[::ffff:192.168.0.1]/", "http", "[::ffff:c0a8:1]", "", "/", "", ""},
        {"http://[::]/", "http", "[::]", "", "/", "", ""},
        {"https://h/a b?c d#e f", "https", "h", "", "/a%20b", "c%20d", "e%20f"},
        {"quendra-app://local/confirmar.html?evento=x", "quendra-app", "local", "", "/confirmar.html", "evento=x", ""},
        {"  https://h/\t ", "https", "h", "", "/", "", ""},
        {"about:blank", "about", "", "", "blank", "", ""},
        // Hosts outside ASCII take their ASCII form (IDNA, non-transitional); so do escapes of them.
        {"https://españa.example/core", "https", "xn--espaa-rta.example", "", "/core", "", ""},
        {"https://ESPAÑA.Example:8443/", "https", "xn--espaa-rta.example", "8443", "/", "", ""},
        {"https://faß.de/", "https", "xn--fa-hia.de", "", "/", "", ""},
        {"https://a\xEF\xBC\x8E\xC3\xBC/", "https", "a.xn--tda", "", "/", "", ""},  // fullwidth full stop
        {"https://%C3%BC.example/", "https", "xn--tda.example", "", "/", "", ""},
        {"https://XN--ESPAA-RTA.example/", "https", "xn--espaa-rta.example", "", "/", "", ""},
    };
    for (const auto& c : casos) {
        auto d = analizar_direccion(c.texto);
        ASSERT_TRUE(d) << c.texto << ": " << d.error();
        EXPECT_EQ(d->esquema, c.esquema) << c.texto;
        EXPECT_EQ(d->host, c.host) << c.texto;
        EXPECT_EQ(d->puerto, c.puerto) << c.texto;
        EXPECT_EQ(d->ruta, c.ruta) << c.texto;
        EXPECT_EQ(d->consulta, c.consulta) << c.texto;
        EXPECT_EQ(d->fragmento, c.fragmento) << c.texto;
    }
    // User and password are split out of the authority and the host keeps no trace of them; 8443
    // is not the https default, so the port stays.
    auto u = analizar_direccion("https://usuario:clave@h:8443/");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->usuario, "usuario");
    EXPECT_EQ(u->clave, "clave");
    EXPECT_EQ(u->host, "h");
    EXPECT_EQ(u->puerto, "8443");
}

TEST(Direccion, SeRechazaLoQueNoSePuedeCanonicalizar) {
    // Rejected: no scheme, a scheme starting with a digit, an empty host, a port over 65535 or not
    // numeric, a space in the host, an octet of 256, and IPv6 that is unclosed or malformed (extra
    // pieces, two ::, a short or zero-padded IPv4 tail, non-hex digits).
    for (const char* texto : {"", "/relativa", "://h/", "http://", "http://h:99999/", "http://h:3a/",
                              "http://ex ample.org/", "http://1.2.3.256/", "http://[::1/", "1http://h/",
                              "http://[1:::2]/", "http://[1:2:3:4:5:6:7:8:9]/", "http://[::1.2.3]/",
                              "http://[g::1]/", "http://[1:2]/", "http://[::01.2.3.4]/", "http://[1::2::3]/",
                              // What IDNA refuses: broken Punycode, a joiner out of context, bytes that
                              // are not UTF-8, a host that maps to nothing, a forbidden character it
                              // lets through.
                              "https://xn--zz.example/", "https://a\xE2\x80\x8D" "b.example/", "https://%FF.example/",
                              "https://\xC2\xAD/", "https://bücher%2F.example/", "https://bücher|.example/"}) {
        EXPECT_FALSE(analizar_direccion(texto)) << texto;
    }
}

}  // namespace
}  // namespace quendra
