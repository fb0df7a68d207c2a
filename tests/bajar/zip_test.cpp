// Packing a downloaded folder, checked by unzip and by Python's zipfile (entry names, the UTF-8
// flag, the method, the date, and the ZIP64 field of every local header).

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include <gtest/gtest.h>

#include "acciones/bajar/carpetas.h"
#include "acciones/bajar/persistencia.h"
#include "plataforma/restos.h"
#include "acciones/bajar/zip.h"
#include "acciones/ultimo_destino.h"
#include "comun.h"
#include "soporte/apagon.h"
#include "soporte/corte.h"
#include "soporte/espera.h"

namespace quendra::pruebas {
namespace {

using namespace quendra::bajar;
namespace fs = std::filesystem;

struct Salida {
    int codigo = -1;
    std::string texto;
};

Salida ejecutar(const std::string& orden) {
    Salida s;
    FILE* f = ::popen((orden + " 2>&1").c_str(), "r");
    if (f == nullptr) return s;
    char bloque[4096];
    size_t n = 0;
    while ((n = std::fread(bloque, 1, sizeof bloque, f)) > 0) s.texto.append(bloque, n);
    const int estado = ::pclose(f);
    s.codigo = WIFEXITED(estado) ? WEXITSTATUS(estado) : -1;
    return s;
}

// One line per entry, in archive order: name, UTF-8 flag, method, date, whether its local header
// carries the ZIP64 field (id 1), and its content's length.
constexpr const char* kDescribir = R"(
import struct, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    raw = open(sys.argv[1], 'rb').read()
    for i in z.infolist():
        o = i.header_offset
        n, e = struct.unpack('<HH', raw[o + 26:o + 30])
        extra = raw[o + 30 + n:o + 30 + n + e]
        ids = []
        while len(extra) >= 4:
            k, l = struct.unpack('<HH', extra[:4])
            ids.append(k)
            extra = extra[4 + l:]
        print('%s|%d|%d|%s|%d|%d' % (i.filename, 1 if i.flag_bits & 0x800 else 0, i.compress_type,
              '-'.join(map(str, i.date_time)), 1 if 1 in ids else 0, len(z.read(i))))
)";

class Zip : public ConCola {
public:
    Zip() {
        escribir_fichero(entorno.raiz() / "describir.py", kDescribir);
        // Made by the download itself: "lote/x" at its start, "lote/z" for its file.
        servidor.anadir_documento("k", "contenido de y");
        id = crear({{"k", "lote/z/y.txt", 0, 0}}, {"lote/x"});
        EXPECT_TRUE(bajar::bajada_iniciar(cola, app, id, "copia").has_value());
        EXPECT_EQ(esperar_fin(id).hechos.valor, 1u);
        EXPECT_EQ(leer_fichero(lote / "z/y.txt"), "contenido de y");
        escribir_fichero(lote / "ñandú.txt", std::string(100000, 'n'));
        escribir_fichero(entorno.raiz() / "fuera.txt", "secreto");
        fs::create_symlink(entorno.raiz() / "fuera.txt", lote / "enlace.txt");
        fs::create_directory_symlink(entorno.raiz(), lote / "enlace-carpeta");
    }
    std::vector<std::string> describir(const fs::path& zip) {
        const auto s = ejecutar("python3 '" + (entorno.raiz() / "describir.py").string() + "' '" + zip.string() + "'");
        EXPECT_EQ(s.codigo, 0) << s.texto;
        std::vector<std::string> lineas;
        std::size_t i = 0;
        while (i < s.texto.size()) {
            const auto fin = s.texto.find('\n', i);
            lineas.push_back(s.texto.substr(i, fin - i));
            i = fin == std::string::npos ? s.texto.size() : fin + 1;
        }
        return lineas;
    }
    std::string id;
    fs::path lote = destino / "lote";
};

TEST_F(Zip, EmpaquetaYQuitaLaCarpeta) {
    const auto r = bajar::bajada_comprimir(cola, app, id, "lote", "a/b:c");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, (destino / "a_b_c.zip").string());
    // What went into the archive is gone; the links, never packed, stay, and so does their folder.
    std::set<std::string> quedan;
    for (const auto& e : fs::recursive_directory_iterator(lote)) quedan.insert(e.path().lexically_relative(lote).string());
    EXPECT_EQ(quedan, (std::set<std::string>{"enlace-carpeta", "enlace.txt"}));
    EXPECT_FALSE(fs::exists(destino / "lote.part"));
    const auto t = ejecutar("unzip -t '" + *r + "'");
    EXPECT_EQ(t.codigo, 0) << t.texto;

