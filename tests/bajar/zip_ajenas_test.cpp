// Packing and clean-up beside other downloads, and what the removal after packing takes: a folder
// holding what a download that has not ended placed (or will place) there is neither packed nor
// removed; nothing is placed into a folder while it is packed; only what went into the archive goes;
// and a placed file that is gone before it reached the disk is never reported saved.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "acciones/bajar/ocupadas.h"
#include "acciones/bajar/zip.h"
#include "acciones/ultimo_destino.h"
#include "comun.h"
#include "soporte/corte.h"
#include "util/descriptor.h"

namespace quendra::pruebas {
namespace {

using namespace quendra::bajar;
namespace fs = std::filesystem;

// Each entry of the archive with its bytes (folders with none).
std::map<std::string, std::string> contenido_zip(const fs::path& ruta) {
    std::map<std::string, std::string> r;
    int error = 0;
    zip_t* z = zip_open(ruta.c_str(), ZIP_RDONLY, &error);
    EXPECT_NE(z, nullptr) << ruta;
    if (z == nullptr) return r;
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
        const auto u = static_cast<zip_uint64_t>(i);
        std::string datos;
        if (zip_file_t* f = zip_fopen_index(z, u, 0)) {
            char bloque[65536];
            zip_int64_t n = 0;
            while ((n = zip_fread(f, bloque, sizeof bloque)) > 0) datos.append(bloque, static_cast<std::size_t>(n));
            zip_fclose(f);
        }
        r[zip_get_name(z, u, 0)] = std::move(datos);
    }
    zip_discard(z);
    return r;
}

// The last-write time of the file, set back an hour: its version settled long ago.
void envejecer(const fs::path& ruta) { fs::last_write_time(ruta, fs::last_write_time(ruta) - std::chrono::hours(1)); }

class ZipAjenas : public ConCola {
public:
    ZipAjenas() {
        // "lote" made by download A, with its file.
        servidor.anadir_documento("a", "de la bajada a");
        a = crear({{"a", "lote/a.txt", 0, 0}});
        EXPECT_TRUE(bajada_iniciar(cola, app, a, "copia").has_value());
        EXPECT_EQ(esperar_fin(a).hechos.valor, 1u);
    }
    // Holds every packing at the step after its archive took its name, until `soltar`.
    void retener_empaquetado() {
        cola.entorno.paso = [this](std::string_view p) {
            if (p != "zip:colocado") return;
            retenido = true;
            EXPECT_TRUE(esperar_condicion([this] { return soltar.load(); }));
        };
    }
    std::string a;
    fs::path lote = destino / "lote";
    std::atomic<bool> retenido{false};
    std::atomic<bool> soltar{false};
};

TEST_F(ZipAjenas, NiSeEmpaquetaNiSeBorraConFicherosDeOtraBajadaSinTerminar) {
    enum class Otra { Listando, PausadaConSuParcial, SinToken, PorUnEnlace, DentroDeLaCarpeta };
    fs::create_directory_symlink(destino, entorno.raiz() / "enlace");
    // Another download listing a file there, into a destination named as it is.
    const auto crear_en = [&](const fs::path& en, const std::string& clave, const std::string& ruta) {
        ultimo_destino().recordar(en.string(), std::chrono::steady_clock::now());
        const auto id = bajada_crear(cola, app, en.string(), servidor.base(), kTokenBajar, 0);
        EXPECT_TRUE(id.has_value());
        EXPECT_TRUE(bajada_anadir(cola, id.value_or(""), {{clave, ruta, 0, 0}}, {}).has_value());
        return id.value_or("");
    };
    int n = 0;
    for (const auto otra :
         {Otra::Listando, Otra::PausadaConSuParcial, Otra::SinToken, Otra::PorUnEnlace, Otra::DentroDeLaCarpeta}) {
        SCOPED_TRACE(n);
        const std::string clave = "b" + std::to_string(n++);
        servidor.anadir_documento(clave, contenido_de(200000, 5));
        std::string b;
        if (otra == Otra::Listando) {
            b = crear({{clave, "lote/b.txt", 0, 0}});
        } else if (otra == Otra::PorUnEnlace) {
            b = crear_en(entorno.raiz() / "enlace", clave, "lote/b.txt");
        } else if (otra == Otra::DentroDeLaCarpeta) {
            fs::create_directories(lote / "sub");
            b = crear_en(lote / "sub", clave, "b.txt");
        } else if (otra == Otra::PausadaConSuParcial) {
            servidor.ajustar("GET", "/api/documentos/" + clave, Ajuste{.estancar = true, .bytes_antes = 5000});
            b = iniciar({{clave, "lote/b.txt", 0, 0}});
            ASSERT_TRUE(esperar_condicion([&] { return fs::exists(lote / "b.txt.qebpart"); }));
            ASSERT_TRUE(bajada_pausar(cola, b).has_value());
            ASSERT_EQ(esperar_fin(b).estado, "pausada");
            ASSERT_TRUE(fs::exists(lote / "b.txt.qebpart"));
        } else {
            servidor.ajustar("GET", "/api/documentos/" + clave, Ajuste{.estado = 401});
            b = iniciar({{clave, "lote/b.txt", 0, 0}});
            ASSERT_EQ(esperar_fin(b).estado, "sin_token");
        }
        const auto antes = arbol_de(lote);
        EXPECT_EQ(bajada_comprimir(cola, app, a, "lote", "lote").error(), kConFicherosAjenos);
        EXPECT_EQ(bajada_zip_limpiar(cola, a, "lote").error(), kConFicherosAjenos);
        EXPECT_EQ(arbol_de(lote), antes);
        EXPECT_FALSE(fs::exists(destino / "lote.zip"));
        // A folder beside it, not holding the other download's files, is no concern of it.
        ASSERT_TRUE(bajada_descartar(cola, b).has_value());
        servidor.quitar_ajustes();
    }
    // Once the other download has ended, its saved file is packed with the rest.
    ultimo_destino().recordar(destino.string(), std::chrono::steady_clock::now());
    servidor.anadir_documento("fin", "de la bajada que termino");
    const auto b = iniciar({{"fin", "lote/fin.txt", 0, 0}});
    ASSERT_EQ(esperar_fin(b).estado, "terminada");
    const auto zip = bajada_comprimir(cola, app, a, "lote", "lote");
    ASSERT_TRUE(zip.has_value()) << zip.error();
    EXPECT_EQ(contenido_zip(*zip).at("fin.txt"), "de la bajada que termino");
}

// A download started while another's folder is being packed places nothing into it until the
// packing is over; then every file it reports saved is in its place, and none is in the archive. A
// start that would make a folder inside it is refused.
TEST_F(ZipAjenas, NingunaBajadaColocaMientrasSeEmpaqueta) {
    retener_empaquetado();
    std::vector<FicheroBajada> ficheros;
    for (int i = 0; i < 30; ++i) {
        const std::string clave = "n" + std::to_string(i);
        servidor.anadir_documento(clave, "nuevo " + clave);
        ficheros.push_back({clave, "lote/nuevos/" + clave + ".txt", 0, 0});
    }
    std::expected<std::string, std::string> zip;
    std::thread empaquetado([&] { zip = bajada_comprimir(cola, app, a, "lote", "lote"); });
    ASSERT_TRUE(esperar_condicion([&] { return retenido.load(); }));

    servidor.olvidar_peticiones();
    const auto b = iniciar(ficheros);
    const auto c = crear({}, {"lote/c"});
    EXPECT_EQ(bajada_iniciar(cola, app, c, "copia").error(), kCarpetaOcupada);
    // Given time to, the waiting workers ask for nothing and make nothing.
    EXPECT_FALSE(esperar_condicion([&] { return !servidor.peticiones().empty() || fs::exists(lote / "nuevos"); },
                                   std::chrono::seconds(1)));
    soltar = true;
    empaquetado.join();
    ASSERT_TRUE(zip.has_value()) << zip.error();
    EXPECT_EQ(contenido_zip(*zip), (std::map<std::string, std::string>{{"a.txt", "de la bajada a"}}));

    const auto r = esperar_fin(b);
    EXPECT_EQ(r.estado, "terminada");
    EXPECT_EQ(r.hechos.valor, ficheros.size());
    for (const auto& f : ficheros) EXPECT_EQ(leer_fichero(destino / f.r), "nuevo " + f.c) << f.r;
}

// The removal after packing takes only what went into the archive, as it went in.
TEST_F(ZipAjenas, SoloSeQuitaLoQueEntroEnElArchivo) {
    retener_empaquetado();
    escribir_fichero(lote / "viejo.txt", "viejo");
    envejecer(lote / "viejo.txt");
    escribir_fichero(lote / "cambiado.txt", "antes");
    envejecer(lote / "cambiado.txt");
    escribir_fichero(lote / "reciente.txt", "reciente");  // read within its time step
    escribir_fichero(lote / "sub/x.txt", "x");
    envejecer(lote / "sub/x.txt");
    struct stat reciente {};
    ASSERT_EQ(::stat((lote / "reciente.txt").c_str(), &reciente), 0);

    std::expected<std::string, std::string> zip;
    std::thread empaquetado([&] { zip = bajada_comprimir(cola, app, a, "lote", "lote"); });
    ASSERT_TRUE(esperar_condicion([&] { return retenido.load(); }));
    // Between the reading and the removal: a file appended to, one rewritten in place at the same
    // size and with the same time (as where times move in whole seconds), a new one in a folder.
    escribir_fichero(lote / "sub/nuevo.txt", "nuevo");
    {
        const Descriptor f(::open((lote / "cambiado.txt").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
        ASSERT_EQ(::write(f.fd, " y despues", 10), 10);
        const Descriptor g(::open((lote / "reciente.txt").c_str(), O_WRONLY | O_CLOEXEC));
        ASSERT_EQ(::pwrite(g.fd, "RECIENTE", 8, 0), 8);
        const struct timespec tiempos[2] = {{0, UTIME_OMIT}, reciente.st_mtim};
        ASSERT_EQ(::futimens(g.fd, tiempos), 0);
    }
    soltar = true;
    empaquetado.join();
    ASSERT_TRUE(zip.has_value()) << zip.error();
    EXPECT_EQ(contenido_zip(*zip), (std::map<std::string, std::string>{{"a.txt", "de la bajada a"},
                                                                      {"cambiado.txt", "antes"},
                                                                      {"reciente.txt", "reciente"},
                                                                      {"sub/", ""},
                                                                      {"sub/x.txt", "x"},
                                                                      {"viejo.txt", "viejo"}}));
    EXPECT_EQ(arbol_de(lote), (std::map<std::string, std::string>{{"cambiado.txt", "antes y despues"},
                                                                  {"reciente.txt", "RECIENTE"},
                                                                  {"sub/", ""},
                                                                  {"sub/nuevo.txt", "nuevo"}}));
}

// A file rewritten all the while it is read never goes into the archive torn: the packing fails and
// leaves the folder, or the entry is one whole version; and the file, changed, stays.
TEST_F(ZipAjenas, UnFicheroQueCambiaAlLeerloNoEntraRoto) {
    const std::size_t tamano = 8u << 20;
    escribir_fichero(lote / "x.bin", std::string(tamano, 'a'));
    std::atomic<bool> fin{false};
    std::thread escritor;
    TrabajoZip t{destino, "lote", "lote"};
    t.gancho = [&](std::string_view paso, const fs::path& ruta) {
        if (paso != "escribir" || ruta != lote / "x.bin" || escritor.joinable()) return;
        escritor = std::thread([&] {
            const Descriptor f(::open((lote / "x.bin").c_str(), O_WRONLY | O_CLOEXEC));
            for (char c = 'b'; !fin; c = c == 'z' ? 'b' : static_cast<char>(c + 1)) {
                const std::string todo(tamano, c);
                for (std::size_t hecho = 0; hecho < tamano && !fin; hecho += 65536) {
                    (void)::pwrite(f.fd, todo.data() + hecho, 65536, static_cast<off_t>(hecho));
                }
            }
        });
    };
    const auto r = comprimir_carpeta_descargada(t);
    fin = true;
    if (escritor.joinable()) escritor.join();
    if (!r) {
        EXPECT_EQ(r.error(), "el fichero x.bin cambio mientras se comprimia");
        EXPECT_FALSE(fs::exists(destino / "lote.zip"));
        EXPECT_TRUE(fs::exists(lote / "x.bin"));
    } else {
        // The writer got no turn while the file was read, twice.
        const std::string entrada = contenido_zip(*r).at("x.bin");
        ASSERT_EQ(entrada.size(), tamano);
        EXPECT_EQ(entrada.find_first_not_of(entrada[0]), std::string::npos) << "a torn entry";
    }
    RecordProperty("fallo_al_cambiar", r ? 0 : 1);
}

// A placed file moved away before the pass that puts it on the disk is not reported saved.
TEST_F(ZipAjenas, UnFicheroQueYaNoEstaNoSeDaPorGuardado) {
    servidor.anadir_documento("v", "se va");
    cola.entorno.paso = [&](std::string_view p) {
        if (p == "colocado") fs::rename(destino / "v.txt", destino / "movido.txt");
    };
    const auto r = esperar_fin(iniciar({{"v", "v.txt", 0, 0}}));
    EXPECT_EQ(r.hechos.valor, 0u);
    EXPECT_EQ(r.errores.valor, 1u);
    EXPECT_EQ(r.primer_error, "El fichero guardado ya no esta en su sitio");
}

}  // namespace
}  // namespace quendra::pruebas
