// A download onto a disk that fills up, for real: the destination is a small tmpfs mounted in a
// private mount namespace of the child (unshare -m, as root), filled before the download starts.
// The download pauses and says why, once; once the filler is gone and the download resumed, it
// ends with the server's bytes and no error.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "acciones/bajar/carpetas.h"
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

    struct Informe {
        std::vector<std::string> resumenes;  // each time the download stopped
        std::vector<std::string> avisos;
    };

    // Runs the child on a tmpfs mounted with `opciones` over a destination of its own, which
    // `rellenar` (shell, the folder in "$d") fills; the filler "$d/relleno" is deleted to make room.
    // Once the child is done, what the destination holds is copied out to `copia`.
    Informe correr(const std::string& nombre, const std::string& opciones, const std::string& rellenar,
                   const std::vector<std::string>& pares, const std::vector<std::string>& opciones_hijo = {}) {
        const fs::path app_dir = entorno.raiz() / ("app-" + nombre);
        const fs::path destino = entorno.raiz() / ("destino-" + nombre);
        const fs::path informe = entorno.raiz() / ("informe-" + nombre + ".txt");
        copia = entorno.raiz() / ("copia-" + nombre);
        fs::create_directories(destino);
        fs::create_directories(copia);
        const std::string guion = "d=\"$1\"; c=\"$2\"; shift 2; mount -t tmpfs -o " + opciones +
                                  " quendra-prueba \"$d\" || exit 90; " + rellenar +
                                  "; \"$@\"; r=$?; cp -a \"$d/.\" \"$c/\" || exit 91; exit $r";
        const std::string hijo = std::string(QUENDRA_DIR_BINARIOS) + "/tests/bajar/proceso_bajada";
        std::vector<std::string> args{"-m",           "--propagation",
                                      "private",      "sh",
                                      "-c",           guion,
                                      "sh",           destino.string(),
                                      copia.string(), hijo,
                                      "--informe",    informe.string(),
                                      "--liberar",    (destino / "relleno").string()};
        args.insert(args.end(), opciones_hijo.begin(), opciones_hijo.end());
        args.insert(args.end(), {app_dir.string(), destino.string(), servidor.base(), "tok"});
        args.insert(args.end(), pares.begin(), pares.end());
        Programa p(entorno, "/usr/bin/unshare", args);
        EXPECT_GT(p.pid(), 0);
        EXPECT_TRUE(p.esperar([&p] { return !p.vivo(); }, false)) << "the child did not end";
        EXPECT_EQ(p.estado(), 0);
        Informe r;
        std::istringstream texto(leer_fichero(informe));
        for (std::string l; std::getline(texto, l);) {
            if (l.starts_with("resumen ")) r.resumenes.push_back(l.substr(8));
            if (l.starts_with("aviso ")) r.avisos.push_back(l.substr(6));
        }
        return r;
    }

    // A first stop paused with `por_que`, one notice, and an end after room was made with the file
    // saved and no error.
    static void pausa_y_sigue(const Informe& r, const std::string& por_que) {
        ASSERT_EQ(r.resumenes.size(), 2u);
        EXPECT_NE(r.resumenes[0].find(R"("estado":"pausada","total":1,"hechos":0,"errores":0,)"), std::string::npos)
            << r.resumenes[0];
        EXPECT_NE(r.resumenes[0].find(R"("primer_error":")" + por_que + "\"}"), std::string::npos) << r.resumenes[0];
        EXPECT_EQ(r.avisos, std::vector<std::string>{"Descarga en pausa|" + por_que});
        EXPECT_NE(r.resumenes[1].find(R"("estado":"terminada","total":1,"hechos":1,"errores":0,)"), std::string::npos)
            << r.resumenes[1];
        EXPECT_NE(r.resumenes[1].find(R"("primer_error":""})"), std::string::npos) << r.resumenes[1];
    }

    static bool puede_montar() { return ::geteuid() == 0 && fs::exists("/usr/bin/unshare"); }

    ServidorPrueba servidor;
    fs::path copia;
};

