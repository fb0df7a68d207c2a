// The update pieces without a network: version precedence, the addresses on the configured server,
// the manifest, the minisign check against packages signed by minisign itself, and unpacking.

#include <gtest/gtest.h>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <cstddef>
#include <fstream>
#include <limits>
#include <set>

#include "acciones/actualizar/firma.h"
#include "acciones/actualizar/flujo.h"
#include "acciones/actualizar/manifiesto.h"
#include "acciones/actualizar/paquete.h"
#include "acciones/actualizar/version.h"
#include "plataforma/versiones.h"
#include "util/base64.h"
#include "app/ventanas/consulta_actualizar.h"
#include "comun.h"
#include "plataforma/procesos.h"
#include "plataforma/restos.h"
#include "plataforma/uso.h"
#include "soporte/apagon.h"
#include "soporte/corte.h"
#include "soporte/entorno.h"

namespace quendra {
namespace {

using namespace pruebas;
namespace fs = std::filesystem;

TEST(VersionActualizacion, PrecedenciaDeVersionesSemanticas) {
    struct Caso {
        const char* ofrecida;
        const char* actual;
        bool nueva;
    };
    const Caso casos[] = {
        {"0.2.53", "0.2.52", true},       {"0.2.52", "0.2.52", false},     {"0.2.51", "0.2.52", false},
        {"0.10.0", "0.9.99", true},       {"1.0.0", "0.99.99", true},      {"0.2.53-beta.1", "0.2.52", true},
        {"0.2.52-rc.1", "0.2.52", false}, {"0.2.52", "0.2.52-rc.1", true}, {"0.2.52-rc.2", "0.2.52-rc.10", false},
        {"0.2.52-rc.a", "0.2.52-rc.10", true}, {"0.2.52-rc.1.1", "0.2.52-rc.1", true},
        {"0.2.52+2", "0.2.52+1", false},  {"0.2.53+1", "0.2.52", true},
        {"1000000000000000000.0.0", "999999999999999999.0.0", true},
    };
    for (const auto& c : casos) {
        const auto r = es_mas_nueva(c.ofrecida, c.actual);
        ASSERT_TRUE(r.has_value()) << c.ofrecida;
        EXPECT_EQ(*r, c.nueva) << c.ofrecida << " frente a " << c.actual;
    }
    for (const char* mala : {"0.2", "v0.2.53", "0.2.053", "", "0.2.53-", "0.2.53-rc..1"}) {
        EXPECT_FALSE(es_mas_nueva(mala, "0.2.52").has_value()) << mala;
    }
}

TEST(DireccionesActualizacion, ManifiestoEnElOrigenDelServidor) {
    const std::pair<const char*, const char*> casos[] = {
        {"https://docs.empresa.es/core/", "https://docs.empresa.es/descargas/latest.json"},
        {"https://Docs.Empresa.es:443/core/x?a=1#f", "https://docs.empresa.es/descargas/latest.json"},
        {"https://ana:secreto@docs.empresa.es:8443/a/b", "https://ana:secreto@docs.empresa.es:8443/descargas/latest.json"},
        {"http://docs.empresa.es/core", "http://docs.empresa.es/descargas/latest.json"},
    };
    for (const auto& [servidor, esperado] : casos) EXPECT_EQ(direccion_manifiesto(servidor), esperado) << servidor;
    EXPECT_FALSE(direccion_manifiesto("no es una direccion").has_value());
    EXPECT_FALSE(direccion_manifiesto("mailto:ana@empresa.es").has_value());
}

TEST(DireccionesActualizacion, PaqueteDesdeDescargasDelServidorConfigurado) {
    const std::string servidor = "https://docs.empresa.es:8443/core/?q=1";
    const std::pair<const char*, const char*> casos[] = {
        {"https://otro.example/lanzamientos/v2/paquete.exe", "https://docs.empresa.es:8443/descargas/paquete.exe"},
        {"https://otro.example/lanzamientos/v2/", "https://docs.empresa.es:8443/descargas/"},
        {"https://otro.example/a/quendra%20link%2F1.zip?x=1", "https://docs.empresa.es:8443/descargas/quendra%20link%2F1.zip"},
        {"https://otro.example/a/..%2e", "https://docs.empresa.es:8443/descargas/..%2e"},
        {"https://otro.example", "https://docs.empresa.es:8443/descargas/"},
        // Without path segments the manifest's own address is used, and only over https.
        {"mailto:paquete@otro.example", "mailto:paquete@otro.example"},
        {"no es una direccion", "no es una direccion"},
    };
    for (const auto& [descarga, esperado] : casos) EXPECT_EQ(direccion_paquete(servidor, descarga), esperado) << descarga;
}

TEST(DireccionesActualizacion, VersionesCodificadasEnLaPagina) {
    EXPECT_EQ(pagina_actualizar("0.2.53+1", "0.2.52"), "actualizar.html?nueva=0.2.53%2B1&actual=0.2.52");
    EXPECT_EQ(pagina_actualizar("1.0.0-rc&x=1", ""), "actualizar.html?nueva=1.0.0-rc%26x%3D1&actual=");
}

// The common form servers publish: per platform, or one package at the top level when there is
// no platform list at all; a list without this platform offers nothing here.
TEST(ManifiestoActualizacion, FormaComun) {
    const std::string linux_ = R"({"url":"https://h/d/p-0.2.53-l.zip","signature":"Rg=="})";
    struct Caso {
        const char* nombre;
        std::string texto;
        std::optional<std::pair<std::string, std::string>> ofrece;  // url, signature
    };
    const std::vector<Caso> casos = {
        {"por plataforma",
         R"({"version":"0.2.53","notes":"Correcciones","pub_date":"2026-12-01T00:00:00Z","platforms":{)"
         R"("windows-x86_64":{"url":"https://h/d/p.msi","signature":"V2lu"},"linux-x86_64":)" + linux_ + "}}",
         std::pair{"https://h/d/p-0.2.53-l.zip", "Rg=="}},
        {"con v delante", R"({"version":"v0.2.53","platforms":{"linux-x86_64":)" + linux_ + "}}",
         std::pair{"https://h/d/p-0.2.53-l.zip", "Rg=="}},
        {"un solo paquete", R"({"version":"0.2.53","url":"https://h/d/u-0.2.53-x.zip","signature":"VQ=="})",
         std::pair{"https://h/d/u-0.2.53-x.zip", "VQ=="}},
        {"sin esta plataforma",
         R"({"version":"0.2.53","url":"https://h/u.zip","signature":"VQ==","platforms":{"windows-x86_64":{}}})",
         std::nullopt},
        {"no mas nueva", R"({"version":"0.2.52","platforms":{"linux-x86_64":)" + linux_ + "}}", std::nullopt},
        {"anterior sin paquete", R"({"version":"v0.2.51"})", std::nullopt},
    };
    for (const auto& c : casos) {
        const auto r = leer_manifiesto(c.texto, "0.2.52", "linux-x86_64");
        ASSERT_TRUE(r.has_value()) << c.nombre << ": " << r.error();
        ASSERT_EQ(r->has_value(), c.ofrece.has_value()) << c.nombre;
        if (!c.ofrece) continue;
        EXPECT_EQ((*r)->version, "0.2.53") << c.nombre;
        EXPECT_EQ((*r)->actual, "0.2.52") << c.nombre;
        EXPECT_EQ((*r)->url_paquete, c.ofrece->first) << c.nombre;
        EXPECT_EQ((*r)->firma, c.ofrece->second) << c.nombre;
    }
    const auto completo = leer_manifiesto(casos[0].texto, "0.2.52", "linux-x86_64");
    EXPECT_EQ((**completo).notas, "Correcciones");
    EXPECT_EQ((**completo).fecha, "2026-12-01T00:00:00Z");
    EXPECT_EQ((**leer_manifiesto(casos[2].texto, "0.2.52", "linux-x86_64")).notas, std::nullopt);

    for (const char* malo : {
             "", "[]", R"({"version":3})", R"({"version":"siguiente"})", R"({"version":"vv0.2.53"})",
             R"({"version":"0.2.53"})",
             R"({"version":"0.2.53","url":"https://h/u.zip"})",
             R"({"version":"0.2.53","platforms":[]})",
             R"({"version":"0.2.53","platforms":{"linux-x86_64":"https://h/u.zip"}})",
             R"({"version":"0.2.53","platforms":{"linux-x86_64":{"url":"https://h/p.zip"}}})",
             R"({"version":"0.2.53","platforms":{"linux-x86_64":{"url":"https://h/p.zip","signature":7}}})",
             R"({"version":"0.2.53","notes":["x"],"url":"https://h/u.zip","signature":"VQ=="})",
             // Keys of no published form.
             R"({"version":"0.2.53","plataformas":{"linux-x86_64":{"url":"https://h/p.zip","firma":"Rg=="}}})",
         }) {
        EXPECT_FALSE(leer_manifiesto(malo, "0.2.52", "linux-x86_64").has_value()) << malo;
    }
}

TEST(ManifiestoActualizacion, NombreDelPaqueteEnSuDireccion) {
    const std::pair<const char*, const char*> casos[] = {
        {"https://h/a/quendra-link-0.2.53-linux-x86_64.zip?x=1#f", "quendra-link-0.2.53-linux-x86_64.zip"},
        {"https://h/a/quendra%20link_0.2.53_amd64.zip", "quendra link_0.2.53_amd64.zip"},
        {"https://h/a/", ""},
        {"https://h", ""},
        {"https://h/a/x%2Fy-0.2.53-z.zip", ""},
        {"https://h/a/x%5Cy-0.2.53-z.zip", ""},
        {"https://h/a/x%00y-0.2.53-z.zip", ""},
        {"mailto:quendra-link-0.2.53-x.zip", ""},
    };
    for (const auto& [url, nombre] : casos) EXPECT_EQ(nombre_paquete(url), nombre) << url;
}

TEST(FirmaActualizacion, Base64Estricto) {
    EXPECT_EQ(decodificar_base64("UXVlbmRyYQ=="), "Quendra");
    EXPECT_EQ(decodificar_base64(""), "");
    for (const char* malo : {"UXVlbmRyYQ=", "UXVl bmRy", "UXVl\nbmRy", "UX=lbmRy", "UXVlbmRy*A=="}) {
        EXPECT_FALSE(decodificar_base64(malo).has_value()) << malo;
    }
}

class FirmaPaquete : public ConEntornoAislado {
protected:
    FirmaPaquete() {
        fs::create_directories(entorno.raiz() / "f");
        escribir_fichero(paquete, std::string(100000, 'q') + "fin");
    }
    fs::path paquete = entorno.raiz() / "f" / "paquete.zip";
    ClavesMinisign claves = crear_claves(entorno.raiz() / "claves", "buena");
};

// Both forms verify, and give minisign's own trusted comment, which names the signed file.
TEST_F(FirmaPaquete, AmbasFormasVerifican) {
    for (const bool legado : {false, true}) {
        const auto firma = firmar(claves, paquete, legado);
        EXPECT_NE(decodificar_base64(firma)->find(legado ? "\nRW" : "\nRU"), std::string::npos) << "forma";
        const auto r = verificar_firma(paquete, firma, claves.publica);
        ASSERT_TRUE(r.has_value()) << (legado ? "Ed: " : "ED: ") << r.error();
        EXPECT_TRUE(r->starts_with("timestamp:")) << *r;
        EXPECT_NE(r->find("\tfile:paquete.zip"), std::string::npos) << *r;
    }
}

// What ties a package to the version offered for it: the file minisign signed, named by its
// trusted comment, must be the offered package, and its name must carry the offered version with
// nothing touching it before and nothing but one of the two published tails after it: a signed
// pre-release or build is not its release.
TEST_F(FirmaPaquete, ElNombreFirmadoAtaLaVersion) {
    const std::string zip = "-" + std::string(plataforma_actualizacion()) + ".zip";
    const std::string tar = "-" + std::string(plataforma_actualizacion()) + ".tar.gz";
    constexpr const char* kSin = "no lleva la version ofrecida";
    constexpr const char* kCola = "no termina tras la version ofrecida";
    struct Caso {
        std::string nombre;
        const char* version;
        const char* error;  // none: admitted
    };
    const Caso casos[] = {
        {"quendra-link-0.2.53" + zip, "0.2.53", nullptr},
        {"quendra-link-0.2.53" + tar, "0.2.53", nullptr},
        {"quendra-link_0.2.53_amd64.zip", "0.2.53", nullptr},
        {"quendra-link_0.2.53_amd64.tar.gz", "0.2.53", nullptr},
        {"quendra-link-v0.2.53" + zip, "0.2.53", nullptr},
        {"0.2.53" + zip, "0.2.53", nullptr},
        {"v0.2.53" + zip, "0.2.53", nullptr},
        {"quendra-link-0.2.53-rc.1" + zip, "0.2.53-rc.1", nullptr},
        {"quendra-link-0.2.53+7_amd64.zip", "0.2.53+7", nullptr},
        // The version where it stands on its own, not where it begins a longer one.
        {"quendra-link-0.2.53-0.2.5_amd64.zip", "0.2.5", nullptr},
        // A pre-release, a build or a longer number signed by the maker and offered as the release.
        {"quendra-link-1.3.0-rc.1" + zip, "1.3.0", kCola},
        {"quendra-link-1.3.0+build.5" + zip, "1.3.0", kCola},
        {"quendra-link-1.3.0.1" + zip, "1.3.0", kCola},
        {"quendra-link-11.3.0" + zip, "1.3.0", kSin},
        // Another platform's package, another archive, anything between the version and its tail.
        {"quendra-link-0.2.53-windows-x86_64.zip", "0.2.53", kCola},
        {"quendra-link-0.2.53-linux.zip", "0.2.53", kCola},
        {"quendra-link-0.2.53" + zip + ".sig", "0.2.53", kCola},
        {"quendra-link-0.2.53_arm64.zip", "0.2.53", kCola},
        {"quendra-link-0.2.53-x" + zip, "0.2.53", kCola},
        {"quendra-link-0.2.53.zip", "0.2.53", kCola},
        {"quendra link 0.2.53 (linux).zip", "0.2.53", kCola},
        // The relabelled package: a signed 0.2.53 offered as 99.0.0.
        {"quendra-link-0.2.53" + zip, "99.0.0", kSin},
        // The version must stand on its own before it.
        {"quendra-link-10.2.53" + zip, "0.2.53", kSin},
        {"quendra-link-0.2.53" + zip, "0.2.5", kCola},
        {"quendra-linkv0.2.53" + zip, "0.2.53", kSin},
        {"quendra-link.0.2.53" + zip, "0.2.53", kSin},
        {"quendra-link-vv0.2.53" + zip, "0.2.53", kSin},
        {"quendra-link-0.2.53" + zip, "", kSin},
    };
    for (const char* marca : {"", "\thashed"}) {
        for (const auto& c : casos) {
            const std::string comentario = "timestamp:1797226169\tfile:" + c.nombre + marca;
            const auto r = comprobar_nombre_firmado(comentario, c.nombre, c.version);
            const std::string visto = r ? std::string("admitido") : r.error();
            if (c.error == nullptr) {
                EXPECT_TRUE(r.has_value()) << c.nombre << " " << c.version << ": " << visto;
            } else {
                EXPECT_NE(visto.find(c.error), std::string::npos) << c.nombre << " " << c.version << ": " << visto;
            }
        }
    }
    const std::string nombre = "quendra-link-0.2.53-linux-x86_64.zip";
    const std::pair<std::string, const char*> otros[] = {
        {"timestamp:1\tfile:quendra-link-0.2.52-linux-x86_64.zip", "no es el fichero firmado"},
        {"timestamp:1\tfile:quendra-link-0.2.53-linux-x86_64.zip.part", "no es el fichero firmado"},
        {"timestamp:1\tfile:", "no es el fichero firmado"},
        {"paquete de prueba", "no dice que fichero"},
        {"timestamp:1 file:quendra-link-0.2.53-linux-x86_64.zip", "no dice que fichero"},
        {"version 0.2.53", "no dice que fichero"},
    };
    for (const auto& [comentario, error] : otros) {
        const auto r = comprobar_nombre_firmado(comentario, nombre, "0.2.53");
        ASSERT_FALSE(r.has_value()) << comentario;
        EXPECT_NE(r.error().find(error), std::string::npos) << comentario << ": " << r.error();
    }
    EXPECT_TRUE(comprobar_nombre_firmado("file:" + nombre, nombre, "0.2.53").has_value());
    EXPECT_FALSE(comprobar_nombre_firmado("timestamp:1\tfile:", "", "0.2.53").has_value());
}

// Signed by minisign itself, in both forms and both comment variants: the package verifies under
// the name it was signed as, and not once renamed.
TEST_F(FirmaPaquete, RenombradoTrasFirmarNoVerifica) {
    const fs::path firmado = entorno.raiz() / "f" / "quendra-link-0.2.53-linux-x86_64.zip";
    fs::copy_file(paquete, firmado);
    const std::string comentario = "timestamp:1797226169\tfile:" + firmado.filename().string();
    for (const auto& [legado, variante] : {std::pair<bool, std::optional<std::string>>{false, std::nullopt},
                                           {true, std::nullopt},
                                           {false, comentario},
                                           {false, comentario + "\thashed"}}) {
        const auto firma = firmar(claves, firmado, legado, variante);
        const auto r = verificar_firma(firmado, firma, claves.publica);
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_TRUE(comprobar_nombre_firmado(*r, firmado.filename().string(), "0.2.53").has_value()) << *r;
        const auto renombrado = comprobar_nombre_firmado(*r, "quendra-link-0.2.54-linux-x86_64.zip", "0.2.54");
        ASSERT_FALSE(renombrado.has_value()) << *r;
        EXPECT_NE(renombrado.error().find("no es el fichero firmado"), std::string::npos) << renombrado.error();
    }
}

// Every way a package or its signature can be wrong is refused, each with its reason.
TEST_F(FirmaPaquete, RechazaLoQueNoVerifica) {
    const ClavesMinisign otra = crear_claves(entorno.raiz() / "claves", "otra");
    const std::string firma = *decodificar_base64(firmar(claves, paquete, false));
    const auto lineas = [](const std::string& f) {
        std::vector<std::string> l;
        std::size_t i = 0;
        while (i < f.size()) {
            auto n = f.find('\n', i);
            l.push_back(f.substr(i, n - i));
            i = n + 1;
        }
        return l;
    };
    const auto unir = [](const std::vector<std::string>& l) {
        std::string s;
        for (const auto& x : l) s += x + "\n";
        return s;
    };

    // Signed with another key, and the same signature with our key's id written over the other's.
    const std::string ajena = *decodificar_base64(firmar(otra, paquete, false));
    std::vector<std::string> forjada = lineas(ajena);
    std::string bruto = *decodificar_base64(forjada[1]);
    const std::string id_bueno = decodificar_base64(lineas(firma)[1])->substr(2, 8);
    bruto.replace(2, 8, id_bueno);
    forjada[1] = base64_de(bruto);

    std::vector<std::string> comentario = lineas(firma);
    comentario[2] = "trusted comment: version 9.9.9";

    struct Caso {
        const char* nombre;
        std::string firma;
        std::string clave;
        std::function<void()> estropear;
        const char* error;
    };
    const fs::path original = paquete.string() + ".orig";
    fs::copy_file(paquete, original);
    const std::vector<Caso> casos = {
        {"otra clave", base64_de(ajena), claves.publica, {}, "firmado con otra clave"},
        {"id forjado", base64_de(unir(forjada)), claves.publica, {}, "la firma del paquete no es valida"},
        {"byte cambiado", base64_de(firma), claves.publica,
         [&] {
             std::fstream f(paquete, std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(5000);
             f.put('Q');
         },
         "la firma del paquete no es valida"},
        {"comentario cambiado", base64_de(unir(comentario)), claves.publica, {}, "comentario de confianza"},
        {"firma que no es minisign", base64_de("hola\n"), claves.publica, {}, "no es una firma minisign"},
        {"clave que no es minisign", base64_de(firma), base64_de("untrusted comment: x\nAAAA\n"), {}, "clave"},
    };
    for (const auto& c : casos) {
        fs::copy_file(original, paquete, fs::copy_options::overwrite_existing);
        if (c.estropear) c.estropear();
        const auto r = verificar_firma(paquete, c.firma, c.clave);
        ASSERT_FALSE(r.has_value()) << c.nombre;
        EXPECT_NE(r.error().find(c.error), std::string::npos) << c.nombre << ": " << r.error();
    }
}

class PaqueteVersion : public ConEntornoAislado {
protected:
    fs::path versiones = entorno.raiz() / "versiones";
    fs::path zip = entorno.raiz() / "p.zip";
};

TEST_F(PaqueteVersion, DesempaquetaConPermisosYCambiaElEnlace) {
    crear_zip(zip, {{"quendra-link", "programa", 0100644},
                    {"quendra-dazo", "aplicacion", 0100644},
                    {"bin/", "", 040755},
                    {"bin/ayuda", "#!/bin/sh\n", 0100750},
                    {"lib/datos.txt", "datos", 0100666}});
    const auto desempaquetada = desempaquetar_version(zip, versiones, "0.2.53");
    ASSERT_TRUE(desempaquetada.has_value()) << desempaquetada.error();
    const fs::path r = desempaquetada->carpeta;
    EXPECT_EQ(r, versiones / "0.2.53");
    EXPECT_EQ(desempaquetada->sustituida, fs::path());
    const auto modo = [](const fs::path& p) {
        struct stat st{};
        ::stat(p.c_str(), &st);
        return st.st_mode & 07777;
    };
    EXPECT_EQ(modo(r / "quendra-link"), 0755u);
    EXPECT_EQ(modo(r / "quendra-dazo"), 0755u) << "the application the launcher starts";
    EXPECT_EQ(modo(r / "bin/ayuda"), 0755u);
    EXPECT_EQ(modo(r / "lib/datos.txt"), 0644u);
    EXPECT_EQ(leer_fichero(r / "lib/datos.txt"), "datos");

    ASSERT_TRUE(cambiar_version_actual(versiones, "0.2.52").has_value());
    ASSERT_TRUE(cambiar_version_actual(versiones, "0.2.53").has_value());
    EXPECT_EQ(fs::read_symlink(versiones / "actual"), "0.2.53");
    EXPECT_EQ(leer_fichero(versiones / "actual" / "lib/datos.txt"), "datos");
    // Nothing but the versions and the link is left behind.
    std::vector<std::string> nombres;
    for (const auto& e : fs::directory_iterator(versiones)) nombres.push_back(e.path().filename().string());
    std::sort(nombres.begin(), nombres.end());
    EXPECT_EQ(nombres, (std::vector<std::string>{"0.2.53", "actual"}));
}

// Each refusal with its own reason; a package must hold both the launcher every entry starts and
// the application it becomes, each a file at the root.
TEST_F(PaqueteVersion, RechazaRutasEnlacesYPaquetesSinPrograma) {
    struct Caso {
        const char* nombre;
        std::vector<EntradaZip> entradas;
        const char* error;
    };
    const Caso casos[] = {
        {"subida", {{"quendra-link", "x"}, {"../fuera", "x"}}, "ruta no admitida: ../fuera"},
        {"absoluta", {{"quendra-link", "x"}, {"/tmp/fuera", "x"}}, "ruta no admitida: /tmp/fuera"},
        {"punto", {{"quendra-link", "x"}, {"a/./b", "x"}}, "ruta no admitida: a/./b"},
        {"barra invertida", {{"quendra-link", "x"}, {"a\\..\\b", "x"}}, "ruta no admitida"},
        {"enlace", {{"quendra-link", "x"}, {"lib", "/etc", 0120777}}, "un enlace o un fichero especial: lib"},
        {"enlace como programa", {{"quendra-link", "/bin/sh", 0120777}}, "un enlace o un fichero especial: quendra-link"},
        {"sin programa", {{"otro", "x", 0100755}}, "no contiene el programa quendra-link"},
        {"solo la aplicacion", {{"quendra-dazo", "x", 0100755}}, "no contiene el programa quendra-link"},
        {"control", {{"quendra-link", "x"}, {"a\nb", "x"}}, "ruta no admitida"},
        {"sin aplicacion", {{"quendra-link", "x", 0100755}, {"lib/datos.txt", "x"}},
         "no contiene la aplicacion quendra-dazo"},
        {"aplicacion que es carpeta", {{"quendra-link", "x"}, {"quendra-dazo/", "", 040755}},
         "no contiene la aplicacion quendra-dazo"},
        {"aplicacion en una carpeta", {{"quendra-link", "x"}, {"bin/quendra-dazo", "x", 0100755}},
         "no contiene la aplicacion quendra-dazo"},
        {"aplicacion que es enlace", {{"quendra-link", "x"}, {"quendra-dazo", "quendra-link", 0120777}},
         "un enlace o un fichero especial: quendra-dazo"},
    };
    for (const auto& c : casos) {
        crear_zip(zip, c.entradas);
        const auto r = desempaquetar_version(zip, versiones, "0.2.53");
        ASSERT_FALSE(r.has_value()) << c.nombre;
        EXPECT_NE(r.error().find(c.error), std::string::npos) << c.nombre << ": " << r.error();
        EXPECT_FALSE(fs::exists(versiones / "0.2.53")) << c.nombre;
        EXPECT_FALSE(fs::exists(entorno.raiz() / "fuera")) << c.nombre;
        if (fs::exists(versiones)) {
            EXPECT_TRUE(fs::is_empty(versiones)) << c.nombre;
        }
    }
    escribir_fichero(zip, "no es un zip");
    EXPECT_FALSE(desempaquetar_version(zip, versiones, "0.2.53").has_value());
    crear_zip(zip, {{"quendra-link", "x"}, {"quendra-dazo", "x"}});
    for (const char* version : {"..", "actual", "a/b", ".oculta", ""}) {
        EXPECT_FALSE(desempaquetar_version(zip, versiones, version).has_value()) << version;
    }
}

std::set<std::string> nombres_en(const fs::path& carpeta) {
    std::set<std::string> r;
    for (const auto& e : fs::directory_iterator(carpeta)) r.insert(e.path().filename().string());
    return r;
}

// What the program of the version "actual" names says when started: the version that starts.
std::string arranca(const fs::path& versiones) {
    OrdenPrograma o;
    o.programa = (versiones / "actual" / "quendra-link").string();
    o.limite = std::chrono::seconds(20);
    const auto r = ejecutar_programa(o);
    return r && r->codigo == 0 ? r->salida : "no arranca";
}

// A version's package: its launcher becomes the application beside its real file, as the real one
// does, and the application says its version; a file large enough to take several writes.
struct PaqueteDe {
    std::vector<EntradaZip> entradas;
    std::map<std::string, std::string> arbol;
};
constexpr const char* kLanzadorPrueba = "#!/bin/sh\nexec \"$(dirname \"$(readlink -f \"$0\")\")/quendra-dazo\"\n";
PaqueteDe paquete_de(const std::string& version, const std::string& datos) {
    PaqueteDe p;
    p.entradas = {{"quendra-link", kLanzadorPrueba, 0100755},
                  {"quendra-dazo", "#!/bin/sh\necho " + version + "\n", 0100755},
                  {"lib/", "", 040755},
                  {"lib/datos.txt", datos},
                  {"lib/sub/grande.bin", std::string(200000, 'g') + version},
                  {"vacia/", "", 040755}};
    p.arbol = {{"quendra-link", kLanzadorPrueba},
               {"quendra-dazo", "#!/bin/sh\necho " + version + "\n"},
               {"lib/", ""},
               {"lib/datos.txt", datos},
               {"lib/sub/", ""},
               {"lib/sub/grande.bin", std::string(200000, 'g') + version},
               {"vacia/", ""}};
    return p;
}

// Before "actual" names the new version, every unpacked file has been flushed after its last write,
// every folder after its last entry, and the versions folder after the version took its name; the
// versions folder again after the switch. A power cut at any point then finds a whole version.
TEST_F(PaqueteVersion, TodoLlegaAlDiscoAntesDeCambiarActual) {
    const auto p = paquete_de("0.2.53", "datos");
    crear_zip(zip, p.entradas);
    std::vector<std::pair<std::string, fs::path>> pasos;
    const GanchoDisco anotar = [&](std::string_view paso, const fs::path& ruta) { pasos.emplace_back(paso, ruta); };
    ASSERT_TRUE(desempaquetar_version(zip, versiones, "0.2.53", anotar).has_value());
    ASSERT_TRUE(cambiar_version_actual(versiones, "0.2.53", anotar).has_value());

    const auto primero = [&](const std::string& paso, const fs::path& ruta, std::size_t desde = 0) {
        for (std::size_t i = desde; i < pasos.size(); ++i) {
            if (pasos[i].first == paso && pasos[i].second == ruta) return i;
        }
        ADD_FAILURE() << "sin " << paso << " " << ruta;
        return pasos.size();
    };
    const auto ultimo = [&](const fs::path& dentro_de) {
        std::size_t u = 0;
        for (std::size_t i = 0; i < pasos.size(); ++i) {
            if (pasos[i].second.parent_path() == dentro_de && pasos[i].first != "sincronizar") u = i;
        }
        return u;
    };
    ASSERT_FALSE(pasos.empty());
    // The temporary folder the files went to, hidden in the versions folder.
    const fs::path temporal = versiones / pasos.front().second.lexically_relative(versiones).begin()->string();
    ASSERT_TRUE(temporal.filename().string().starts_with(".0.2.53.")) << temporal;
    const std::size_t cambio = primero("renombrar", versiones / "actual");
    const std::size_t nombrada = primero("renombrar", versiones / "0.2.53");
    for (const auto& [relativa, contenido] : p.arbol) {
        const fs::path ruta = temporal / fs::path(relativa).parent_path() / fs::path(relativa).filename();
        if (relativa.ends_with('/')) {
            const fs::path carpeta = temporal / relativa.substr(0, relativa.size() - 1);
            const std::size_t i = primero("sincronizar", carpeta);
            EXPECT_GT(i, ultimo(carpeta)) << relativa;
            EXPECT_LT(i, nombrada) << relativa;
            continue;
        }
        std::size_t escrito = 0;
        for (std::size_t i = 0; i < pasos.size(); ++i) {
            if (pasos[i].first == "escribir" && pasos[i].second == ruta) escrito = i;
        }
        const std::size_t i = primero("sincronizar", ruta);
        EXPECT_GT(i, escrito) << relativa;
        EXPECT_LT(i, nombrada) << relativa;
    }
    const std::size_t raiz = primero("sincronizar", temporal);
    EXPECT_GT(raiz, ultimo(temporal));
    EXPECT_LT(raiz, nombrada);
    const std::size_t tras_nombre = primero("sincronizar", versiones, nombrada);
    EXPECT_LT(tras_nombre, cambio);
    EXPECT_LT(cambio, pasos.size());
    EXPECT_NE(primero("sincronizar", versiones, cambio), pasos.size()) << "the switch itself is flushed";
    EXPECT_EQ(arbol_de(versiones / "actual"), p.arbol);
}

// Reinstalling the version "actual" names: the new folder and the old one trade names in one step,
// so "actual" names a whole version at every step, and the old one goes under the temporary name.
TEST_F(PaqueteVersion, ReinstalarLaActualLaCambiaEnUnPaso) {
    const auto viejo = paquete_de("0.2.53", "datos viejos");
    const auto nuevo = paquete_de("0.2.53", "datos nuevos");
    crear_zip(zip, viejo.entradas);
    ASSERT_TRUE(desempaquetar_version(zip, versiones, "0.2.53").has_value());
    ASSERT_TRUE(cambiar_version_actual(versiones, "0.2.53").has_value());
    crear_zip(zip, nuevo.entradas);
    std::vector<std::string> pasos;
    const GanchoDisco vigilar = [&](std::string_view paso, const fs::path& ruta) {
        pasos.push_back(std::string(paso) + " " + ruta.lexically_relative(versiones).string());
        const auto visto = arbol_de(versiones / "actual");
        EXPECT_TRUE(visto == viejo.arbol || visto == nuevo.arbol) << "before " << pasos.back();
    };
    ASSERT_TRUE(desempaquetar_version(zip, versiones, "0.2.53", vigilar).has_value());
    EXPECT_NE(std::find(pasos.begin(), pasos.end(), "intercambiar 0.2.53"), pasos.end());
    EXPECT_EQ(std::find(pasos.begin(), pasos.end(), "renombrar 0.2.53"), pasos.end());
    EXPECT_EQ(arbol_de(versiones / "actual"), nuevo.arbol);
    EXPECT_EQ(nombres_en(versiones), (std::set<std::string>{"0.2.53", "actual"}));
}

// Has the kernel answer EINVAL to every rename of this process that swaps two names, as a file
// system that cannot swap folders does (NFS, encrypted home folders, most FUSE file systems).
bool negar_intercambio() {
#if defined(__x86_64__)
    constexpr std::uint32_t kBanderas = offsetof(seccomp_data, args) + 4 * sizeof(std::uint64_t);  // low half
    sock_filter f[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat2, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kBanderas),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, RENAME_EXCHANGE, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog programa{static_cast<unsigned short>(std::size(f)), f};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &programa) == 0;
#else
    return false;
#endif
}

// An update killed before each of its steps on the disk. Every entry starts the program of the
// version "actual" names, so that version must be whole and start before anything else can run,
// the start-up clean-up included; after the clean-up only whole versions and "actual" are left.
// For a new version, for reinstalling the current one over itself, and for reinstalling it where
// the file system cannot swap two folders.
struct ModoCorte {
    const char* nombre;
    bool reinstalar;
    bool sin_intercambio;
};
void PrintTo(const ModoCorte& m, std::ostream* os) { *os << m.nombre; }
class CorteVersion : public PaqueteVersion, public ::testing::WithParamInterface<ModoCorte> {};

TEST_P(CorteVersion, CortadaEnCadaPasoArrancaEnUnaVersionEntera) {
    const ModoCorte modo = GetParam();
#if !defined(__x86_64__)
    if (modo.sin_intercambio) GTEST_SKIP() << "the filter is written for x86-64 system calls";
#endif
    const auto v52 = paquete_de("0.2.52", "datos 52");
    const auto viejo = paquete_de("0.2.53", "datos viejos");
    const auto nuevo = paquete_de("0.2.53", "datos nuevos");
    const fs::path zip_nuevo = entorno.raiz() / "nuevo.zip";
    crear_zip(zip_nuevo, nuevo.entradas);
    const auto instalar = [&](const std::vector<EntradaZip>& entradas, const std::string& version) {
        crear_zip(zip, entradas);
        ASSERT_TRUE(desempaquetar_version(zip, versiones, version).has_value());
        ASSERT_TRUE(cambiar_version_actual(versiones, version).has_value());
    };
    std::size_t cortes = 0;
    for (std::size_t n = 0;; ++n) {
        SCOPED_TRACE("corte " + std::to_string(n));
        fs::remove_all(versiones);
        instalar(v52.entradas, "0.2.52");
        if (modo.reinstalar) instalar(viejo.entradas, "0.2.53");
        const ResultadoCorte corte = cortar_en_paso(n, [&](const GanchoDisco& g) {
            if (modo.sin_intercambio && !negar_intercambio()) return false;
            const auto nueva = desempaquetar_version(zip_nuevo, versiones, "0.2.53", g);
            return nueva && arrancar_version(versiones, *nueva, g).has_value();
        });
        ASSERT_NE(corte, ResultadoCorte::fallido);

        for (const bool limpiado : {false, true}) {
            SCOPED_TRACE(limpiado ? "tras la limpieza" : "antes de la limpieza");
            if (limpiado) limpiar_restos_versiones(versiones);
            const auto visto = arbol_de(versiones / "actual");
            if (visto == v52.arbol) {
                EXPECT_FALSE(modo.reinstalar);
                EXPECT_EQ(arranca(versiones), "0.2.52\n");
            } else {
                EXPECT_TRUE(visto == nuevo.arbol || (modo.reinstalar && visto == viejo.arbol))
                    << "actual -> " << fs::read_symlink(versiones / "actual") << ": " << visto.size() << " names";
                EXPECT_EQ(arranca(versiones), "0.2.53\n");
            }
        }
        // What is left for good: the previous version, the one "actual" names, and at most the
        // copy it stands in for while that was not yet removed.
        const std::string actual = fs::read_symlink(versiones / "actual").string();
        const std::set<std::string> admitidos{"0.2.52", "0.2.53", "actual", actual};
        const auto nombres = nombres_en(versiones);
        for (const auto& nombre : nombres) EXPECT_TRUE(admitidos.contains(nombre)) << nombre;
        EXPECT_TRUE(fs::is_directory(versiones / "0.2.52")) << "the previous version stays";
        if (corte == ResultadoCorte::terminado) {
            EXPECT_EQ(arbol_de(versiones / "actual"), nuevo.arbol);
            // Without the swap "actual" names the folder the package was unpacked into, and
            // the old copy of the version is gone.
            if (modo.sin_intercambio) {
                EXPECT_TRUE(actual.starts_with(".0.2.53.")) << actual;
            } else {
                EXPECT_EQ(actual, "0.2.53");
            }
            EXPECT_EQ(nombres, (std::set<std::string>{"0.2.52", actual, "actual"}));
            break;
        }
        ++cortes;
    }
    EXPECT_GT(cortes, 10u) << "every step was cut";
}

INSTANTIATE_TEST_SUITE_P(Modos, CorteVersion,
                         ::testing::Values(ModoCorte{"Nueva", false, false}, ModoCorte{"Reinstalando", true, false},
                                           ModoCorte{"ReinstalandoSinIntercambio", true, true}),
                         [](const auto& info) { return std::string(info.param.nombre); });

// Where the file system cannot swap, a reinstalled version whose program cannot be started puts
// "actual" back on the old copy, which kept its name and everything in it.
TEST_F(PaqueteVersion, SinIntercambioUnaVersionQueNoArrancaVuelveALaAnterior) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "the filter is written for x86-64 system calls";
#endif
    const auto viejo = paquete_de("0.2.53", "datos viejos");
    auto roto = paquete_de("0.2.53", "datos nuevos");
    roto.entradas.front().contenido = "#!/no/existe/interprete\n";
    crear_zip(zip, viejo.entradas);
    ASSERT_TRUE(desempaquetar_version(zip, versiones, "0.2.53").has_value());
    ASSERT_TRUE(cambiar_version_actual(versiones, "0.2.53").has_value());
    const fs::path zip_roto = entorno.raiz() / "roto.zip";
    crear_zip(zip_roto, roto.entradas);

