// A download onto a disk that fills up, for real: the destination is a small tmpfs mounted in a
// private mount namespace of the child (unshare -m, as root), with a file taking most of it. The
// download pauses and says why; once the file is gone and the download resumed, it ends from its
// partial file.

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "registros/bajada_ficheros.h"
#include "registros/lector.h"
#include "servidor/servidor_prueba.h"
#include "soporte/entorno.h"
#include "soporte/programa.h"

namespace quendra::pruebas {
namespace {

namespace fs = std::filesystem;

class DiscoLleno : public ConEntornoAislado {
protected:
    DiscoLleno() {
        for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
            entorno.poner(v, std::nullopt);
        }
        servidor.anadir_usuario("ana", "tok");
    }
    ServidorPrueba servidor;
};

TEST_F(DiscoLleno, PausaDiciendoPorQueYSigueAlHacerSitio) {
    if (::geteuid() != 0 || !fs::exists("/usr/bin/unshare")) GTEST_SKIP() << "needs root and unshare for a tmpfs";
    std::mt19937 azar(4);
    std::string contenido(600 * 1024, '\0');
    for (auto& c : contenido) c = static_cast<char>(azar());
    servidor.anadir_documento("g", contenido);
    const fs::path app_dir = entorno.raiz() / "app";
    const fs::path destino = entorno.raiz() / "destino";
    const fs::path informe = entorno.raiz() / "informe.txt";
    fs::create_directories(destino);
    // 1 MiB of disk, 700 000 bytes of it taken: the 600 KiB document does not fit until the filler
    // goes.
    const std::string guion =
        "mount -t tmpfs -o size=1m quendra-prueba \"$1\" && head -c 700000 /dev/zero > \"$1/relleno\" && "
        "shift && exec \"$@\"";
    const std::string hijo = std::string(QUENDRA_DIR_BINARIOS) + "/tests/bajar/proceso_bajada";
    Programa p(entorno, "/usr/bin/unshare",
               {"-m", "--propagation", "private", "sh", "-c", guion, "sh", destino.string(), hijo, "--informe",
                informe.string(), "--liberar", (destino / "relleno").string(), app_dir.string(), destino.string(),
                servidor.base(), "tok", "g=g.bin"});
    ASSERT_GT(p.pid(), 0);
    ASSERT_TRUE(p.esperar([&p] { return !p.vivo(); }, false)) << "the child did not end";
    EXPECT_EQ(p.estado(), 0);

    std::vector<std::string> resumenes;
    std::vector<std::string> avisos;
    std::istringstream texto(leer_fichero(informe));
    for (std::string l; std::getline(texto, l);) {
        if (l.starts_with("resumen ")) resumenes.push_back(l.substr(8));
        if (l.starts_with("aviso ")) avisos.push_back(l.substr(6));
    }
    const std::string sin_sitio = "No se pudo escribir: " + std::string(std::strerror(ENOSPC));
    // First stop: paused, the file still pending, and why; the notice once.
    ASSERT_EQ(resumenes.size(), 2u) << leer_fichero(informe);
    EXPECT_NE(resumenes[0].find(R"("estado":"pausada","total":1,"hechos":0,"errores":0,)"), std::string::npos)
        << resumenes[0];
    EXPECT_NE(resumenes[0].find(R"("primer_error":")" + sin_sitio + "\"}"), std::string::npos) << resumenes[0];
    EXPECT_EQ(avisos, std::vector<std::string>{"Descarga en pausa|" + sin_sitio});
    // After the room was made: resumed from the partial file, finished, the reason gone.
    EXPECT_NE(resumenes[1].find(R"("estado":"terminada","total":1,"hechos":1,"errores":0,)"), std::string::npos)
        << resumenes[1];
    EXPECT_NE(resumenes[1].find(R"("primer_error":""})"), std::string::npos) << resumenes[1];
    const auto pedidas = servidor.peticiones("GET", "/api/documentos/g");
    ASSERT_EQ(pedidas.size(), 2u);
    EXPECT_FALSE(pedidas[0].cabecera("Range"));
    ASSERT_TRUE(pedidas[1].cabecera("Range").has_value());
    EXPECT_NE(*pedidas[1].cabecera("Range"), "bytes=0-");
}

}  // namespace
}  // namespace quendra::pruebas
