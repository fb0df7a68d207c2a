// Power cuts on a file system of the test's own (a fresh ext4 image on a loop device; see
// soporte/apagon.h), right after a download finishes or while it runs, right after a file took its
// name or a write-back window started, and right after a packing. After the journal's replay a file
// the state records as saved is whole, a restart resumes no partial file past what had reached the
// disk and fetches the others under their own names; a packed folder is whole, or a whole archive
// stands in its place. And a write the disk refuses in the write-back never leaves a file recorded
// saved that is not whole.

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include <gtest/gtest.h>

#include "acciones/bajar/carpetas.h"
#include "acciones/bajar/persistencia.h"
#include "acciones/bajar/zip.h"
#include "hijo.h"
#include "registros/bajada_ficheros.h"
#include "registros/lector.h"
#include "servidor/servidor_prueba.h"
#include "soporte/apagon.h"
#include "soporte/aplicacion_prueba.h"
#include "soporte/corte.h"
#include "soporte/entorno.h"
#include "soporte/programa.h"
#include "util/descriptor.h"

namespace quendra::pruebas {
namespace {

namespace fs = std::filesystem;

std::string azar_de(std::size_t n, std::mt19937& azar) {
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(azar());
    return s;
}

class ConDiscoApagable : public ConEntornoAislado {
protected:
    ConDiscoApagable() {
        if (!DiscoApagable::no_disponible()) disco.emplace(entorno.raiz());
    }
    void cortar() {
        std::string error;
        ASSERT_TRUE(disco->cortar(&error)) << error;
    }
    std::optional<DiscoApagable> disco;
};

// Parameter: whether partial files carry their mark (else each rename is put on record first).
class ApagonBajada : public ConDiscoApagable, public ::testing::WithParamInterface<bool> {
protected:
    ApagonBajada() {
        for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
            entorno.poner(v, std::nullopt);
        }
        servidor.anadir_usuario("ana", "tok");
        if (disco) raiz = disco->raiz();
    }

    // The download child on the disk, to its end or to the step in `opciones`; its wait status.
    int correr(const std::vector<std::string>& pares, const std::vector<std::string>& opciones = {}) {
        std::vector<std::string> args = opciones;
        if (!GetParam()) args.insert(args.begin(), "--sin-marcas");
        args.insert(args.end(), {app_dir().string(), destino().string(), servidor.base(), "tok"});
        args.insert(args.end(), pares.begin(), pares.end());
        Programa p(entorno, std::string(QUENDRA_DIR_BINARIOS) + "/tests/bajar/proceso_bajada", args);
        EXPECT_GT(p.pid(), 0);
        EXPECT_TRUE(p.esperar([&p] { return !p.vivo(); }, false)) << "the child did not end";
        return p.estado().value_or(-1);
    }

    // The state file's results, one code per file; empty when there is none or it does not read.
    std::string res_guardado() {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(app_dir() / "bajadas", ec)) {
            if (!e.path().string().ends_with(".estado.json")) continue;
            const auto estado = leer_registro_de_texto<EstadoGuardado>(leer_fichero(e.path()));
            EXPECT_TRUE(estado.has_value()) << e.path() << " [" << leer_fichero(e.path()).size() << "] " << leer_fichero(e.path()).substr(0, 200);
            if (estado) return estado->res;
        }
        return {};
    }

    fs::path app_dir() const { return app.empty() ? raiz / "app" : app; }
    fs::path destino() const { return raiz / "destino"; }

    // A fresh destination and application folder.
    void limpiar() {
        fs::remove_all(app_dir());
        fs::remove_all(destino());
        fs::create_directories(destino());
    }
    std::set<std::string> en_destino() const {
        std::set<std::string> r;
        for (const auto& e : fs::recursive_directory_iterator(destino())) {
            if (e.is_regular_file()) r.insert(e.path().lexically_relative(destino()).string());
        }
        return r;
    }

    ServidorPrueba servidor;
    fs::path raiz;  // where the destination (and, unless `app` is set, the application folder) is
    fs::path app;
};