    const auto sin_cortar = std::numeric_limits<std::size_t>::max();
    const ResultadoCorte r = cortar_en_paso(sin_cortar, [&](const GanchoDisco&) {
        if (!negar_intercambio()) return false;
        const auto nueva = desempaquetar_version(zip_roto, versiones, "0.2.53");
        if (!nueva || nueva->carpeta == versiones / "0.2.53") return false;
        const auto arrancada = arrancar_version(versiones, *nueva);
        return !arrancada && arrancada.error().starts_with("no se pudo arrancar la nueva version");
    });
    ASSERT_EQ(r, ResultadoCorte::terminado);
    EXPECT_EQ(fs::read_symlink(versiones / "actual"), "0.2.53");
    EXPECT_EQ(arbol_de(versiones / "actual"), viejo.arbol);
    EXPECT_EQ(arranca(versiones), "0.2.53\n");
    limpiar_restos_versiones(versiones);
    EXPECT_EQ(nombres_en(versiones), (std::set<std::string>{"0.2.53", "actual"}));
}

// A first update whose program cannot be started takes "actual" away again: a power cut must not
// bring the link back, or the next start would run the version that could not start.
TEST_F(PaqueteVersion, UnaPrimeraVersionQueNoArrancaNoVuelveTrasUnCorte) {
    if (const auto motivo = DiscoApagable::no_disponible()) GTEST_SKIP() << "no loop image here: " << *motivo;
    DiscoApagable disco(entorno.raiz(), 32);
    ASSERT_TRUE(disco.listo());
    const fs::path en_disco = disco.raiz() / "versiones";
    auto roto = paquete_de("0.2.53", "datos");
    roto.entradas.front().contenido = "#!/no/existe/interprete\n";
    crear_zip(zip, roto.entradas);
    const auto nueva = desempaquetar_version(zip, en_disco, "0.2.53");
    ASSERT_TRUE(nueva.has_value()) << nueva.error();
    const auto arrancada = arrancar_version(en_disco, *nueva);
    ASSERT_FALSE(arrancada);
    EXPECT_TRUE(arrancada.error().starts_with("no se pudo arrancar la nueva version")) << arrancada.error();
    std::string error;
    ASSERT_TRUE(disco.cortar(&error)) << error;
    EXPECT_FALSE(fs::exists(fs::symlink_status(en_disco / "actual")));
}

// At start-up, what a killed update left goes: its hidden unpacking, swapping and link names in the
// versions folder and its download folders, once the process that made each has ended; a link under
// such a name goes itself, never what it points at; "actual"'s folder, a living process's names and
// names of any other form stay.
TEST(RestosActualizacion, SeVanSoloLosDeUnProcesoTerminado) {
    EntornoAislado entorno;
    const fs::path versiones = entorno.raiz() / "versiones";
    const fs::path base = entorno.raiz() / "tmp-base";
    const fs::path fuera = entorno.raiz() / "fuera";
    escribir_fichero(fuera / "del-usuario.txt", "no se toca");
    const std::string muerto = std::to_string(pid_terminado());
    const std::string vivo = std::to_string(::getppid());
    struct Caso {
        fs::path ruta;
        const char* forma;  // "carpeta", "fichero", "enlace" (to the outside folder) or "enlace-version"
        bool queda;
    };
    const std::vector<Caso> casos = {
        {versiones / ("." + std::string("0.2.53.") + muerto + "-1"), "carpeta", false},
        {versiones / (".viejo-0.2.52." + muerto + "-2"), "carpeta", false},
        {versiones / (".actual." + muerto + "-3"), "enlace-version", false},
        {versiones / (".0.2.54." + muerto + "-4"), "enlace", false},
        {versiones / (".0.2.53-rc.1." + muerto + "-5"), "fichero", false},
        {versiones / (".0.2.55." + vivo + "-6"), "carpeta", true},
        {versiones / (".0.2.55." + sello_nuevo()), "carpeta", true},
        {versiones / (".0.2.57." + muerto + "-" + std::to_string(inicio_proceso(::getpid()).value_or(0)) + "-1"),
         "carpeta", false},
        {versiones / (".0.2.56." + muerto + "-7"), "carpeta", true},  // "actual" names it
        {versiones / "0.2.52", "carpeta", true},
        {versiones / ".oculta", "carpeta", true},
        {versiones / (".0.2.53.x" + muerto + "-1"), "carpeta", true},
        {versiones / ".0.2.53.0-1", "carpeta", true},
        {versiones / ("0.2.53." + muerto + "-1"), "carpeta", true},
        {base / ("quendra-actualizar-" + muerto + "-8"), "carpeta", false},
        {base / ("quendra-actualizar-" + muerto + "-9"), "enlace", false},
        {base / ("quendra-actualizar-" + vivo + "-10"), "carpeta", true},
        {base / (std::string(kPrefijoCarpetaDescarga) + sello_nuevo()), "carpeta", true},
        {base / ("quendra-arrastre-" + muerto + "-11"), "carpeta", true},
        {base / ("quendra-actualizar-" + muerto + "-x"), "carpeta", true},
    };
    for (const auto& c : casos) {
        const std::string forma = c.forma;
        fs::create_directories(c.ruta.parent_path());
        if (forma == "carpeta") {
            escribir_fichero(c.ruta / "paquete", "restos");
            // A link inside a leftover leads out: it goes, the outside stays.
            fs::create_directory_symlink(fuera, c.ruta / "enlace");
        } else if (forma == "fichero") {
            escribir_fichero(c.ruta, "restos");
        } else if (forma == "enlace") {
            fs::create_directory_symlink(fuera, c.ruta);
        } else {
            fs::create_directory_symlink("0.2.52", c.ruta);
        }
    }
    fs::create_directory_symlink(".0.2.56." + muerto + "-7", versiones / "actual");

    limpiar_restos_actualizacion(versiones, base);
    for (const auto& c : casos) {
        EXPECT_EQ(fs::exists(fs::symlink_status(c.ruta)), c.queda) << c.ruta;
    }
    EXPECT_EQ(leer_fichero(fuera / "del-usuario.txt"), "no se toca");
    EXPECT_EQ(leer_fichero(versiones / "actual" / "paquete"), "restos");
    // Nothing to clean, or nowhere: nothing happens.
    limpiar_restos_actualizacion(entorno.raiz() / "no-existe", std::nullopt);
}

// Earlier builds, where the file system could not swap two folders, moved the version "actual"
// names aside for a moment when reinstalling it: killed right then, "actual" names nothing until a
// start (of a copy installed elsewhere) puts it back, whole.
TEST(RestosActualizacion, UnaVersionApartadaVuelveASuNombre) {
    EntornoAislado entorno;
    const fs::path versiones = entorno.raiz() / "versiones";
    const std::string muerto = std::to_string(pid_terminado());
    escribir_fichero(versiones / (".viejo-0.2.53." + muerto + "-1") / "quendra-link", "#!/bin/sh\necho 0.2.53\n");
    fs::permissions(versiones / (".viejo-0.2.53." + muerto + "-1") / "quendra-link", fs::perms::owner_all);
    escribir_fichero(versiones / (".0.2.53." + muerto + "-2") / "quendra-link", "a medias");
    fs::create_directory_symlink("0.2.53", versiones / "actual");

    limpiar_restos_versiones(versiones);
    EXPECT_EQ(nombres_en(versiones), (std::set<std::string>{"0.2.53", "actual"}));
    EXPECT_EQ(arranca(versiones), "0.2.53\n");
}

TEST(ArgumentosActualizacion, ProcesoAEsperar) {
    EXPECT_EQ(proceso_a_esperar({"quendra-link", "--tras-actualizar=1234"}), 1234);
    EXPECT_EQ(proceso_a_esperar({"quendra-link", "quendra://abrir?x=1"}), std::nullopt);
    for (const char* malo : {"--tras-actualizar=", "--tras-actualizar=12x", "--tras-actualizar=-3", "--tras-actualizar=0"}) {
        EXPECT_EQ(proceso_a_esperar({"quendra-link", malo}), std::nullopt) << malo;
    }
}

TEST(ArgumentosActualizacion, EjecutableEstableEnLaVersionActual) {
    const fs::path versiones = "/home/ana/.local/share/com.quendra.desktop/versiones";
    EXPECT_EQ(ejecutable_estable(versiones / "0.2.53" / "quendra-link", versiones), versiones / "actual" / "quendra-link");
    EXPECT_EQ(ejecutable_estable("/usr/bin/quendra-link", versiones), "/usr/bin/quendra-link");
    // What desktop entries start for the application: the launcher beside it, never the application.
    EXPECT_EQ(lanzador_de(versiones / "0.2.53" / "quendra-dazo", versiones), versiones / "actual" / "quendra-link");
    EXPECT_EQ(lanzador_de("/opt/Quendra Dazo/quendra-dazo", versiones), "/opt/Quendra Dazo/quendra-link");
}

}  // namespace
}  // namespace quendra