    auto lineas = describir(*r);
    // Folders before their content; links left out; listing order otherwise.
    auto posicion = [&](const std::string& nombre) {
        for (std::size_t i = 0; i < lineas.size(); ++i) {
            if (lineas[i].starts_with(nombre + "|")) return static_cast<int>(i);
        }
        return -1;
    };
    ASSERT_EQ(lineas.size(), 4u) << t.texto;
    EXPECT_LT(posicion("z/"), posicion("z/y.txt"));
    EXPECT_GE(posicion("x/"), 0);
    std::sort(lineas.begin(), lineas.end());
    EXPECT_EQ(lineas, (std::vector<std::string>{
                          "x/|0|0|1980-1-1-0-0-0|1|0",
                          "z/y.txt|0|8|1980-1-1-0-0-0|1|14",
                          "z/|0|0|1980-1-1-0-0-0|1|0",
                          "ñandú.txt|1|8|1980-1-1-0-0-0|1|100000",
                      }));
}

TEST_F(Zip, NombresLibresYNombresVacios) {
    escribir_fichero(destino / "documentos.zip", "ya estaba");
    const auto r = bajar::bajada_comprimir(cola, app, id, "lote", "   ");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, (destino / "documentos (2).zip").string());
    EXPECT_EQ(leer_fichero(destino / "documentos.zip"), "ya estaba");
}

TEST_F(Zip, SoloCarpetasDeLaBajadaYSinTrabajadores) {
    struct Caso {
        const char* temporal;
        const char* error;
        const char* error_limpiar;  // nullptr: nothing to remove, no error
    };
    fs::create_directories(destino / "ajena");
    const Caso casos[] = {
        {"..", "nombre no valido", "nombre no valido"},
        {"a\\b", "nombre no valido", "nombre no valido"},
        {"", "nombre no valido", "nombre no valido"},
        {"c:", "nombre no valido", "nombre no valido"},
        {"ajena", "la carpeta no es de esta bajada", "la carpeta no es de esta bajada"},
        {"z", "no se encuentra la carpeta descargada", nullptr},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(bajar::bajada_comprimir(cola, app, id, c.temporal, "n").error(), c.error) << c.temporal;
        const auto limpiar = bajar::bajada_zip_limpiar(cola, id, c.temporal);
        if (c.error_limpiar == nullptr) {
            EXPECT_TRUE(limpiar.has_value()) << c.temporal;
        } else {
            EXPECT_EQ(limpiar.error(), c.error_limpiar) << c.temporal;
        }
    }
    EXPECT_EQ(bajar::bajada_comprimir(cola, app, "nada", "lote", "n").error(), "bajada no encontrada");
    bajada(id)->trabajadores = 1;
    EXPECT_EQ(bajar::bajada_comprimir(cola, app, id, "lote", "n").error(), "la bajada esta en marcha");
    EXPECT_EQ(bajar::bajada_zip_limpiar(cola, id, "lote").error(), "la bajada esta en marcha");
    bajada(id)->trabajadores = 0;
    EXPECT_TRUE(fs::exists(destino / "ajena"));
    EXPECT_TRUE(fs::exists(lote / "z/y.txt"));

    // A link in place of the folder is not the folder the download made, and is not followed.
    fs::remove_all(lote);
    fs::create_directory_symlink(destino / "ajena", lote);
    EXPECT_EQ(bajar::bajada_comprimir(cola, app, id, "lote", "n").error(), "la carpeta no es de esta bajada");
    EXPECT_EQ(bajar::bajada_zip_limpiar(cola, id, "lote").error(), "la carpeta no es de esta bajada");
    EXPECT_TRUE(fs::is_symlink(lote));
    EXPECT_TRUE(fs::exists(destino / "ajena"));
}

// Files of the packing's own, in the destination (ours, and the archive writer's temporary beside it).
std::vector<std::string> restos_zip(const fs::path& destino) {
    std::vector<std::string> r;
    for (const auto& e : fs::directory_iterator(destino)) {
        const auto n = e.path().filename().string();
        if (n.starts_with(std::string(kPrefijoZip))) r.push_back(n);
    }
    return r;
}

