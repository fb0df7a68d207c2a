// URL patterns of the remote origins and glob patterns of the window labels.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contexto/patron_url.h"
#include "contexto/patron_ventana.h"

namespace quendra {
namespace {

// Compiles the pattern and parses the address, recording a non-fatal failure for either that does
// not read and then returning false, so a bad case fails even where a mismatch was expected.
bool casa(const std::string& patron, const std::string& direccion) {
    auto p = compilar_patron_url(patron);
    if (!p) ADD_FAILURE() << p.error();
    auto d = analizar_direccion(direccion);
    if (!d) ADD_FAILURE() << direccion << ": " << d.error();
    return p && d && coincide(*p, *d);
}

TEST(PatronUrl, Coincidencias) {
    struct Caso {
        std::string patron, direccion;
        bool coincide;
    };
    const std::vector<Caso> casos = {
        {"http://localhost:3000/*", "http://localhost:3000/", true},
        {"http://localhost:3000/*", "http://localhost:3000/a/b?c=d#e", true},
        {"http://localhost:3000/*", "http://u:p@localhost:3000/", true},
        {"http://localhost:3000/*", "http://localhost/", false},
        {"http://localhost:3000/*", "https://localhost:3000/", false},
        {"http://localhost:3000/*", "http://127.0.0.1:3000/", false},
        {"https://*.quendra.example/*", "https://a.quendra.example/", true},
        {"https://*.quendra.example/*", "https://a.b.c.quendra.example:8443/x?y#z", true},
        {"https://*.quendra.example/*", "https://quendra.example/", false},
        {"https://*.quendra.example/*", "https://xquendra.example/", false},
        {"https://*.quendra.example/*", "http://a.quendra.example/", false},
        {"https://*.quendra.example/*", "https://a.quendra.example.evil.org/", false},
        // An address's host outside ASCII is compared in its ASCII form (patterns stay ASCII only).
        {"https://*.quendra.example/*", "https://bücher.quendra.example/", true},
        {"https://xn--bcher-kva.example/*", "https://BÜCHER.example/", true},
        // Path, query and fragment: absent, empty or "/" stand for anything.
        {"https://h", "https://h/a?b#c", true},
        {"https://h/", "https://h/a?b#c", true},
        {"https://h/docs/*", "https://h/docs/", true},
        {"https://h/docs/*", "https://h/otra", false},
        {"https://h/x?modo=1", "https://h/x?modo=1", true},
        {"https://h/x?modo=1", "https://h/x?modo=2", false},
        // Ports: none written is any port; the default port written is the address without port.
        {"https://h/*", "https://h:1234/", true},
        {"https://h:443/*", "https://h/", true},
        {"https://h:443/*", "https://h:8443/", false},
        {"http://localhost:03000/*", "http://localhost:3000/", true},
        // Named segments stop at the component's separator.
        {"https://:sub.quendra.example/*", "https://a.quendra.example/", true},
        {"https://:sub.quendra.example/*", "https://a.b.quendra.example/", false},
        {"https://h/:id/ver", "https://h/7/ver", true},
        {"https://h/:id/ver", "https://h/7/8/ver", false},
        // Letter case: scheme and host canonical, the path as written.
        {"HTTPS://*.Quendra.Example/*", "https://a.quendra.example/", true},
        {"https://h/Docs", "https://h/docs", false},
        {"https://h/a\\*b", "https://h/a*b", true},
        {"https://h/a\\*b", "https://h/axb", false},
    };
    // A named segment such as :id or :sub matches one path segment or one host label, and a
    // backslash before * makes the asterisk literal.
    for (const auto& c : casos) EXPECT_EQ(casa(c.patron, c.direccion), c.coincide) << c.patron << " ~ " << c.direccion;
}

TEST(PatronUrl, SintaxisNoAdmitida) {
    // Unsupported: no scheme or host, regex groups, brace alternation, the modifiers ? and + after
    // a named segment or wildcard, a non-numeric port, a host outside ASCII (it must be written in
    // its xn-- form), and a trailing backslash with nothing to escape.
    for (const char* texto : {"localhost:3000/*", "/docs/*", "https:///*", "https://(a|b).x/*", "https://{a,b}.x/*",
                              "https://h/:id?", "https://h/*?", "https://h/:id+", "https://h/*+", "https://h:3a/",
                              "https://bücher.example/*", "https://h/a\\"}) {
        EXPECT_FALSE(compilar_patron_url(texto)) << texto;
    }
}

TEST(PatronVentana, Coincidencias) {
    struct Caso {
        std::string patron, etiqueta;
        bool coincide;
    };
    // Labels must match whole and with case; ? takes one character, and ñ, two bytes in UTF-8,
    // still matches it; [!...] negates a class, a ] first in a class is literal, and * may match
    // nothing, so confirmar- and the empty label match.
    const std::vector<Caso> casos = {
        {"confirmar-*", "confirmar-7", true},      {"confirmar-*", "confirmar-", true},
        {"confirmar-*", "confirmar", false},       {"confirmar-*", "Confirmar-1", false},
        {"confirmar-*", "xconfirmar-1", false},    {"main", "main", true},
        {"main", "MAIN", false},                   {"main", "main ", false},
        {"main", "mai", false},                    {"?ain", "main", true},
        {"?ain", "ñain", true},                    {"?ain", "ain", false},
        {"v[0-9]", "v5", true},                    {"v[0-9]", "vx", false},
        {"v[!0-9]", "vx", true},                   {"v[!0-9]", "v5", false},
        {"[]]", "]", true},                        {"a*b*c", "a-b-x-c", true},
        {"a*b*c", "a-c", false},                   {"*", "", true},
        {"", "", true},                            {"", "main", false},
    };
    for (const auto& c : casos) {
        auto p = compilar_patron_ventana(c.patron);
        ASSERT_TRUE(p) << c.patron;
        EXPECT_EQ(coincide(*p, c.etiqueta), c.coincide) << c.patron << " ~ " << c.etiqueta;
    }
    // An unclosed class, a reversed range and a lone bracket do not compile.
    for (const char* malo : {"v[0-9", "[z-a]", "["}) EXPECT_FALSE(compilar_patron_ventana(malo)) << malo;
}

}  // namespace
}  // namespace quendra