TEST_P(ApagonBajada, LoAnotadoComoGuardadoEstaEnteroYLoDemasSeVuelveABajar) {
    if (const auto motivo = DiscoApagable::no_disponible()) GTEST_SKIP() << "no power cut here: " << *motivo;
    ASSERT_TRUE(disco->listo()) << "the ext4 image could not be made or mounted";
    struct Caso {
        const char* nombre;
        std::vector<std::string> opciones;  // where the run is stopped before the cut
        // Another program flushes a file of its own on that disk before the cut: the journal then
        // holds the names placed so far, whose bytes may not be on the disk.
        bool otro_vacia = false;
    };
    const Caso casos[] = {
        {"terminada", {}},
        // Small files placed, the large one on its way.
        {"a medias", {"--morir-en", "parcial:trozo@30"}},
        {"a medias, y otro programa vacia su fichero", {"--morir-en", "parcial:trozo@30"}, true},
    };
    std::mt19937 azar(45);
    int n = 0;
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        fs::remove_all(app_dir());
        fs::remove_all(destino());
        fs::create_directories(destino());
        // A 4 MiB document, then small ones in a folder the download makes.
        std::vector<std::pair<std::string, std::string>> ficheros;  // relative path, content
        std::vector<std::string> pares;
        for (int i = 0; i < 41; ++i) {
            const std::string clave = "c" + std::to_string(n) + "d" + std::to_string(i);
            const std::string ruta = i == 0 ? "g.bin" : "sub/p" + std::to_string(i) + ".bin";
            ficheros.emplace_back(ruta, azar_de(i == 0 ? 4u << 20 : 8192, azar));
            servidor.anadir_documento(clave, ficheros.back().second);
            pares.push_back(clave + "=" + ruta);
        }
        ++n;
        const int estado = correr(pares, c.opciones);
        EXPECT_EQ(estado, c.opciones.empty() ? 0 : SIGKILL);
        if (c.otro_vacia) {
            const Descriptor otro(::open((disco->raiz() / "otro.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666));
            ASSERT_GE(otro.fd, 0);
            ASSERT_EQ(::write(otro.fd, "x", 1), 1);
            ASSERT_EQ(::fsync(otro.fd), 0);
        }
        cortar();

        // Whatever the replayed state calls saved is whole.
        const std::string res = res_guardado();
        for (std::size_t i = 0; i < res.size() && i < ficheros.size(); ++i) {
            if (res[i] != '1' && res[i] != '2') continue;
            std::error_code ec;
            const auto ruta = destino() / ficheros[i].first;
            EXPECT_TRUE(fs::exists(ruta, ec) && leer_fichero(ruta) == ficheros[i].second)
                << ficheros[i].first << " recorded saved, but not whole after the cut";
        }

        // A restart ends with every file whole under its own name, and nothing else.
        EXPECT_EQ(correr(pares), 0);
        EXPECT_EQ(res_guardado(), std::string(ficheros.size(), '1'));
        std::set<std::string> esperados;
        for (const auto& [ruta, contenido] : ficheros) {
            esperados.insert(ruta);
            EXPECT_TRUE(leer_fichero(destino() / ruta) == contenido) << ruta;
        }
        for (const auto& e : fs::recursive_directory_iterator(destino())) {
            if (!e.is_regular_file()) continue;
            EXPECT_TRUE(esperados.contains(e.path().lexically_relative(destino()).string())) << e.path();
        }
    }
}

// The power goes right after the finished file took its name, the destination folder flushed just
// before: its name and size reach the journal, its bytes may not (a bare mark, or no mark, must then
// not vouch for them). An empty document the same way, and killed there without a cut (once taken
// for no length given, and fetched again as a copy). After the restart the file is the document,
// under its own name only.
TEST_P(ApagonBajada, TrasTomarSuNombreElFicheroEsElDocumento) {
    if (const auto motivo = DiscoApagable::no_disponible()) GTEST_SKIP() << "no power cut here: " << *motivo;
    ASSERT_TRUE(disco->listo()) << "the ext4 image could not be made or mounted";
    struct Caso {
        const char* nombre;
        std::size_t tamano;
        bool corte;
    };
    const Caso casos[] = {{"con datos", 3u << 20, true}, {"vacio", 0, false}, {"vacio y corte", 0, true}};
    std::mt19937 azar(51);
    int n = 0;
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        limpiar();
        const std::string clave = "n" + std::to_string(n++);
        const std::string contenido = azar_de(c.tamano, azar);
        servidor.anadir_documento(clave, contenido);
        const std::vector<std::string> pares{clave + "=g.bin"};
        EXPECT_EQ(correr(pares, {"--vaciar-carpeta", "--morir-en", "colocado"}), SIGKILL);
        if (c.corte) cortar();
        if (res_guardado() == "1") {
            EXPECT_TRUE(leer_fichero(destino() / "g.bin") == contenido) << "recorded saved, but not whole";
        }
        EXPECT_EQ(correr(pares), 0);
        EXPECT_EQ(res_guardado(), "1");
        EXPECT_TRUE(leer_fichero(destino() / "g.bin") == contenido);
        EXPECT_EQ(en_destino(), std::set<std::string>{"g.bin"});
    }
}

// The power goes right after a write-back window of a large transfer started, the folder flushed
// just before: the partial file's length may then reach the disk while that window's bytes do not
// (they read as zeros). The restart resumes from no further than the bytes that survived (from the
// length the last flush put on record), and ends with the document.
TEST_P(ApagonBajada, UnaReanudacionNoPasaDeLoQueLlegoAlDisco) {
    QUENDRA_UN_MODO_BASTA();
    if (const auto motivo = DiscoApagable::no_disponible()) GTEST_SKIP() << "no power cut here: " << *motivo;
    ASSERT_TRUE(disco->listo()) << "the ext4 image could not be made or mounted";
    struct Caso {
        const char* nombre;
        std::size_t tamano;
        std::vector<std::string> opciones;
        bool reanuda;  // resumed rather than fetched from the first byte
    };
    const Caso casos[] = {
        // The first window waited for, the second started; nothing flushed yet.
        {"antes de vaciar", 24u << 20, {}, false},
        // Flushed at 16 MiB, then a window started past that.
        {"tras vaciar", 32u << 20, {"--asentar-cada", std::to_string(16u << 20)}, true},
    };
    std::mt19937 azar(5151);
    int n = 0;
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        limpiar();
        const std::string clave = "v" + std::to_string(n++);
        const std::string contenido = azar_de(c.tamano, azar);
        servidor.anadir_documento(clave, contenido);
        const std::vector<std::string> pares{clave + "=g.bin"};
        auto opciones = c.opciones;
        opciones.insert(opciones.end(), {"--vaciar-carpeta", "--morir-en", "parcial:ventana@2"});
        EXPECT_EQ(correr(pares, opciones), SIGKILL);
        cortar();

        // How much of the partial file is the document after the cut.
        std::error_code ec;
        const auto parcial = destino() / "g.bin.qebpart";
        const std::string tras_corte = fs::exists(parcial, ec) ? leer_fichero(parcial) : std::string();
        std::size_t bueno = 0;
        while (bueno < tras_corte.size() && tras_corte[bueno] == contenido[bueno]) ++bueno;

        servidor.olvidar_peticiones();
        EXPECT_EQ(correr(pares), 0);
        const auto pedidas = servidor.peticiones("GET", "/api/documentos/" + clave);
        ASSERT_FALSE(pedidas.empty());
        std::uint64_t desde = 0;
        if (const auto rango = pedidas.front().cabecera("Range")) {
            ASSERT_TRUE(rango->starts_with("bytes=") && rango->ends_with("-")) << *rango;
            desde = std::stoull(rango->substr(6, rango->size() - 7));
        }
        EXPECT_LE(desde, bueno) << "resumed past the bytes that survived the cut (" << tras_corte.size() << " on disk)";
        EXPECT_EQ(desde > 0, c.reanuda) << desde;
        EXPECT_EQ(res_guardado(), "1");
        EXPECT_TRUE(leer_fichero(destino() / "g.bin") == contenido);
        EXPECT_EQ(en_destino(), std::set<std::string>{"g.bin"});
    }
}