TEST_F(Zip, UnFalloNoDejaNadaAMedias) {
    // The person's own file under the name the archive was once written as stays, whatever happens.
    escribir_fichero(destino / "lote.part", "mio");
    // A file of the folder is swapped for a link just before its bytes are read: it is not followed,
    // the packing fails, and the folder and the person's files stay as they were.
    const auto y = lote / "z/y.txt";
    TrabajoZip trabajo{destino, "lote", "n"};
    trabajo.gancho = [&](std::string_view paso, const fs::path& ruta) {
        if (paso != "escribir" || ruta != y) return;
        fs::remove(y);
        fs::create_symlink(entorno.raiz() / "fuera.txt", y);
    };
    const auto r = comprimir_carpeta_descargada(trabajo);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(restos_zip(destino), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(destino / "n.zip"));
    EXPECT_EQ(leer_fichero(lote / "ñandú.txt"), std::string(100000, 'n'));
    EXPECT_EQ(leer_fichero(destino / "lote.part"), "mio");
    EXPECT_EQ(leer_fichero(entorno.raiz() / "fuera.txt"), "secreto");
    fs::remove(y);
    escribir_fichero(y, "contenido de y");
    ASSERT_TRUE(bajar::bajada_comprimir(cola, app, id, "lote", "n").has_value());
    EXPECT_EQ(leer_fichero(destino / "lote.part"), "mio");
    EXPECT_EQ(restos_zip(destino), std::vector<std::string>{});
    const auto t = ejecutar("unzip -t '" + (destino / "n.zip").string() + "'");
    EXPECT_EQ(t.codigo, 0) << t.texto;

    // Removing without packing; a second time there is nothing left, which is no error.
    const auto otra = crear({}, {"otro/q"});
    ASSERT_TRUE(bajar::bajada_iniciar(cola, app, otra, "copia").has_value());
    esperar_fin(otra);
    ASSERT_TRUE(bajar::bajada_zip_limpiar(cola, otra, "otro").has_value());
    EXPECT_FALSE(fs::exists(destino / "otro"));
    EXPECT_TRUE(bajar::bajada_zip_limpiar(cola, otra, "otro").has_value());
}

// A folder of it swapped for a link to a folder outside after the walk, before its file's bytes are
// read: nothing is read through the link (the packing fails, nothing outside is touched, the folder
// moved away is kept).
TEST_F(Zip, UnaCarpetaCambiadaPorUnEnlaceNoSeSigue) {
    const auto fuera = entorno.raiz() / "otra";
    escribir_fichero(fuera / "y.txt", "secreto de otra");
    // Settled long ago: no second read looks at it again.
    fs::last_write_time(fuera / "y.txt", fs::last_write_time(fuera / "y.txt") - std::chrono::hours(1));
    TrabajoZip trabajo{destino, "lote", "n"};
    trabajo.gancho = [&](std::string_view paso, const fs::path& ruta) {
        if (paso != "escribir" || ruta != lote / "z/y.txt") return;
        fs::rename(lote / "z", destino / "z-movida");
        fs::create_directory_symlink(fuera, lote / "z");
    };
    const auto r = comprimir_carpeta_descargada(trabajo);
    if (r) {
        const auto t = ejecutar("unzip -p '" + *r + "' z/y.txt");
        EXPECT_EQ(t.texto.find("secreto"), std::string::npos) << "read through the link";
    }
    EXPECT_FALSE(r.has_value());
    EXPECT_EQ(leer_fichero(fuera / "y.txt"), "secreto de otra");
    EXPECT_EQ(leer_fichero(destino / "z-movida/y.txt"), "contenido de y");
    EXPECT_EQ(leer_fichero(lote / "ñandú.txt"), std::string(100000, 'n'));
    EXPECT_EQ(restos_zip(destino), std::vector<std::string>{});
}

