// Bodies into temporary files: the cap is never crossed on the disk, and whatever ends a download
// early leaves no file behind (and never touches what was at the name before).

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "red/api.h"
#include "red/comun.h"
#include "red/temporal.h"

namespace quendra::pruebas {
namespace {

using namespace quendra::red;
namespace fs = std::filesystem;

// Document "30" holds the ten bytes "0123456789". destino lies in the test's temporary directory,
// and one Cliente serves every download in a test.
class Temporal : public ConServidor {
protected:
    Temporal() { servidor.anadir_documento("30", "0123456789"); }

    Peticion documento() { return peticion_api("GET", url_documento(servidor.base(), "30"), "tok-ana"); }

    fs::path destino = entorno.temporal() / "copia.bin";
    Cliente cliente;
};

TEST_F(Temporal, ElTopeLaLongitudYLosFallosNoDejanNada) {
    // 256 << 10 is 262144 bytes, 256 KiB.
    constexpr std::uint64_t kTope = 256 << 10;
    struct Caso {
        const char* nombre;
        std::optional<Ajuste> ajuste;  // none: the document as it is
        // None means the download must succeed and write exactly bytes.
        std::optional<FalloTemporal> fallo;
        std::uint64_t bytes;  // written, when it succeeds
    };
    const Caso casos[] = {
        {"el documento", std::nullopt, std::nullopt, 10},
        {"justo el tope", Ajuste{.cuerpo_generado = kTope}, std::nullopt, kTope},
        {"anuncia mas que el tope", Ajuste{.cuerpo_generado = kTope + 1}, FalloTemporal::Demasiado, 0},
        {"sin longitud y sin fin", Ajuste{.cuerpo_generado = 4 * kTope, .sin_longitud = true}, FalloTemporal::Demasiado, 0},
        {"cortado tras la cabecera",
         Ajuste{.cuerpo = std::string(1000, 'a'), .corte = Corte::TrasCabecera, .bytes_antes = 100}, FalloTemporal::Cuerpo, 0},
        {"sin respuesta", Ajuste{.corte = Corte::AntesDeResponder}, FalloTemporal::Envio, 0},
        {"404", Ajuste{.estado = 404, .cuerpo = "<html>no</html>"}, FalloTemporal::Estado, 0},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        // Clears the previous case's adjustment so a case without one gets the plain document.
        servidor.quitar_ajustes();
        std::atomic<std::uint64_t> pico{0};
        if (c.ajuste) {
            Ajuste a = *c.ajuste;
            // What the file holds each time the server has sent another piece.
            a.tras_trozo = [&](std::uint64_t) {
                struct stat st {};
                if (::stat(destino.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) > pico) pico = st.st_size;
            };
            servidor.ajustar("GET", "/api/documentos/30", a);
        }
        std::uint64_t avisados = 0;
        // al_escribir reports a running count; only the last value is kept, and it must equal the
        // bytes written.
        const auto r = bajar_a_temporal(cliente, documento(), destino,
                                        {.tope = kTope, .al_escribir = [&](std::uint64_t n) { avisados = n; }});
        // Checked for failing cases too: a body of 4 × 262144 bytes with no length must be cut
        // before the file holds more than 262144.
        EXPECT_LE(pico.load(), kTope);
        if (!c.fallo) {
            ASSERT_TRUE(r.has_value()) << r.error().texto;
            EXPECT_EQ(*r, c.bytes);
            EXPECT_EQ(avisados, c.bytes);
            EXPECT_EQ(fs::file_size(destino), c.bytes);
            // Private unless asked otherwise.
            EXPECT_EQ(fs::status(destino).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
            fs::remove(destino);
            continue;
        }
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().tipo, *c.fallo) << r.error().texto;
        if (*c.fallo == FalloTemporal::Estado) {
            // An Estado failure carries the HTTP status, here the 404 the adjustment set.
            EXPECT_EQ(r.error().estado, 404);
        }
        // symlink_status does not follow links, so any entry left at destino fails this, a
        // dangling link included.
        EXPECT_FALSE(fs::exists(fs::symlink_status(destino)));
    }
}

// A length the answer states but that cannot be read is no length checked: nothing is written,
// however curl itself took it.
TEST_F(Temporal, UnaLongitudQueNoSeLeeNoDejaNada) {
    // "1x0" is not a number and the second value does not fit in 64 bits. Either way the download
    // must end as Envio with no file written.
    for (const char* longitud : {"1x0", "99999999999999999999999"}) {
        SCOPED_TRACE(longitud);
        // The raw server sends these exact bytes, so the Content-Length header can be malformed
        // while 100 bytes still follow it.
        ServidorCrudo crudo(std::string("HTTP/1.1 200 OK\r\nContent-Length: ") + longitud +
                            "\r\nConnection: close\r\n\r\n" + std::string(100, 'a'));
        Peticion p;
        p.url = crudo.url("/api/documentos/30");
        const auto r = bajar_a_temporal(cliente, std::move(p), destino, {.tope = 1 << 20});
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().tipo, FalloTemporal::Envio) << r.error().texto;
        EXPECT_FALSE(fs::exists(fs::symlink_status(destino)));
    }
}

// Whatever already stands at destino makes the download fail as Fichero and is left in place. That
// covers a regular file and a symbolic link to ajeno, and the link's target keeps its content.
TEST_F(Temporal, NuncaEscribeEnLoQueYaHabiaNiLoBorra) {
    const fs::path ajeno = entorno.temporal() / "ajeno.txt";
    escribir_fichero(ajeno, "de otro");
    struct Caso {
        const char* nombre;
        void (*plantar)(const fs::path& destino, const fs::path& ajeno);
    };
    const Caso casos[] = {
        {"un fichero", [](const fs::path& d, const fs::path&) { escribir_fichero(d, "de antes"); }},
        {"un enlace", [](const fs::path& d, const fs::path& a) { fs::create_symlink(a, d); }},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        // std::filesystem::remove deletes a link itself, not its target, so clearing the previous
        // case never touches ajeno.
        fs::remove(destino);
        c.plantar(destino, ajeno);
        const auto r = bajar_a_temporal(cliente, documento(), destino, {.tope = 1 << 20});
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().tipo, FalloTemporal::Fichero);
        EXPECT_TRUE(fs::exists(fs::symlink_status(destino)));
        EXPECT_EQ(leer_fichero(ajeno), "de otro");
    }
    // destino is now the link planted by the last case, so reading it follows through to ajeno.
    EXPECT_EQ(leer_fichero(destino), "de otro");  // through the link planted last, unchanged
}

TEST_F(Temporal, UnaCabeceraRechazadaNoCreaNada) {
    // revisar_cabeza sees the response head before any file is made. Returning a text rejects the
    // download as Rechazada with that text, here "no 200".
    const auto r = bajar_a_temporal(cliente, documento(), destino,
                                    {.tope = 1 << 20, .revisar_cabeza = [](const Respuesta& cabeza) -> std::optional<std::string> {
                                         return "no " + std::to_string(cabeza.estado);
                                     }});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().tipo, FalloTemporal::Rechazada);
    EXPECT_EQ(r.error().texto, "no 200");
    EXPECT_FALSE(fs::exists(destino));
}

}  // namespace
}  // namespace quendra::pruebas