// A write the disk refuses in the write-back, for real: the ext4 image lies on a tmpfs that is full,
// and every free block of the file system is a hole in the image (mkfs wrote all of its metadata),
// so the journal and the inodes are written while the file's data cannot be; room is made once the
// second write-back window has started, so the rest of the file is written. The state (kept off
// that disk) never records the file saved unless it reads back whole after a remount; a resume
// once there is room ends with the document.
TEST_P(ApagonBajada, UnaEscrituraRechazadaAlVolcarNoQuedaComoGuardada) {
    if (const auto motivo = DiscoApagable::no_disponible()) GTEST_SKIP() << "no power cut here: " << *motivo;
    const fs::path lleno = entorno.raiz() / "lleno";
    fs::create_directories(lleno);
    ASSERT_EQ(::mount("quendra-prueba", lleno.c_str(), "tmpfs", 0, "size=64m"), 0) << std::strerror(errno);
    struct Desmontar {
        fs::path punto;
        ~Desmontar() { ::umount2(punto.c_str(), MNT_DETACH); }
    } desmontar{lleno};
    DiscoApagable sin_sitio(lleno, 48, {"-b", "4096", "-O", "^metadata_csum", "-E",
                                        "nodiscard,lazy_itable_init=0,lazy_journal_init=0"});
    ASSERT_TRUE(sin_sitio.listo()) << "the ext4 image could not be made or mounted";
    raiz = sin_sitio.raiz();
    app = entorno.raiz() / "app-lleno";
    fs::create_directories(destino());
    ::sync();
    const fs::path relleno = lleno / "relleno";
    {
        // Every page of the tmpfs taken: the image cannot grow into its holes.
        const Descriptor d(::open(relleno.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_GE(d.fd, 0);
        const std::string bloque(1u << 20, 'r');
        for (std::size_t n = bloque.size(); n >= 4096;) {
            if (::write(d.fd, bloque.data(), n) < static_cast<ssize_t>(n)) n /= 2;
        }
    }
    std::mt19937 azar(5152);
    const std::string contenido = azar_de(26u << 20, azar);
    servidor.anadir_documento("e", contenido);
    const std::vector<std::string> pares{"e=g.bin"};
    (void)correr(pares, {"--borrar-en", "parcial:ventana@2", relleno.string()});
    std::string error;
    ASSERT_TRUE(sin_sitio.cortar(&error)) << error;
    const std::string res = res_guardado();
    ASSERT_EQ(res.size(), 1u);
    if (res == "1") {
        std::error_code ec;
        EXPECT_TRUE(fs::exists(destino() / "g.bin", ec) && leer_fichero(destino() / "g.bin") == contenido)
            << "recorded saved, but not whole after a remount";
    } else {
        fs::remove(relleno);
        EXPECT_EQ(correr(pares), 0);
        EXPECT_EQ(res_guardado(), "1");
        EXPECT_TRUE(leer_fichero(destino() / "g.bin") == contenido);
    }
}

// The power goes right after the finished file took its name (over the person's file, or onto a
// free one), and at the restart the server answers 404: a file is still at the name (the person's,
// or ours whole, or ours not vouched for and kept as it is), never nothing, and no copy beside it. A
// later run with the document back ends with it in place.
TEST_P(ApagonBajada, TrasElCorteUnServidorSinElDocumentoNoDejaElNombreVacio) {
    if (const auto motivo = DiscoApagable::no_disponible()) GTEST_SKIP() << "no power cut here: " << *motivo;
    ASSERT_TRUE(disco->listo()) << "the ext4 image could not be made or mounted";
    std::mt19937 azar(5523);
    int n = 0;
    for (const char* politica : {"sobrescribir", "copia"}) {
        SCOPED_TRACE(politica);
        limpiar();
        const bool sobrescribir = std::string_view(politica) == "sobrescribir";
        const std::string suyo = "mi fichero";
        if (sobrescribir) escribir_fichero(destino() / "g.bin", suyo);
        ::sync();
        const std::string clave = "x" + std::to_string(n++);
        const std::string contenido = azar_de(3u << 20, azar);
        servidor.anadir_documento(clave, contenido);
        const std::vector<std::string> pares{clave + "=g.bin"};
        EXPECT_EQ(correr(pares, {"--politica", politica, "--vaciar-carpeta", "--morir-en", "colocado"}), SIGKILL);
        cortar();

        servidor.ajustar("GET", "/api/documentos/" + clave, Ajuste{.estado = 404});
        (void)correr(pares, {"--politica", politica});
        std::error_code ec;
        ASSERT_TRUE(fs::is_regular_file(destino() / "g.bin", ec)) << "nothing left under the name";
        const std::string queda = leer_fichero(destino() / "g.bin");
        if (sobrescribir) {
            EXPECT_TRUE(queda == suyo || queda == contenido) << queda.size();
        }
        EXPECT_FALSE(fs::exists(destino() / "g (2).bin", ec));

        servidor.quitar_ajustes();
        EXPECT_EQ(correr(pares, {"--politica", "sobrescribir"}), 0);
        EXPECT_TRUE(leer_fichero(destino() / "g.bin") == contenido);
        EXPECT_FALSE(fs::exists(destino() / "g (2).bin", ec));
    }
}

// The application folder on one disk, the destination on another. A large file is whole and
// flushed, and so on record, but not yet in place when the run is killed. The restart starts it
// anew (a small file saved just before, so that no timed save follows soon), and the power goes on
// both disks right after a write-back window of the new partial file started. After the remounts
// the state must not describe the new partial file by the old one's record: the next run ends with
// the document.
TEST_P(ApagonBajada, EnDosDiscosUnRegistroViejoNoDecideDondeSeReanuda) {
    if (const auto motivo = DiscoApagable::no_disponible()) GTEST_SKIP() << "no power cut here: " << *motivo;
    ASSERT_TRUE(disco->listo()) << "the ext4 image could not be made or mounted";
    const fs::path otro_punto = entorno.raiz() / "disco-app";
    fs::create_directories(otro_punto);
    DiscoApagable disco_app(otro_punto);
    ASSERT_TRUE(disco_app.listo()) << "the second ext4 image could not be made or mounted";
    app = disco_app.raiz() / "app";
    limpiar();
    std::mt19937 azar(5521);
    const std::string pequeno = azar_de(8192, azar);
    const std::string grande = azar_de(32u << 20, azar);
    const std::string clave = GetParam() ? "dm" : "ds";
    servidor.anadir_documento(clave + "p", pequeno);
    servidor.anadir_documento(clave + "g", grande);
    const std::vector<std::string> pares{clave + "p=a.bin", clave + "g=g.bin"};

    // Run 1: the small file's first answer is refused (its retry waits), the large one is flushed
    // whole (one flush, at its last byte) and its length on record; killed there.
    servidor.ajustar("GET", "/api/documentos/" + clave + "p", Ajuste{.estado = 503, .veces = 1});
    EXPECT_EQ(correr(pares, {"--asentar-cada", std::to_string(grande.size()), "--morir-en", "parcial:asentado"}), SIGKILL);
    ASSERT_TRUE(leer_fichero(destino() / "g.bin.qebpart") == grande);
    ::sync();

    // Run 2: the small file is saved first; the large one starts again, and the power goes.
    servidor.ajustar("GET", "/api/documentos/" + clave + "g",
                     Ajuste{.retraso = std::chrono::milliseconds(500), .veces = 1});
    EXPECT_EQ(correr(pares, {"--vaciar-carpeta", "--morir-en", "parcial:ventana@2"}), SIGKILL);
    std::string error;
    ASSERT_TRUE(disco_app.cortar(&error)) << error;
    cortar();
    servidor.quitar_ajustes();

    EXPECT_EQ(correr(pares), 0);
    EXPECT_EQ(res_guardado(), "11");
    EXPECT_TRUE(leer_fichero(destino() / "g.bin") == grande) << "resumed from bytes of another partial file";
    EXPECT_TRUE(leer_fichero(destino() / "a.bin") == pequeno);
    EXPECT_EQ(en_destino(), (std::set<std::string>{"a.bin", "g.bin"}));
}

// The application folder on one disk, the destination on another: the power goes on both right
// after the finished file took the name of the person's file ("sobrescribir"), the destination
// folder flushed, while the record of that name may not have reached the other disk. At the restart
// the server answers 404: the name holds the person's file or the whole document, and nothing is
// recorded saved but the document. A later run ends with the document in place, alone.
TEST_P(ApagonBajada, EnDosDiscosTrasTomarSuNombreNadaSePierde) {
    if (const auto motivo = DiscoApagable::no_disponible()) GTEST_SKIP() << "no power cut here: " << *motivo;
    ASSERT_TRUE(disco->listo()) << "the ext4 image could not be made or mounted";
    const fs::path otro_punto = entorno.raiz() / "disco-app";
    fs::create_directories(otro_punto);
    DiscoApagable disco_app(otro_punto);
    ASSERT_TRUE(disco_app.listo()) << "the second ext4 image could not be made or mounted";
    app = disco_app.raiz() / "app";
    std::mt19937 azar(5529);
    int n = 0;
    for (const char* paso : {"colocado:anotado", "colocado"}) {
        SCOPED_TRACE(paso);
        limpiar();
        const std::string suyo(3u << 20, 'p');
        escribir_fichero(destino() / "g.bin", suyo);
        ::sync();
        const std::string clave = std::string(GetParam() ? "em" : "es") + std::to_string(n++);
        const std::string contenido = azar_de(suyo.size(), azar);
        servidor.anadir_documento(clave, contenido);
        const std::vector<std::string> pares{clave + "=g.bin"};
        const int muerto = correr(pares, {"--politica", "sobrescribir", "--vaciar-carpeta", "--morir-en", paso});
        if (muerto != SIGKILL) continue;  // with marks no name goes on record first
        std::string error;
        ASSERT_TRUE(disco_app.cortar(&error)) << error;
        cortar();

        servidor.ajustar("GET", "/api/documentos/" + clave, Ajuste{.estado = 404});
        (void)correr(pares, {"--politica", "sobrescribir", "--sin-esperas"});
        std::error_code ec;
        ASSERT_TRUE(fs::is_regular_file(destino() / "g.bin", ec)) << "nothing left under the name";
        const std::string queda = leer_fichero(destino() / "g.bin");
        EXPECT_TRUE(queda == suyo || queda == contenido) << queda.size();
        if (res_guardado() == "1") {
            EXPECT_TRUE(queda == contenido) << "the person's file recorded as the document";
        }

        servidor.quitar_ajustes();
        EXPECT_EQ(correr(pares, {"--politica", "sobrescribir"}), 0);
        EXPECT_TRUE(leer_fichero(destino() / "g.bin") == contenido);
        EXPECT_EQ(en_destino(), std::set<std::string>{"g.bin"});
    }
}

// A file system that keeps no birth time (ext4 with small inodes), where a freed inode number is
// given again at once. The name the partial file was about to take is on record (no marks), with the
// partial file whole beside it, when the run is killed before the rename. The person then deletes
// the leftover partial file and saves their own file of the same size under the name (the new file
// gets the partial file's inode number). The next run never takes the person's file for the
// document: it fetches the document and puts it in place.
TEST_P(ApagonBajada, SinFechaDeCreacionUnInodoReusadoNoPasaPorElDocumento) {
    if (const auto motivo = DiscoApagable::no_disponible()) GTEST_SKIP() << "no power cut here: " << *motivo;
    if (GetParam()) GTEST_SKIP() << "with marks no name goes on record before the rename";
    const fs::path punto = entorno.raiz() / "disco-sin-nacimiento";
    fs::create_directories(punto);
    DiscoApagable sin_nacimiento(punto, 64, {"-I", "128"});
    ASSERT_TRUE(sin_nacimiento.listo()) << "the ext4 image could not be made or mounted";
    raiz = sin_nacimiento.raiz();
    limpiar();
    std::mt19937 azar(5527);
    const std::string contenido = azar_de(300000, azar);
    servidor.anadir_documento("sn", contenido);
    escribir_fichero(destino() / "g.bin", std::string(contenido.size(), 'p'));
    EXPECT_EQ(correr({"sn=g.bin"}, {"--politica", "sobrescribir", "--morir-en", "colocado:anotado"}), SIGKILL);
    const fs::path parcial = destino() / "g.bin.qebpart";
    ASSERT_TRUE(leer_fichero(parcial) == contenido);
    struct stat antes {};
    ASSERT_EQ(::stat(parcial.c_str(), &antes), 0);

    // The person's editor: the leftover goes, their new text is written beside and renamed in.
    fs::remove(parcial);
    const std::string suyo(contenido.size(), 's');
    escribir_fichero(destino() / "g.bin.nuevo", suyo);
    fs::rename(destino() / "g.bin.nuevo", destino() / "g.bin");
    struct stat despues {};
    ASSERT_EQ(::stat((destino() / "g.bin").c_str(), &despues), 0);
    ASSERT_EQ(despues.st_ino, antes.st_ino) << "the inode number was not given again: nothing tested";

    servidor.olvidar_peticiones();
    EXPECT_EQ(correr({"sn=g.bin"}, {"--politica", "sobrescribir"}), 0);
    EXPECT_FALSE(servidor.peticiones("GET", "/api/documentos/sn").empty()) << "recorded without asking";
    EXPECT_TRUE(leer_fichero(destino() / "g.bin") == contenido) << "the person's file was taken for the document";
    EXPECT_EQ(en_destino(), std::set<std::string>{"g.bin"});
}

INSTANTIATE_TEST_SUITE_P(Modos, ApagonBajada, ::testing::Values(true, false),
                         [](const auto& i) { return std::string(i.param ? "con_marcas" : "sin_marcas"); });

class ApagonZip : public ConDiscoApagable {};

// The downloaded documents are on the disk; the power goes right after their packing ends.
TEST_F(ApagonZip, LaCarpetaOElArchivoEnteroEnSuLugar) {
    if (const auto motivo = DiscoApagable::no_disponible()) GTEST_SKIP() << "no power cut here: " << *motivo;
    ASSERT_TRUE(disco->listo()) << "the ext4 image could not be made or mounted";
    std::mt19937 azar(4512);
    const fs::path destino = disco->raiz() / "destino";
    std::map<std::string, std::string> contenidos;
    for (int i = 0; i < 12; ++i) {
        const std::string ruta = (i % 3 == 0 ? "sub/" : "") + std::string("doc") + std::to_string(i) + ".bin";
        contenidos[ruta] = azar_de(i == 0 ? 3u << 20 : 20000 + 1000 * static_cast<std::size_t>(i), azar);
        escribir_fichero(destino / "lote" / ruta, contenidos[ruta]);
    }
    ::sync();

    // The download that made the folder, its state file on the same disk (the packing's end saves
    // it, and that save commits whatever the file system had in its journal by then).
    AplicacionPrueba app(disco->raiz() / "app", OpcionesRuntime{2, 4});
    {
        bajar::ColaBajadas cola;
        ASSERT_TRUE(bajar::carpeta_bajadas(cola, app).has_value());
        auto h = std::make_shared<bajar::Bajada>("1");
        h->destino = destino.string();
        h->estado = "terminada";
        const Descriptor d(::open(destino.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        h->carpetas_creadas = {{"lote", bajar::identidad_en(d.fd, "lote").value_or("")}};
        cola.lista.push_back(h);
        const auto r = bajar::bajada_comprimir(cola, app, "1", "lote", "paquete");
        ASSERT_TRUE(r.has_value()) << r.error();
    }
    app.runtime().detener();
    cortar();

    std::error_code ec;
    if (fs::exists(destino / "lote", ec)) {
        for (const auto& [ruta, contenido] : contenidos) {
            EXPECT_TRUE(leer_fichero(destino / "lote" / ruta) == contenido) << ruta;
        }
        return;
    }
    // The folder went: the archive stands whole in its place, every document in it.
    const fs::path zip = destino / "paquete.zip";
    ASSERT_TRUE(fs::exists(zip, ec)) << "neither the folder nor the archive survived";
    const fs::path fuera = entorno.raiz() / "extraido";
    Programa unzip(entorno, "/usr/bin/unzip", {"-q", zip.string(), "-d", fuera.string()});
    ASSERT_TRUE(unzip.esperar([&unzip] { return !unzip.vivo(); }, false));
    ASSERT_EQ(unzip.estado(), 0) << "the archive does not unpack";
    for (const auto& [ruta, contenido] : contenidos) EXPECT_TRUE(leer_fichero(fuera / ruta) == contenido) << ruta;
}

}  // namespace
}  // namespace quendra::pruebas