// The application closing while a folder is packed: the packing stops between the pieces it reads
// (the exit does not wait for a long one) and fails as any failure does: no archive, nothing of ours
// left, the folder whole. Through the command, the queue's closing stops it.
TEST_F(Zip, AlCerrarSeInterrumpeYQuedaLaCarpeta) {
    escribir_fichero(lote / "grande.bin", std::string(8u << 20, 'g'));
    const auto antes = arbol_de(lote);
    std::atomic<bool> cerrando{false};
    TrabajoZip trabajo{destino, "lote", "n"};
    trabajo.gancho = [&](std::string_view paso, const fs::path& ruta) {
        if (paso == "escribir" && ruta == lote / "grande.bin") cerrando = true;
    };
    trabajo.seguir = [&] { return !cerrando; };
    const auto r = comprimir_carpeta_descargada(trabajo);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), kCompresionInterrumpida);
    EXPECT_FALSE(fs::exists(destino / "n.zip"));
    EXPECT_EQ(restos_zip(destino), std::vector<std::string>{});
    EXPECT_EQ(arbol_de(lote), antes);

    cola.entorno.paso = [&](std::string_view p) {
        if (p == "zip:colocado") ADD_FAILURE() << "the packing went on after the closing";
    };
    cerrar_cola(cola);
    EXPECT_EQ(bajar::bajada_comprimir(cola, app, id, "lote", "n").error(), kCompresionInterrumpida);
    EXPECT_EQ(arbol_de(lote), antes);
}

