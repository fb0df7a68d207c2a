// A whole update of the running program: the watcher finds 0.2.53 on the configured https server,
// the user accepts in the update window, the package is verified and unpacked, "actual" switches,
// the old process exits 0 and the new version starts, waits for it, and becomes the instance.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "comun.h"
#include "plataforma/procesos.h"
#include "soporte/entorno.h"
#include "soporte/pantalla.h"
#include "soporte/programa.h"

namespace quendra {
namespace {

using namespace pruebas;
namespace fs = std::filesystem;

std::string correr(std::vector<std::string> orden) {
    OrdenPrograma o;
    o.programa = orden.front();
    o.argumentos.assign(orden.begin() + 1, orden.end());
    o.limite = std::chrono::seconds(20);
    const auto r = ejecutar_programa(o);
    return r ? r->salida : std::string();
}

std::vector<std::string> palabras(const std::string& texto) {
    std::istringstream s(texto);
    std::vector<std::string> r;
    for (std::string p; s >> p;) r.push_back(p);
    return r;
}

// The update window: titled like the others, but of its own size.
std::string ventana_actualizar() {
    for (const auto& id : ventanas_visibles("Quendra Dazo")) {
        if (correr({"xdotool", "getwindowgeometry", id}).find("460x340") != std::string::npos) return id;
    }
    return {};
}

std::size_t cuantas(const std::string& texto, const std::string& trozo) {
    std::size_t n = 0;
    for (auto p = texto.find(trozo); p != std::string::npos; p = texto.find(trozo, p + 1)) ++n;
    return n;
}

TEST(ActualizacionProceso, AceptarInstalaReiniciaYLaNuevaEsperaALaVieja) {
    EntornoAislado entorno;
    for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
        entorno.poner(v, std::nullopt);
    }
    PantallaPrivada pantalla;
    ASSERT_TRUE(pantalla.lista()) << pantalla.error();
    entorno.poner("QT_QPA_PLATFORM", std::string("xcb"));
    entorno.poner("QTWEBENGINE_CHROMIUM_FLAGS", std::string("--ignore-certificate-errors"));

    const ClavesMinisign claves = crear_claves(entorno.raiz() / "claves", "quendra");
    const MaterialTls tls = crear_material_tls(entorno.raiz() / "tls");
    entorno.poner("QUENDRA_PRUEBA_CLAVE", claves.publica);
    entorno.poner("QUENDRA_PRUEBA_AUTORIDADES", tls.autoridad.string());
    DescargasHttps servidor(tls);

    // The package's program notes its process id and arguments, then becomes the real program.
    const fs::path marca = entorno.raiz() / "marca";
    const std::string nombre = nombre_paquete_prueba("0.2.53");
    const fs::path zip = entorno.raiz() / nombre;
    crear_zip(zip, {{"quendra-link", "#!/bin/sh\necho $$ \"$@\" > '" + marca.string() + "'\nexec '" +
                                         std::string(QUENDRA_EJECUTABLE) + "' \"$@\"\n",
                     0100755},
                    {"quendra-dazo", "#!/bin/sh\nexec '" + std::string(QUENDRA_EJECUTABLE) + "' \"$@\"\n", 0100755}});
    // The manifest in the form servers publish, the package signed by plain minisign -S.
    servidor.servir("/descargas/" + nombre, leer_fichero(zip));
    servidor.servir("/descargas/latest.json",
                    manifiesto_comun("v0.2.53", "https://otro.example/v/" + nombre, firmar(claves, zip, false)));
    const fs::path carpeta = entorno.config() / "com.quendra.desktop";
    escribir_fichero(carpeta / "config.json", "{\"servidor\":\"" + servidor.base() + "/\"}");
    const fs::path versiones = entorno.datos() / "com.quendra.desktop" / "versiones";

    Programa programa(entorno, QUENDRA_EJECUTABLE);
    const pid_t viejo = programa.pid();
    std::string ventana;
    ASSERT_TRUE(programa.esperar([&] { return !(ventana = ventana_actualizar()).empty(); }))
        << leer_fichero(carpeta / "arranque.log");
    // A click where "Actualizar ahora" stands (the right end of the bottom row), again until it takes:
    // the page may still be loading. Once accepted, the row is gone and a click there does nothing.
    const auto aceptado = [&] { return fs::exists(marca) || !programa.vivo(); };
    for (int intento = 0; intento < 30 && !aceptado(); ++intento) {
        correr({"xdotool", "mousemove", "--window", ventana, "395", "305", "click", "1"});
        for (int i = 0; i < 20 && !aceptado(); ++i) ::usleep(100 * 1000);
    }
    ASSERT_TRUE(programa.esperar([&] { return !programa.vivo(); }, false)) << "the old process did not exit";
    const int estado = *programa.estado();
    ASSERT_TRUE(WIFEXITED(estado));
    EXPECT_EQ(WEXITSTATUS(estado), 0);
    EXPECT_EQ(fs::read_symlink(versiones / "actual"), "0.2.53");
    // The main window shows the server's page too; of the download area, the manifest and the package.
    std::vector<std::string> descargas;
    for (const auto& p : servidor.peticiones()) {
        if (p.starts_with("/descargas/")) descargas.push_back(p);
    }
    EXPECT_EQ(descargas, (std::vector<std::string>{"/descargas/latest.json", "/descargas/" + nombre}));

    const auto nota = palabras(leer_fichero(marca));
    ASSERT_EQ(nota.size(), 2u) << leer_fichero(marca);
    EXPECT_EQ(nota[1], "--tras-actualizar=" + std::to_string(viejo));
    const pid_t nuevo = static_cast<pid_t>(std::stol(nota[0]));
    // Had the new version not waited, it would have handed its launch to the old instance and ended
    // without a setup of its own; it runs setup and stays as the instance.
    const auto log = carpeta / "arranque.log";
    bool arrancada = false;
    for (int i = 0; i < 900 && !arrancada && ::kill(nuevo, 0) == 0; ++i) {
        arrancada = cuantas(leer_fichero(log), "setup: bandeja creada") == 2;
        if (!arrancada) ::usleep(100 * 1000);
    }
    EXPECT_TRUE(arrancada) << leer_fichero(log);
    EXPECT_EQ(::kill(nuevo, 0), 0) << "the new version ended";
    ::kill(nuevo, SIGTERM);
    for (int i = 0; i < 100 && ::kill(nuevo, 0) == 0; ++i) ::usleep(100 * 1000);
    if (::kill(nuevo, 0) == 0) ::kill(nuevo, SIGKILL);
}

}  // namespace
}  // namespace quendra