TEST_F(DiscoLleno, PausaDiciendoPorQueYSigueAlHacerSitio) {
    if (!puede_montar()) GTEST_SKIP() << "needs root and unshare for a tmpfs";
    std::mt19937 azar(4);
    std::string contenido(600 * 1024, '\0');
    for (auto& c : contenido) c = static_cast<char>(azar());
    servidor.anadir_documento("g", contenido);
    // 1 MiB of disk, 700 000 bytes of it taken: the 600 KiB document does not fit until the filler
    // goes.
    const auto r = correr("escritura", "size=1m", "head -c 700000 /dev/zero > \"$d/relleno\"", {"g=g.bin"});
    pausa_y_sigue(r, "No se pudo escribir: " + std::string(std::strerror(ENOSPC)));
    EXPECT_TRUE(leer_fichero(copia / "g.bin") == contenido);
    // Resumed from its partial file.
    const auto pedidas = servidor.peticiones("GET", "/api/documentos/g");
    ASSERT_EQ(pedidas.size(), 2u);
    EXPECT_FALSE(pedidas[0].cabecera("Range"));
    ASSERT_TRUE(pedidas[1].cabecera("Range").has_value());
    EXPECT_NE(*pedidas[1].cabecera("Range"), "bytes=0-");
}

// The disk is full when the transfer begins or ends: no file or folder can be made at all (every
// inode of the tmpfs is taken), so the partial file, or the file's sub-folder, is refused; or the
// kernel refuses the rename that puts the finished file in place. That is a full disk too, not a
// failure of every file.
TEST_F(DiscoLleno, AlCrearOColocarTambienPausa) {
    if (!puede_montar()) GTEST_SKIP() << "needs root and unshare for a tmpfs";
    // The filler is a folder of files made until no inode is left.
    const std::string sin_inodos =
        "mkdir \"$d/relleno\" || exit 92; i=0; while touch \"$d/relleno/$i\" 2>/dev/null; do i=$((i+1)); done";
    struct Caso {
        const char* nombre;
        const char* ruta;
        const char* por_que;
        std::size_t pedidas;  // the folder is made before the document is asked for
        std::string montaje;
        std::string rellenar;
        std::vector<std::string> opciones_hijo;
    };
    const Caso casos[] = {
        {"fichero", "g.bin", "No se pudo crear el fichero: ", 2, "size=1m,nr_inodes=16", sin_inodos, {}},
        {"carpeta", "sub/g.bin", "No se pudo crear la carpeta: ", 1, "size=1m,nr_inodes=16", sin_inodos, {}},
        {"colocar", "g.bin", "No se pudo guardar el fichero: ", 2, "size=1m", "touch \"$d/relleno\"",
         {"--sin-sitio-al-colocar"}},
    };
    const std::string contenido = "contenido del documento";
    servidor.anadir_documento("g", contenido);
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        servidor.olvidar_peticiones();
        const auto r = correr(c.nombre, c.montaje, c.rellenar, {std::string("g=") + c.ruta}, c.opciones_hijo);
        pausa_y_sigue(r, c.por_que + std::string(std::strerror(ENOSPC)));
        EXPECT_EQ(leer_fichero(copia / c.ruta), contenido);
        EXPECT_FALSE(fs::exists(copia / (std::string(c.ruta) + ".qebpart")));
        EXPECT_FALSE(fs::exists(copia / "relleno"));
        EXPECT_EQ(servidor.peticiones("GET", "/api/documentos/g").size(), c.pedidas);
    }
}

// The destination folder went away during the run and the disk is full where it must be made again:
// the folder's own error comes back (a full disk, which pauses the download like the others), not
// the "no such file" of opening what could not be made. In a child with a mount namespace of its own.
TEST_F(DiscoLleno, AlRehacerElDestinoQueDesaparecio) {
    if (!puede_montar()) GTEST_SKIP() << "needs root for a tmpfs in a mount namespace";
    const fs::path montaje = entorno.raiz() / "lleno";
    fs::create_directories(montaje);
    const pid_t hijo = ::fork();
    ASSERT_GE(hijo, 0);
    if (hijo == 0) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("quendra-prueba", montaje.c_str(), "tmpfs", 0, "size=1m,nr_inodes=16") != 0) {
            ::_exit(90);
        }
        // Every inode taken.
        for (int i = 0;; ++i) {
            const int fd = ::open((montaje / std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            if (fd < 0) break;
            ::close(fd);
        }
        const auto r = bajar::abrir_carpeta(montaje / "destino", std::vector<std::string>{"sub"}, true);
        ::_exit(r ? 91 : r.error() == ENOSPC ? 0 : 100 + r.error());
    }
    int estado = 0;
    ASSERT_EQ(::waitpid(hijo, &estado, 0), hijo);
    ASSERT_TRUE(WIFEXITED(estado));
    EXPECT_EQ(WEXITSTATUS(estado), 0) << "90: no tmpfs; 91: made; 100 + the error number otherwise";
}

}  // namespace
}  // namespace quendra::pruebas