// The person's own folders on the desktop, listed by a download as its folder and as its file's
// folder: neither packing nor clean-up touches them, before, during or after the run. A folder the
// run made is accepted, once.
TEST_F(Zip, NuncaLasCarpetasQueLaPersonaYaTenia) {
    const auto escritorio = entorno.home() / "Escritorio";
    escribir_fichero(escritorio / "Tesis/capitulo1.odt", "mi tesis");
    escribir_fichero(escritorio / "Tesis/notas/fuentes.txt", "fuentes");
    escribir_fichero(escritorio / "Fotos/playa.jpg", "foto");
    ultimo_destino().recordar(escritorio.string(), std::chrono::steady_clock::now());
    servidor.anadir_documento("f", "foto nueva");
    servidor.anadir_documento("n", "nuevo");
    const auto b = bajar::bajada_crear(cola, app, escritorio.string(), servidor.base(), kTokenBajar, 0);
    ASSERT_TRUE(b.has_value());
    ASSERT_TRUE(bajar::bajada_anadir(cola, *b, {{"f", "Fotos/nueva.jpg", 0, 0}, {"n", "Nueva/a.txt", 0, 0}}, {"Tesis"})
                    .has_value());
    auto intentar = [&](const char* cuando) {
        SCOPED_TRACE(cuando);
        EXPECT_EQ(bajar::bajada_zip_limpiar(cola, *b, "Tesis").error(), "la carpeta no es de esta bajada");
        EXPECT_EQ(bajar::bajada_comprimir(cola, app, *b, "Tesis", "tesis").error(), "la carpeta no es de esta bajada");
        EXPECT_EQ(bajar::bajada_comprimir(cola, app, *b, "Fotos", "fotos").error(), "la carpeta no es de esta bajada");
        EXPECT_EQ(bajar::bajada_zip_limpiar(cola, *b, "Fotos").error(), "la carpeta no es de esta bajada");
        EXPECT_EQ(leer_fichero(escritorio / "Tesis/capitulo1.odt"), "mi tesis");
        EXPECT_EQ(leer_fichero(escritorio / "Tesis/notas/fuentes.txt"), "fuentes");
        EXPECT_EQ(leer_fichero(escritorio / "Fotos/playa.jpg"), "foto");
        EXPECT_FALSE(fs::exists(escritorio / "tesis.zip"));
        EXPECT_FALSE(fs::exists(escritorio / "fotos.zip"));
    };
    intentar("listando");
    ASSERT_TRUE(bajar::bajada_iniciar(cola, app, *b, "copia").has_value());
    EXPECT_EQ(esperar_fin(*b).hechos.valor, 2u);
    intentar("terminada");
    EXPECT_EQ(leer_fichero(escritorio / "Fotos/nueva.jpg"), "foto nueva");
    // The state file names only the folder the run made.
    const auto estado = leer_fichero(carpeta_bajadas() / (*b + ".estado.json"));
    EXPECT_NE(estado.find(R"("carpetas_creadas":{"Nueva":")"), std::string::npos) << estado;

    // Deleted by the person and made again under the same name with files of their own: theirs.
    fs::rename(escritorio / "Nueva", escritorio / "Vieja");
    escribir_fichero(escritorio / "Nueva/propio.txt", "propio");
    EXPECT_EQ(bajar::bajada_zip_limpiar(cola, *b, "Nueva").error(), "la carpeta no es de esta bajada");
    EXPECT_EQ(bajar::bajada_comprimir(cola, app, *b, "Nueva", "nueva").error(), "la carpeta no es de esta bajada");
    EXPECT_EQ(leer_fichero(escritorio / "Nueva/propio.txt"), "propio");
    // The queue's own folder back under its name is the queue's again.
    fs::remove_all(escritorio / "Nueva");
    fs::rename(escritorio / "Vieja", escritorio / "Nueva");

    const auto zip = bajar::bajada_comprimir(cola, app, *b, "Nueva", "nueva");
    ASSERT_TRUE(zip.has_value()) << zip.error();
    EXPECT_FALSE(fs::exists(escritorio / "Nueva"));
    // A folder made later under the same name is the person's.
    escribir_fichero(escritorio / "Nueva/suyo.txt", "suyo");
    EXPECT_EQ(bajar::bajada_zip_limpiar(cola, *b, "Nueva").error(), "la carpeta no es de esta bajada");
    EXPECT_EQ(leer_fichero(escritorio / "Nueva/suyo.txt"), "suyo");
}

// On a file system that keeps no birth time (ext4 with small inodes), the folder the download made,
// deleted by the person and made again under its name, gets the old folder's inode number: it is
// still the person's, and neither packed nor removed.
TEST_F(Zip, SinFechaDeCreacionUnaCarpetaRehechaEsDeLaPersona) {
    if (const auto motivo = DiscoApagable::no_disponible()) GTEST_SKIP() << "no ext4 image here: " << *motivo;
    fs::create_directories(entorno.raiz() / "disco");
    DiscoApagable disco(entorno.raiz() / "disco", 32, {"-I", "128"});
    ASSERT_TRUE(disco.listo()) << "the ext4 image could not be made or mounted";
    const fs::path carpeta = disco.raiz() / "destino";
    fs::create_directories(carpeta);
    ultimo_destino().recordar(carpeta.string(), std::chrono::steady_clock::now());
    servidor.anadir_documento("n", "nuevo");
    const auto b = bajar::bajada_crear(cola, app, carpeta.string(), servidor.base(), kTokenBajar, 0);
    ASSERT_TRUE(b.has_value());
    ASSERT_TRUE(bajar::bajada_anadir(cola, *b, {{"n", "Nueva/a.txt", 0, 0}}, {}).has_value());
    ASSERT_TRUE(bajar::bajada_iniciar(cola, app, *b, "copia").has_value());
    EXPECT_EQ(esperar_fin(*b).hechos.valor, 1u);
    struct stat antes {};
    ASSERT_EQ(::stat((carpeta / "Nueva").c_str(), &antes), 0);

    fs::remove_all(carpeta / "Nueva");
    fs::create_directory(carpeta / "Nueva");
    struct stat despues {};
    ASSERT_EQ(::stat((carpeta / "Nueva").c_str(), &despues), 0);
    ASSERT_EQ(despues.st_ino, antes.st_ino) << "the inode number was not given again: nothing tested";
    escribir_fichero(carpeta / "Nueva/propio.txt", "propio");
    EXPECT_EQ(bajar::bajada_zip_limpiar(cola, *b, "Nueva").error(), "la carpeta no es de esta bajada");
    EXPECT_EQ(bajar::bajada_comprimir(cola, app, *b, "Nueva", "nueva").error(), "la carpeta no es de esta bajada");
    EXPECT_EQ(leer_fichero(carpeta / "Nueva/propio.txt"), "propio");
}

// The folder under that name in `destino`, as the state file records it.
std::string identidad_de(const fs::path& destino, const std::string& nombre) {
    const Descriptor d(::open(destino.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return bajar::identidad_en(d.fd, nombre).value_or("?");
}

// After a restart, only the folders the state file names as made by the download, and only while
// the folder under that name is the one it made; a state file written before they were kept names
// none, and one that kept their names alone tells none of them from a folder of the person's.
TEST_F(Zip, TrasRecargarSoloLasAnotadas) {
    struct Caso {
        const char* extra;  // appended to the state file; "@" stands for the folder's identity
        bool rehecha;       // the person deleted the folder and made one of their own under its name
        bool admitida;
    };
    const Caso casos[] = {
        {"", false, false},
        {R"(,"carpetas_creadas":[])", false, false},
        {R"(,"carpetas_creadas":["otra"])", false, false},
        {R"(,"carpetas_creadas":["lote"])", false, false},
        {R"(,"carpetas_creadas":{"lote":""})", false, false},
        {R"(,"carpetas_creadas":{"lote":"@"})", false, true},
        {R"(,"carpetas_creadas":{"lote":"@"})", true, false},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(std::string(c.extra) + (c.rehecha ? " rehecha" : ""));
        fs::remove_all(lote);
        fs::create_directories(lote / "q");
        std::string extra = c.extra;
        if (const auto arroba = extra.find('@'); arroba != std::string::npos) {
            extra.replace(arroba, 1, identidad_de(destino, "lote"));
        }
        if (c.rehecha) {
            // Something else keeps the old folder's inode from being given again at once.
            fs::rename(lote, destino / "vieja");
            fs::create_directories(lote / "q");
            fs::remove_all(destino / "vieja");
        }
        escribir_fichero(lote / "q/a.txt", "a");
        ColaBajadas otra;
        fs::remove_all(carpeta_bajadas());
        escribir_fichero(carpeta_bajadas() / "1.lista.json",
                         R"({"destino":")" + destino.string() +
                             R"(","servidor":"s","politica":"copia","creado":1,"bytes_total":1,)"
                             R"("ficheros":[["k","lote/q/a.txt",1,0]],"carpetas":["lote"]})");
        escribir_fichero(carpeta_bajadas() / "1.estado.json",
                         std::string(R"({"estado":"pausada","res":"1","trz":"0","errores":{},"bytes_hechos":1)") +
                             extra + "}");
        cargar_pendientes(otra, app);
        ASSERT_TRUE(bajar::buscar_bajada(otra, "1").has_value());
        const auto r = bajar::bajada_zip_limpiar(otra, "1", "lote");
        EXPECT_EQ(r.has_value(), c.admitida);
        EXPECT_EQ(fs::exists(lote / "q/a.txt"), !c.admitida);
        if (!c.admitida) {
            EXPECT_EQ(bajar::bajada_comprimir(otra, app, "1", "lote", "lote").error(), "la carpeta no es de esta bajada");
            EXPECT_EQ(leer_fichero(lote / "q/a.txt"), "a");
        }
    }
}

// What a killed packing left in a stored download's destination goes at start, away from the start
// itself: a dead process's archive and the writer's temporary beside it; a live one's and the
// person's files stay.
TEST_F(Zip, AlRecargarSeVanLosRestosDeUnEmpaquetadoMuerto) {
    const std::string muerto = std::string(kPrefijoZip) + std::to_string(pruebas::pid_terminado()) + "-3";
    const std::string vivo = std::string(kPrefijoZip) + std::to_string(::getppid()) + "-4";
    const std::string propio = std::string(kPrefijoZip) + sello_nuevo();
    for (const auto& n : {muerto, muerto + ".a1B2c3", vivo, propio}) escribir_fichero(destino / n, "restos");
    escribir_fichero(destino / (muerto + ".zip"), "mio");
    fs::remove_all(carpeta_bajadas());
    escribir_fichero(carpeta_bajadas() / "1.lista.json",
                     R"({"destino":")" + destino.string() +
                         R"(","servidor":"s","politica":"copia","creado":1,"bytes_total":1,)"
                         R"("ficheros":[["k","lote/q/a.txt",1,0]],"carpetas":["lote"]})");
    ColaBajadas otra;
    cargar_pendientes(otra, app);
    EXPECT_TRUE(pruebas::esperar_condicion([&] { return !fs::exists(destino / (muerto + ".a1B2c3")); }));
    EXPECT_TRUE(pruebas::esperar_condicion([&] { return !fs::exists(destino / muerto); }));
    EXPECT_EQ(leer_fichero(destino / vivo), "restos");
    EXPECT_EQ(leer_fichero(destino / propio), "restos");
    EXPECT_EQ(leer_fichero(destino / (muerto + ".zip")), "mio");
}

