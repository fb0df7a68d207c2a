// Installing the signing program against a local https server with a test CA: the link chosen on the
// page, links from elsewhere refused, the size cap, and an installer that runs only when its
// executable signature (made for the test by the test CA) checks out.

#include <httplib.h>

#include "soporte/escucha.h"
#include <zip.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "acciones/autofirma/instalacion.h"
#include "acciones/autofirma/programa.h"
#include "comun.h"
#include "plataforma/firma_ejecutable.h"
#include "soporte/zip_hostil.h"

namespace quendra::pruebas {
namespace {

namespace fs = std::filesystem;

TEST(EnlaceInstalador, EleccionDelEnlace) {
    const std::string a19 = "/content/dam/firma/AutoFirma19/AutoFirma64.zip";
    const std::string a20 = "/content/dam/firma/autofirma20/AutoFirma64_x.zip";
    const std::string b20 = "https://otro.example/content/dam/autofirma20/autofirma64.zip";
    const std::string sin = "/content/dam/descargas/AutoFirma64.zip";
    struct Caso {
        const char* nombre;
        std::string pagina;
        std::optional<std::string> elegido;
    };
    const Caso casos[] = {
        {"el numero mayor gana, en cualquier orden", "<a href=\"" + a20 + "\"> <a href=\"" + a19 + "\">", a20},
        {"el numero mayor gana, al reves", "<a href=\"" + a19 + "\"> <a href=\"" + a20 + "\">", a20},
        {"empate: el primero", "<a href=\"" + a20 + "\"><a href=\"" + b20 + "\">", a20},
        {"sin numero pierde ante uno posterior", "<a href=\"" + sin + "\"><a href=\"" + a19 + "\">", a19},
        {"sin numero gana si es el unico", "<a href=\"" + sin + "\">", sin},
        {"mayusculas: pasa y se da tal cual", "<A HREF=\"x\"><a href=\"/CONTENT/DAM/AUTOFIRMA7/AUTOFIRMA64.ZIP\">",
         "/CONTENT/DAM/AUTOFIRMA7/AUTOFIRMA64.ZIP"},
        {"sin autofirma64, sin .zip, sin /content/dam/",
         "<a href=\"/content/dam/autofirma32.zip\"><a href=\"/content/dam/autofirma64.exe\">"
         "<a href=\"/otra/autofirma64.zip\">",
         std::nullopt},
        {"comillas simples no se ven", "<a href='/content/dam/autofirma64.zip'>", std::nullopt},
        {"sin comilla de cierre", "<a href=\"/content/dam/autofirma64.zip", std::nullopt},
    };
    for (const auto& c : casos) EXPECT_EQ(enlace_instalador(c.pagina), c.elegido) << c.nombre;

    const std::pair<const char*, std::optional<std::uint32_t>> numeros[] = {
        {"autofirma19", 19},         {"autofirma0004294967295", 4294967295u}, {"autofirma4294967296", std::nullopt},
        {"autofirma", std::nullopt}, {"autofirma1.9", std::nullopt},          {"autofirma64.zip", std::nullopt},
        {"Autofirma1", std::nullopt},
    };
    for (const auto& [pieza, numero] : numeros) EXPECT_EQ(numero_version_autofirma(pieza), numero) << pieza;
}

// The smallest PE32+ image with one section that a signing tool accepts.
std::string pe_minimo() {
    std::string pe(0x400, '\0');
    auto poner16 = [&](std::size_t pos, std::uint16_t v) { std::memcpy(&pe[pos], &v, 2); };
    auto poner32 = [&](std::size_t pos, std::uint32_t v) { std::memcpy(&pe[pos], &v, 4); };
    auto poner64 = [&](std::size_t pos, std::uint64_t v) { std::memcpy(&pe[pos], &v, 8); };
    pe[0] = 'M';
    pe[1] = 'Z';
    poner32(0x3C, 0x40);
    pe.replace(0x40, 4, std::string("PE\0\0", 4));
    const std::size_t coff = 0x44;
    poner16(coff, 0x8664);      // x86-64
    poner16(coff + 2, 1);       // one section
    poner16(coff + 16, 0xF0);   // optional header size
    poner16(coff + 18, 0x22);   // executable, large addresses
    const std::size_t opt = coff + 20;
    poner16(opt, 0x20B);        // PE32+
    poner32(opt + 4, 0x200);    // size of code
    poner32(opt + 16, 0x1000);  // entry point
    poner32(opt + 20, 0x1000);  // base of code
    poner64(opt + 24, 0x140000000);
    poner32(opt + 32, 0x1000);  // section alignment
    poner32(opt + 36, 0x200);   // file alignment
    poner16(opt + 40, 6);
    poner16(opt + 48, 6);
    poner32(opt + 56, 0x2000);  // size of image
    poner32(opt + 60, 0x200);   // size of headers
    poner16(opt + 68, 3);       // console
    poner16(opt + 70, 0x8160);
    poner64(opt + 72, 0x100000);
    poner64(opt + 80, 0x1000);
    poner64(opt + 88, 0x100000);
    poner64(opt + 96, 0x1000);
    poner32(opt + 108, 16);     // data directories
    const std::size_t sec = opt + 0xF0;
    pe.replace(sec, 8, std::string(".text\0\0\0", 8));
    poner32(sec + 8, 1);
    poner32(sec + 12, 0x1000);
    poner32(sec + 16, 0x200);
    poner32(sec + 20, 0x200);
    poner32(sec + 36, 0x60000020);
    pe[0x200] = '\xC3';
    return pe;
}

struct EntradaZip {
    std::string nombre;
    std::string contenido;  // ignored for folders
};

std::string zip_con(const std::vector<EntradaZip>& entradas, const fs::path& ruta) {
    int error = 0;
    zip_t* z = zip_open(ruta.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    EXPECT_NE(z, nullptr);
    for (const auto& e : entradas) {
        if (e.nombre.ends_with("/")) {
            zip_dir_add(z, e.nombre.c_str(), ZIP_FL_ENC_UTF_8);
            continue;
        }
        zip_source_t* s = zip_source_buffer(z, e.contenido.data(), e.contenido.size(), 0);
        zip_file_add(z, e.nombre.c_str(), s, ZIP_FL_ENC_UTF_8);
    }
    EXPECT_EQ(zip_close(z), 0);
    return leer_fichero(ruta);
}

class Instalacion : public ConFirma {
protected:
    void SetUp() override {
        const auto c = carpeta_claves();
        fs::create_directories(c);
        // A CA, a server certificate for 127.0.0.1, and a code-signing certificate, all from it.
        correr("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", (c / "ca.key").string(), "-out",
                           ca().string(), "-days", "2", "-subj", "/CN=CA de prueba", "-addext",
                           "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
        auto hoja = [&](const std::string& nombre, const std::string& extensiones) {
            escribir_fichero(c / (nombre + ".ext"), extensiones);
            correr("openssl", {"req", "-newkey", "rsa:2048", "-nodes", "-keyout", (c / (nombre + ".key")).string(),
                               "-out", (c / (nombre + ".csr")).string(), "-subj", "/CN=" + nombre});
            correr("openssl", {"x509", "-req", "-in", (c / (nombre + ".csr")).string(), "-CA", ca().string(), "-CAkey",
                               (c / "ca.key").string(), "-CAcreateserial", "-out", (c / (nombre + ".pem")).string(),
                               "-days", "2", "-extfile", (c / (nombre + ".ext")).string()});
        };
        hoja("servidor", "subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n");
        hoja("firmante", "extendedKeyUsage=codeSigning\nkeyUsage=digitalSignature\n");

        escribir_fichero(c / "sin_firma.exe", pe_minimo());
        correr("osslsigncode", {"sign", "-certs", (c / "firmante.pem").string(), "-key", (c / "firmante.key").string(),
                                "-in", (c / "sin_firma.exe").string(), "-out", (c / "firmado.exe").string()});

        servidor_tls = std::make_unique<httplib::SSLServer>((c / "servidor.pem").c_str(), (c / "servidor.key").c_str());
        servidor_tls->Get("/Home/Descargas.html", [this](const httplib::Request&, httplib::Response& r) {
            r.status = estado_pagina;
            r.set_content(pagina, "text/html");
        });
        servidor_tls->Get("/content/dam/.*", [this](const httplib::Request& q, httplib::Response& r) {
            paquetes_pedidos.fetch_add(1);
            if (q.path.ends_with("/sin-longitud.zip")) {
                // Chunked: no announced length; one byte past the cap in two pieces.
                r.set_chunked_content_provider("application/zip", [this](std::size_t, httplib::DataSink& s) {
                    const std::string trozo(static_cast<std::size_t>(tope / 2 + 1), 'x');
                    s.write(trozo.data(), trozo.size());
                    s.write(trozo.data(), trozo.size());
                    s.done();
                    return true;
                });
                return;
            }
            r.set_content(paquete, "application/zip");
        });
        puerto = servidor_tls->bind_to_any_port("127.0.0.1");
        ASSERT_GT(puerto, 0);
        // Bound and listening already: connections wait in the backlog until the loop accepts them.
        hilo = pruebas::escuchar_en_hilo(*servidor_tls);
        // The installer stand-in: a marker proves it ran, and it installs the program's stand-in.
        fs::remove(programa());
    }
    void TearDown() override {
        if (servidor_tls) servidor_tls->stop();
        if (hilo.joinable()) hilo.join();
    }

    fs::path carpeta_claves() const { return entorno.raiz() / "claves"; }
    fs::path ca() const { return carpeta_claves() / "ca.pem"; }
    fs::path marca() const { return entorno.raiz() / "instalador-corrido"; }
    std::string origen() const { return "https://127.0.0.1:" + std::to_string(puerto); }
    fs::path carpeta_instalador() const { return *carpeta_temporal_firma() / ".instalador"; }

    OpcionesInstalacion opciones() {
        OpcionesInstalacion o;
        o.pagina = origen() + "/Home/Descargas.html";
        o.tope = tope;
        o.autoridades_tls = ca();
        o.firma_valida = [ca = ca()](const fs::path& p) { return firma_ejecutable_valida(p, ca); };
        o.ejecutar = [this](const fs::path& instalador, std::stop_token) -> std::expected<void, std::string> {
            escribir_fichero(marca(), instalador.filename().string());
            if (instala) instalar_sustituto(programa().parent_path());
            return {};
        };
        return o;
    }
    std::expected<std::string, std::string> instalar() {
        std::promise<std::expected<std::string, std::string>> p;
        auto f = p.get_future();
        instalar_autofirma(app, opciones(), [&p](std::expected<std::string, std::string> r) { p.set_value(std::move(r)); });
        return f.get();
    }
    void enlazar(const std::string& enlace) { pagina = "<html><a href=\"" + enlace + "\">bajar</a></html>"; }

    std::unique_ptr<httplib::SSLServer> servidor_tls;
    std::thread hilo;
    int puerto = 0;
    std::string pagina;
    int estado_pagina = 200;
    std::string paquete;
    std::uint64_t tope = kTopeInstaladorFirma;
    bool instala = true;
    std::atomic<int> paquetes_pedidos{0};
};

TEST_F(Instalacion, UnInstaladorFirmadoCorreYElProgramaSeEncuentra) {
    // A folder, a text and the installer in a sub-folder with its extension in capitals.
    paquete = zip_con({{"AutoFirma/", ""},
                       {"AutoFirma/leeme.txt", "hola"},
                       {"AutoFirma/sub/Instalar AutoFirma.EXE", leer_fichero(carpeta_claves() / "firmado.exe")}},
                      entorno.raiz() / "paquete.zip");
    enlazar("/content/dam/firma/AutoFirma19/AutoFirma64.zip");
    estado_pagina = 404;  // an error page is searched all the same
    const auto r = instalar();
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, programa().string());
    EXPECT_EQ(leer_fichero(marca()), "Instalar AutoFirma.EXE");
    EXPECT_FALSE(fs::exists(carpeta_instalador()));

    // The installer ran and the program is still missing.
    fs::remove(programa());
    fs::remove(marca());
    instala = false;
    EXPECT_EQ(instalar().error(), "La instalacion no se ha completado");
    EXPECT_TRUE(fs::exists(marca()));
    EXPECT_FALSE(fs::exists(carpeta_instalador()));
}

TEST_F(Instalacion, UnaInstalacionALaVez) {
    paquete = zip_con({{"instalar.exe", leer_fichero(carpeta_claves() / "firmado.exe")}}, entorno.raiz() / "p.zip");
    enlazar("/content/dam/autofirma64.zip");
    std::promise<void> dentro;
    std::promise<void> soltar;
    auto o = opciones();
    o.ejecutar = [&, liberado = soltar.get_future().share()](const fs::path&, std::stop_token) {
        dentro.set_value();
        liberado.wait();
        return std::expected<void, std::string>();
    };
    std::promise<std::expected<std::string, std::string>> primera;
    instalar_autofirma(app, o, [&](std::expected<std::string, std::string> r) { primera.set_value(std::move(r)); });
    dentro.get_future().wait();
    // While the checked installer waits to run, nothing may replace it.
    EXPECT_EQ(instalar().error(), "Ya se esta instalando AutoFirma");
    EXPECT_TRUE(fs::exists(carpeta_instalador() / "instalar.exe"));
    soltar.set_value();
    EXPECT_EQ(primera.get_future().get().error(), "La instalacion no se ha completado");
    // Once it has answered, the next one may start.
    EXPECT_TRUE(instalar().has_value());
}

TEST_F(Instalacion, SinFirmaValidaNuncaCorre) {
    auto manipulado = leer_fichero(carpeta_claves() / "firmado.exe");
    manipulado[0x201] = '\x90';
    const std::pair<const char*, std::string> instaladores[] = {
        {"sin firma", leer_fichero(carpeta_claves() / "sin_firma.exe")},
        {"manipulado tras firmar", manipulado},
    };
    enlazar("/content/dam/autofirma64.zip");
    for (const auto& [nombre, exe] : instaladores) {
        paquete = zip_con({{"instalar.exe", exe}}, entorno.raiz() / "paquete.zip");
        EXPECT_EQ(instalar().error(), "El instalador no tiene una firma digital valida de Windows: no se ejecuta")
            << nombre;
        EXPECT_FALSE(fs::exists(marca())) << nombre;
        EXPECT_FALSE(fs::exists(carpeta_instalador())) << nombre;
    }
    // Signed by an authority we do not trust.
    EXPECT_FALSE(firma_ejecutable_valida(carpeta_claves() / "firmado.exe", carpeta_claves() / "servidor.pem"));
    EXPECT_TRUE(firma_ejecutable_valida(carpeta_claves() / "firmado.exe", ca()));
}

TEST_F(Instalacion, EnlacesYPaquetesRechazados) {
    struct Caso {
        const char* nombre;
        std::string enlace;
        std::string paquete;
        std::string esperado;
    };
    const std::string zip_sin_exe = zip_con({{"instalar.msi", "x"}, {"leeme.txt", "y"}}, entorno.raiz() / "a.zip");
    const Caso casos[] = {
        {"otro host", "https://127.0.0.2:" + std::to_string(puerto) + "/content/dam/autofirma64.zip", zip_sin_exe,
         "El enlace del instalador no es de la web oficial"},
        {"http en el host oficial", "http://127.0.0.1:" + std::to_string(puerto) + "/content/dam/autofirma64.zip",
         zip_sin_exe, "El enlace del instalador no es de la web oficial"},
        {"sin enlace", "/otra/cosa.zip", zip_sin_exe, "No se ha encontrado el instalador en la pagina oficial"},
        {"sin .exe", "/content/dam/autofirma64.zip", zip_sin_exe, "El zip no contiene un instalador"},
        {"no es zip", "/content/dam/autofirma64.zip", "esto no es un zip",
         "El fichero descargado no es un zip valido: Not a zip archive"},
    };
    for (const auto& c : casos) {
        enlazar(c.enlace);
        paquete = c.paquete;
        const int antes = paquetes_pedidos.load();
        EXPECT_EQ(instalar().error(), c.esperado) << c.nombre;
        if (c.esperado == "El enlace del instalador no es de la web oficial") {
            EXPECT_EQ(paquetes_pedidos.load(), antes) << c.nombre;
        }
        EXPECT_FALSE(fs::exists(marca())) << c.nombre;
    }
    // An absolute link to the official host with its port passes.
    enlazar(origen() + "/content/dam/autofirma64.zip");
    paquete = zip_sin_exe;
    EXPECT_EQ(instalar().error(), "El zip no contiene un instalador");
}

// A downloaded archive whose directories the ZIP reader would read more than once (two end records)
// or that declares more entries than the bound is refused before it is read, under the text for a
// damaged download; nothing of it runs. The same archive as it was written installs.
TEST_F(Instalacion, UnZipQueElLectorLeeriaDeMasSeRechazaAntesDeLeerlo) {
    const std::string sano =
        zip_con({{"instalar.exe", leer_fichero(carpeta_claves() / "firmado.exe")}}, entorno.raiz() / "sano.zip");
    const auto casos = casos_zip_hostiles(sano, "El fichero descargado no es un zip valido: ");
    enlazar("/content/dam/autofirma64.zip");
    for (const auto& [nombre, bytes, esperado] : casos) {
        fs::remove(marca());
        paquete = bytes;
        const auto r = instalar();
        if (esperado.empty()) {
            EXPECT_TRUE(r.has_value()) << nombre << ": " << r.error();
            EXPECT_TRUE(fs::exists(marca())) << nombre;
            continue;
        }
        EXPECT_EQ(r ? "instalado" : r.error(), esperado) << nombre;
        EXPECT_FALSE(fs::exists(marca())) << nombre;
        EXPECT_FALSE(fs::exists(carpeta_instalador() / "instalar.exe")) << nombre;
    }
}

TEST_F(Instalacion, ElTopeDeTamano) {
    tope = 1000;
    enlazar("/content/dam/autofirma64.zip");
    // Exactly the cap is accepted (and is then read as an archive).
    paquete = std::string(1000, 'x');
    EXPECT_EQ(instalar().error(), "El fichero descargado no es un zip valido: Not a zip archive");
    EXPECT_EQ(fs::file_size(carpeta_instalador() / "AutoFirma.zip"), 1000u);
    // One byte more is refused on the announced length, before the folder is touched.
    fs::remove_all(carpeta_instalador());
    paquete = std::string(1001, 'x');
    EXPECT_EQ(instalar().error(), "El instalador es demasiado grande");
    EXPECT_FALSE(fs::exists(carpeta_instalador()));
    // Without a length: stopped before the chunk that passes the cap is written, and what was
    // written goes.
    enlazar("/content/dam/autofirma64/sin-longitud.zip");
    EXPECT_EQ(instalar().error(), "El instalador es demasiado grande");
    EXPECT_FALSE(fs::exists(carpeta_instalador() / "AutoFirma.zip"));
}

TEST_F(Instalacion, ElCierreTerminaLaComprobacionDeLaFirma) {
    // A signature check that never ends: closing ends it and it says no, where it held the exit for
    // its two minutes.
    const fs::path bin = entorno.raiz() / "bin";
    fs::create_directories(bin);
    escribir_fichero(bin / "osslsigncode", "#!/bin/sh\nexec sleep 600\n");
    fs::permissions(bin / "osslsigncode", fs::perms::owner_all);
    entorno.poner("PATH", bin.string() + ":/usr/bin:/bin");
    const auto opciones = opciones_instalacion_sistema(app.al_cerrar());
    auto valida = std::async(std::launch::async, [&] { return opciones.firma_valida(carpeta_claves() / "firmado.exe"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    app.pedir_cierre();
    // Only a guard against a hung test.
    ASSERT_EQ(valida.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_FALSE(valida.get());
}

// The installer's own exit status is not judged (what it installed is looked for after), but one that
// a signal or closing ended never counts as run: the program it left may be half installed.
TEST_F(Instalacion, UnInstaladorTerminadoPorUnaSenalOElCierreNoSeDaPorCorrido) {
    struct Caso {
        const char* cuerpo;
        bool cerrar;
        std::string esperado;  // "" when it counts as run
    };
    const Caso casos[] = {
        {"exit 0", false, ""},
        {"exit 3", false, ""},
        {"kill -9 $$", false, "termino con error (senal 9)"},
        {"exec sleep 600", true, "se detuvo al cerrarse la aplicacion"},
    };
    const fs::path instalador = entorno.raiz() / "instalador.sh";
    for (const auto& c : casos) {
        SCOPED_TRACE(c.cuerpo);
        escribir_fichero(instalador, std::string("#!/bin/sh\n") + c.cuerpo + "\n");
        fs::permissions(instalador, fs::perms::owner_all);
        std::stop_source cierre;
        const auto opciones = opciones_instalacion_sistema(cierre.get_token());
        auto corrida = std::async(std::launch::async, [&] { return opciones.ejecutar(instalador, cierre.get_token()); });
        if (c.cerrar) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            cierre.request_stop();
        }
        // Only a guard against a hung test.
        ASSERT_EQ(corrida.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        const auto r = corrida.get();
        EXPECT_EQ(r ? std::string() : r.error(), c.esperado);
    }
}

}  // namespace
}  // namespace quendra::pruebas