// Links planted under the names archives were once written as (and the person's files there) are
// never written through nor removed: the person's ~/.bashrc stays as it was, for an empty folder and
// a full one.
TEST_F(Zip, UnEnlaceEnElNombreTemporalNoSeSigue) {
    const auto bashrc = entorno.home() / ".bashrc";
    escribir_fichero(bashrc, "mi bashrc");
    const auto otra = crear({}, {"vacia", "llena"});
    ASSERT_TRUE(bajar::bajada_iniciar(cola, app, otra, "copia").has_value());
    esperar_fin(otra);
    escribir_fichero(destino / "llena/a.txt", "a");
    for (const char* carpeta : {"vacia", "llena"}) {
        SCOPED_TRACE(carpeta);
        const auto enlace = destino / (std::string(carpeta) + ".part");
        fs::create_symlink(bashrc, enlace);
        const auto r = bajar::bajada_comprimir(cola, app, otra, carpeta, carpeta);
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(leer_fichero(bashrc), "mi bashrc");
        EXPECT_FALSE(fs::is_symlink(*r));
        EXPECT_TRUE(fs::is_symlink(enlace));
        // unzip answers 1 ("zipfile is empty") for an archive with no entries.
        const auto t = ejecutar("unzip -t '" + *r + "'");
        EXPECT_EQ(t.codigo, std::string_view(carpeta) == "vacia" ? 1 : 0) << t.texto;
    }
    EXPECT_EQ(restos_zip(destino), std::vector<std::string>{});
}

// While a folder of a download is packed or removed, no run of that download starts (its workers
// would save files into the folder about to go, recorded as saved), and no second packing or
// clean-up takes the same folder. Once that work is over, the run starts and its file stays.
TEST_F(Zip, NadaArrancaMientrasSeEmpaquetaOSeLimpia) {
    std::atomic<bool> retenido{false};
    std::atomic<bool> soltar{false};
    cola.entorno.paso = [&](std::string_view p) {
        if (p != "zip:colocado" && p != "limpieza:borrar") return;
        retenido = true;
        EXPECT_TRUE(esperar_condicion([&] { return soltar.load(); }));
    };
    enum class Arranque { Reanudar, Iniciar };
    struct Caso {
        const char* nombre;
        Arranque arranque;
        UsoCarpeta uso;
        const char* negativa;          // to the run
        const char* negativa_carpeta;  // to another packing or clean-up of the folder
    };
    const Caso casos[] = {
        {"reanudar mientras se comprime", Arranque::Reanudar, UsoCarpeta::Compresion, "la bajada se esta comprimiendo",
         "la carpeta ya se esta comprimiendo"},
        {"reanudar mientras se limpia", Arranque::Reanudar, UsoCarpeta::Limpieza,
         "la carpeta de la bajada se esta borrando", "la carpeta ya se esta borrando"},
        {"iniciar mientras se comprime", Arranque::Iniciar, UsoCarpeta::Compresion, "la bajada se esta comprimiendo",
         "la carpeta ya se esta comprimiendo"},
        {"iniciar mientras se limpia", Arranque::Iniciar, UsoCarpeta::Limpieza,
         "la carpeta de la bajada se esta borrando", "la carpeta ya se esta borrando"},
    };
    int n = 0;
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        const std::string clave = "m" + std::to_string(n);
        const std::string carpeta = "c" + std::to_string(n++);
        const std::string ruta = carpeta + "/q/b.txt";
        servidor.anadir_documento(clave, "contenido de " + clave);
        std::string otra;
        std::function<Nada()> arrancar;
        if (c.arranque == Arranque::Reanudar) {
            // Stopped by a refused token after its worker made the folder: resumable with a new one.
            servidor.ajustar("GET", "/api/documentos/" + clave, Ajuste{.estado = 401, .veces = 1});
            otra = iniciar({{clave, ruta, 0, 0}});
            ASSERT_EQ(esperar_fin(otra).estado, "sin_token");
            arrancar = [&] { return bajada_reanudar(cola, app, otra, kTokenBajar, std::nullopt); };
        } else {
            // Its start made the folder, then met a file where the next folder goes: still listing.
            const std::string bloqueo = "bloqueo-" + carpeta;
            escribir_fichero(destino / bloqueo, "suyo");
            otra = crear({{clave, ruta, 0, 0}}, {carpeta, bloqueo + "/sub"});
            ASSERT_FALSE(bajada_iniciar(cola, app, otra, "copia").has_value());
            fs::remove(destino / bloqueo);
            arrancar = [&] { return bajada_iniciar(cola, app, otra, "copia"); };
        }
        ASSERT_TRUE(fs::is_directory(destino / carpeta));
        const std::string estado_antes = resumen(otra).estado;

        retenido = false;
        soltar = false;
        std::expected<std::string, std::string> comprimido;
        std::thread trabajo([&] {
            if (c.uso == UsoCarpeta::Compresion) {
                comprimido = bajada_comprimir(cola, app, otra, carpeta, carpeta);
            } else {
                const auto r = bajada_zip_limpiar(cola, otra, carpeta);
                comprimido = r ? std::expected<std::string, std::string>("") : std::unexpected(r.error());
            }
        });
        ASSERT_TRUE(esperar_condicion([&] { return retenido.load(); }));
        EXPECT_EQ(arrancar().error(), c.negativa);
        EXPECT_EQ(bajada_comprimir(cola, app, otra, carpeta, "otro").error(), c.negativa_carpeta);
        EXPECT_EQ(bajada_zip_limpiar(cola, otra, carpeta).error(), c.negativa_carpeta);
        EXPECT_EQ(resumen(otra).estado, estado_antes);
        EXPECT_EQ(bajada(otra)->trabajadores, 0u);
        soltar = true;
        trabajo.join();
        ASSERT_TRUE(comprimido.has_value()) << comprimido.error();
        EXPECT_FALSE(fs::exists(destino / carpeta));

        // The work is over: the run starts, and its file is there at its end.
        ASSERT_TRUE(arrancar().has_value());
        const auto r = esperar_fin(otra);
        EXPECT_EQ(r.estado, "terminada");
        EXPECT_EQ(r.hechos.valor, 1u);
        EXPECT_EQ(leer_fichero(destino / ruta), "contenido de " + clave);
    }
}

class ZipCortado : public ConEntornoAislado {};

// A packing killed before each of its steps on the disk (in a forked child): the folder stays whole,
// or the whole archive stands in its place. What the killed packing left under names of its own,
// the archive writer's temporary file included, goes at the next packing or start once its process
// has ended; the person's file under the name archives were once written as stays.
TEST_F(ZipCortado, EnCadaPasoQuedaLaCarpetaOElArchivoEntero) {
    const fs::path destino = entorno.raiz() / "destino";
    const std::map<std::string, std::string> contenidos = {
        {"a.txt", "a"}, {"sub/b.bin", contenido_de(300000, 7)}, {"sub/c.txt", "c"}};
    std::map<std::string, std::string> arbol;
    bool temporal_del_escritor = false;
    for (std::size_t n = 0;; ++n) {
        SCOPED_TRACE(n);
        fs::remove_all(destino);
        for (const auto& [ruta, contenido] : contenidos) escribir_fichero(destino / "lote" / ruta, contenido);
        fs::create_directories(destino / "lote/vacia");
        escribir_fichero(destino / "lote.part", "mio");
        if (n == 0) arbol = arbol_de(destino / "lote");
        const auto r = cortar_en_paso(n, [&](const GanchoDisco& gancho) {
            TrabajoZip t{destino, "lote", "paquete"};
            t.gancho = gancho;
            return comprimir_carpeta_descargada(t).has_value();
        });
        ASSERT_NE(r, ResultadoCorte::fallido);

        const auto zip = destino / "paquete.zip";
        const bool carpeta = fs::exists(destino / "lote");
        if (carpeta) {
            EXPECT_EQ(arbol_de(destino / "lote"), arbol);
        }
        ASSERT_TRUE(carpeta || fs::exists(zip)) << "neither the folder nor the archive";
        if (fs::exists(zip)) {
            const auto t = ejecutar("unzip -t '" + zip.string() + "'");
            EXPECT_EQ(t.codigo, 0) << t.texto;
            for (const auto& [ruta, contenido] : contenidos) {
                EXPECT_TRUE(ejecutar("unzip -p '" + zip.string() + "' '" + ruta + "'").texto == contenido) << ruta;
            }
        }
        for (const auto& resto : restos_zip(destino)) {
            const auto punto = resto.rfind('.');
            temporal_del_escritor = temporal_del_escritor || (punto != std::string::npos && resto.size() - punto == 7);
        }
        limpiar_restos_zip(destino);
        EXPECT_EQ(restos_zip(destino), std::vector<std::string>{});
        EXPECT_EQ(leer_fichero(destino / "lote.part"), "mio");
        if (r == ResultadoCorte::terminado) {
            EXPECT_FALSE(carpeta);
            break;
        }
    }
    EXPECT_TRUE(temporal_del_escritor) << "no kill landed while the archive writer wrote its own file";
}

}  // namespace
}  // namespace quendra::pruebas
