// The person edits files a killed run had just put in place, before a new process resumes the
// download: under "omitir" and "copia" no edit is ever overwritten (the person's file is skipped, or
// the document goes beside it), under "sobrescribir" the document replaces it, as chosen. Also on a
// file system whose times move in whole seconds, with the edit in the very second of the placing.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "hijo.h"
#include "soporte/apagon.h"
#include "util/descriptor.h"

namespace quendra::pruebas {
namespace {

namespace fs = std::filesystem;

class EdicionTrasMuerte : public Muerte {
protected:
    // How the person changes the file: saved in place by an editor (a line added; the same size
    // rewritten), cut short, a shorter file copied over it (cp keeps the inode), another file renamed
    // over it, a backup copied over it keeping the backup's older time (cp -p): shorter, and of the
    // same size; and rewritten, shorter or at the same size, its time then set back as it was
    // (touch -r).
    enum class Edicion {
        Anadida,
        MismoTamanoEnSuSitio,
        Cortada,
        CopiadaEncima,
        RenombradaEncima,
        CopiaConSuHoraMasCorta,
        CopiaConSuHoraMismoTamano,
        CortadaConLaHoraDeAntes,
        MismoTamanoConLaHoraDeAntes
    };
    static constexpr Edicion kEdiciones[] = {Edicion::Anadida,          Edicion::MismoTamanoEnSuSitio,
                                             Edicion::Cortada,          Edicion::CopiadaEncima,
                                             Edicion::RenombradaEncima, Edicion::CopiaConSuHoraMasCorta,
                                             Edicion::CopiaConSuHoraMismoTamano, Edicion::CortadaConLaHoraDeAntes};

    static void editar(const fs::path& ruta, Edicion e) {
        const auto tamano = fs::file_size(ruta);
        const auto escribir_encima = [&](std::size_t n) {
            const Descriptor f(::open(ruta.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
            ASSERT_GE(f.fd, 0);
            const std::string mio(n, 'c');
            ASSERT_EQ(::write(f.fd, mio.data(), mio.size()), static_cast<ssize_t>(mio.size()));
        };
        // The backup's time: an hour before the file was placed.
        const auto hora_de_la_copia = [&] {
            struct stat st {};
            ASSERT_EQ(::stat(ruta.c_str(), &st), 0);
            const struct timespec tiempos[2] = {{0, UTIME_OMIT}, {st.st_mtim.tv_sec - 3600, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, ruta.c_str(), tiempos, 0), 0);
        };
        switch (e) {
            case Edicion::Anadida: {
                const Descriptor f(::open(ruta.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
                ASSERT_GE(f.fd, 0);
                ASSERT_EQ(::write(f.fd, "\nuna linea mia", 14), 14);
                break;
            }
            case Edicion::MismoTamanoEnSuSitio: {
                const Descriptor f(::open(ruta.c_str(), O_WRONLY | O_CLOEXEC));
                ASSERT_GE(f.fd, 0);
                const std::string mio(tamano, 'p');
                ASSERT_EQ(::pwrite(f.fd, mio.data(), mio.size(), 0), static_cast<ssize_t>(mio.size()));
                break;
            }
            case Edicion::Cortada: ASSERT_EQ(::truncate(ruta.c_str(), static_cast<off_t>(tamano / 2)), 0); break;
            case Edicion::CopiadaEncima: escribir_encima(tamano / 3); break;
            case Edicion::RenombradaEncima: {
                const auto nuevo = ruta.parent_path() / ".nuevo";
                escribir_fichero(nuevo, std::string(tamano, 'r'));
                fs::rename(nuevo, ruta);
                break;
            }
            case Edicion::CopiaConSuHoraMasCorta:
                escribir_encima(tamano / 3);
                hora_de_la_copia();
                break;
            case Edicion::CopiaConSuHoraMismoTamano:
                escribir_encima(tamano);
                hora_de_la_copia();
                break;
            case Edicion::CortadaConLaHoraDeAntes:
            case Edicion::MismoTamanoConLaHoraDeAntes: {
                struct stat st {};
                ASSERT_EQ(::stat(ruta.c_str(), &st), 0);
                escribir_encima(e == Edicion::CortadaConLaHoraDeAntes ? tamano / 2 : tamano);
                const struct timespec tiempos[2] = {{0, UTIME_OMIT}, st.st_mtim};
                ASSERT_EQ(::utimensat(AT_FDCWD, ruta.c_str(), tiempos, 0), 0);
                break;
            }
        }
    }

    // Many files, killed at random points, the person editing what each run placed (below).
    void ediciones_tras_muertes_al_azar(const fs::path& raiz);

    // The document `clave` put in place as g.bin in `destino` by a run killed right after the rename
    // (before any pass vouched for it).
    struct Colocado {
        fs::path app_dir;
        std::vector<std::string> pares;
    };
    Colocado colocar_y_morir(const std::string& clave, const std::string& contenido, const fs::path& destino,
                             const std::string& politica) {
        servidor.anadir_documento(clave, contenido);
        Colocado r{entorno.raiz() / ("app-" + clave), {clave + "=g.bin"}};
        fs::create_directories(destino);
        EXPECT_EQ(correr(r.app_dir, destino, r.pares, {"--politica", politica, "--morir-en", "colocado"}), SIGKILL);
        return r;
    }

    // Killed right after the file took its name, edited, resumed: what each policy leaves.
    // With `marca_vieja`, the mark is made an earlier version's before the edit (a bare
    // "<id>/<index>", which notes no version): as after an upgrade between the kill and the resume.
    void editar_tras_colocar(const fs::path& destino, const std::string& politica, Edicion edicion,
                             bool marca_vieja = false) {
        static int n = 0;
        const std::string clave = "e" + std::to_string(n++);
        std::mt19937 azar(static_cast<unsigned>(n));
        const std::string contenido = bytes_de(300000, azar);
        const auto [app_dir, pares] = colocar_y_morir(clave, contenido, destino, politica);
        ASSERT_TRUE(leer_fichero(destino / "g.bin") == contenido);
        ASSERT_NE(res_en(app_dir), "1");
        if (marca_vieja) {
            char valor[512];
            const ssize_t n = ::getxattr((destino / "g.bin").c_str(), "user.quendra.bajada", valor, sizeof valor);
            ASSERT_GT(n, 0);
            const std::string marca(valor, static_cast<std::size_t>(n));
            const std::string desnuda = marca.substr(0, marca.find(':'));
            ASSERT_EQ(
                ::setxattr((destino / "g.bin").c_str(), "user.quendra.bajada", desnuda.data(), desnuda.size(), 0), 0);
        }
        editar(destino / "g.bin", edicion);
        const std::string editado = leer_fichero(destino / "g.bin");

        EXPECT_EQ(correr(app_dir, destino, pares, {"--politica", politica}), 0);
        if (politica == "omitir") {
            EXPECT_TRUE(leer_fichero(destino / "g.bin") == editado) << "the person's edit was overwritten";
            EXPECT_EQ(res_en(app_dir), "3");
            EXPECT_EQ(nombres_en(destino), std::set<std::string>{"g.bin"});
        } else if (politica == "copia") {
            EXPECT_TRUE(leer_fichero(destino / "g.bin") == editado) << "the person's edit was overwritten";
            EXPECT_TRUE(leer_fichero(destino / "g (2).bin") == contenido);
            EXPECT_EQ(res_en(app_dir), "2");
            EXPECT_EQ(nombres_en(destino), (std::set<std::string>{"g.bin", "g (2).bin"}));
        } else {
            EXPECT_TRUE(leer_fichero(destino / "g.bin") == contenido);
            EXPECT_EQ(res_en(app_dir), "1");
            EXPECT_EQ(nombres_en(destino), std::set<std::string>{"g.bin"});
        }
    }
};

TEST_P(EdicionTrasMuerte, LaEdicionDeLaPersonaSobreviveSegunLaPolitica) {
    QUENDRA_UN_MODO_BASTA();
    int n = 0;
    for (const char* politica : {"omitir", "copia", "sobrescribir"}) {
        for (const auto edicion : kEdiciones) {
            SCOPED_TRACE(std::string(politica) + ", edicion " + std::to_string(static_cast<int>(edicion)));
            editar_tras_colocar(entorno.raiz() / ("destino-" + std::to_string(n++)), politica, edicion);
        }
        // The same size and the very time placed: a file vouched for (or, without marks, flushed
        // before its record) is taken as whole by those, as every sync tool takes them; one not yet
        // vouched for is fetched again, and its bytes tell it is not the document's.
        if (GetParam()) {
            SCOPED_TRACE(std::string(politica) + ", mismo tamano y la hora de antes");
            editar_tras_colocar(entorno.raiz() / ("destino-" + std::to_string(n++)), politica,
                                Edicion::MismoTamanoConLaHoraDeAntes);
        }
    }
}

// A file placed by an earlier version, whose bare mark says only that it is ours: what the person
// changed in it still makes it theirs, as its bytes are no longer what the document's are. (Only a
// cut that leaves the start of the document looks like what a power cut leaves.)
TEST_P(EdicionTrasMuerte, ConLaMarcaDeUnaVersionAnteriorLaEdicionSobrevive) {
    if (!GetParam()) GTEST_SKIP() << "about marks";
    int n = 0;
    for (const char* politica : {"omitir", "copia"}) {
        for (const auto edicion : kEdiciones) {
            if (edicion == Edicion::Cortada) continue;
            SCOPED_TRACE(std::string(politica) + ", edicion " + std::to_string(static_cast<int>(edicion)));
            editar_tras_colocar(entorno.raiz() / ("vieja-" + std::to_string(n++)), politica, edicion, true);
        }
    }
}

// What a power cut leaves of a marked file whose data had not all reached the disk (the start of
// the document, pieces of zeros, its time as placed) is still the download's: fetched again and put
// in its place under every policy, nothing beside it.
TEST_P(EdicionTrasMuerte, LoQueDejaUnApagonSeVuelveABajarBajoCadaPolitica) {
    if (!GetParam()) GTEST_SKIP() << "without marks the data is on the disk before the name is";
    std::mt19937 azar(77);
    const std::string contenido = bytes_de(300000, azar);
    for (const char* politica : {"omitir", "copia", "sobrescribir"}) {
        SCOPED_TRACE(politica);
        const std::string clave = std::string("apagon-") + politica;
        const fs::path destino = entorno.raiz() / ("destino-" + clave);
        const auto [app_dir, pares] = colocar_y_morir(clave, contenido, destino, politica);
        const auto ruta = destino / "g.bin";
        struct stat st {};
        ASSERT_EQ(::stat(ruta.c_str(), &st), 0);
        {
            std::string restos = contenido.substr(0, 100000);
            std::fill_n(restos.begin() + 4096, 4096, '\0');
            const Descriptor f(::open(ruta.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
            ASSERT_EQ(::write(f.fd, restos.data(), restos.size()), static_cast<ssize_t>(restos.size()));
            const struct timespec tiempos[2] = {{0, UTIME_OMIT}, st.st_mtim};
            ASSERT_EQ(::futimens(f.fd, tiempos), 0);
        }
        EXPECT_EQ(correr(app_dir, destino, pares, {"--politica", politica}), 0);
        EXPECT_TRUE(leer_fichero(ruta) == contenido);
        EXPECT_EQ(res_en(app_dir), "1");
        EXPECT_EQ(nombres_en(destino), std::set<std::string>{"g.bin"});
    }
}

// A file not yet vouched for whose document changed on the server before the resume: its bytes are
// not the new document's, so nothing tells it from a file the person rewrote with its time set back;
// it stays, and the policy decides as for the person's ("omitir" skips, "copia" puts the new version
// beside it).
TEST_P(EdicionTrasMuerte, UnFicheroSinAvalDeOtraVersionDelDocumentoNoSePisa) {
    if (!GetParam()) GTEST_SKIP() << "without marks the data is on the disk before the name is";
    std::mt19937 azar(78);
    const std::string viejo = bytes_de(200000, azar);
    const std::string nuevo = bytes_de(200000, azar);
    for (const char* politica : {"omitir", "copia"}) {
        SCOPED_TRACE(politica);
        const std::string clave = std::string("version-") + politica;
        const fs::path destino = entorno.raiz() / ("destino-" + clave);
        const auto [app_dir, pares] = colocar_y_morir(clave, viejo, destino, politica);
        servidor.con_estado([&](EstadoServidor& e) { e.documentos[clave].contenido = nuevo; });
        EXPECT_EQ(correr(app_dir, destino, pares, {"--politica", politica}), 0);
        EXPECT_TRUE(leer_fichero(destino / "g.bin") == viejo);
        if (std::string_view(politica) == "omitir") {
            EXPECT_EQ(res_en(app_dir), "3");
            EXPECT_EQ(nombres_en(destino), std::set<std::string>{"g.bin"});
        } else {
            EXPECT_EQ(res_en(app_dir), "2");
            EXPECT_TRUE(leer_fichero(destino / "g (2).bin") == nuevo);
        }
    }
}

// Times in whole seconds and no birth time (ext4 with 128-byte inodes): the person's save of the
// same size, in the second the file was placed, still shows as a later time.
TEST_P(EdicionTrasMuerte, EnUnDiscoDeSegundosLaEdicionDelMismoSegundoSobrevive) {
    if (const auto motivo = DiscoApagable::no_disponible()) GTEST_SKIP() << "no ext4 image here: " << *motivo;
    fs::create_directories(entorno.raiz() / "disco");
    DiscoApagable disco(entorno.raiz() / "disco", 64, {"-I", "128"});
    ASSERT_TRUE(disco.listo()) << "the ext4 image could not be made or mounted";
    int n = 0;
    for (const char* politica : {"omitir", "copia"}) {
        SCOPED_TRACE(politica);
        editar_tras_colocar(disco.raiz() / ("destino-" + std::to_string(n++)), politica, Edicion::MismoTamanoEnSuSitio);
    }
}

// Many files, killed at random points; after each kill the person edits every file the run had put
// in place. No edit is ever overwritten, and the last run ends with every document in place (beside
// the person's file under "copia"; the person's file kept and the document skipped under "omitir").
void EdicionTrasMuerte::ediciones_tras_muertes_al_azar(const fs::path& raiz) {
    std::mt19937 azar(6363);
    for (const char* politica : {"copia", "omitir"}) {
        SCOPED_TRACE(politica);
        const std::string p(politica);
        static int ronda = 0;
        const std::string clave_ronda = p + std::to_string(ronda++) + "-";
        std::map<std::string, std::string> contenidos;  // by name
        std::vector<std::string> pares;
        std::uint64_t total = 0;
        for (int i = 0; i < 60; ++i) {
            const std::string clave = clave_ronda + std::to_string(i);
            const std::string nombre = "f" + std::to_string(i) + ".txt";
            contenidos[nombre] = bytes_de(i % 10 == 0 ? 200000 : 2000 + 100 * static_cast<std::size_t>(i), azar);
            total += contenidos[nombre].size();
            servidor.anadir_documento(clave, contenidos[nombre]);
            pares.push_back(clave + "=" + nombre);
        }
        for (int i = 0; i < 60; ++i) matar_al_umbral(clave_ronda + std::to_string(i));
        const fs::path app_dir = entorno.raiz() / ("app-" + clave_ronda);
        const fs::path destino = raiz / ("destino-" + clave_ronda);
        fs::create_directories(destino);
        std::map<std::string, std::string> editados;  // by name, as the person left them
        int muertes = 0;
        int sin_guardar = 0;  // edited while the state still called them pending
        // Files whose document the state had recorded saved when the person edited a file of theirs:
        // the document is the person's now.
        std::set<std::size_t> guardados;
        for (int vuelta = 0; vuelta < 8; ++vuelta) {
            enviados = 0;
            umbral = std::uniform_int_distribution<std::uint64_t>(1, total / 4)(azar);
            if (correr(app_dir, destino, pares, {"--politica", politica}) == 0) break;
            ++muertes;
            const std::string res = res_en(app_dir);
            std::vector<fs::path> colocados;  // listed first: a file renamed over another passes through the folder
            for (const auto& e : fs::directory_iterator(destino)) {
                const auto nombre = e.path().filename().string();
                if (!e.is_regular_file() || nombre.ends_with(".qebpart") || editados.contains(nombre)) continue;
                colocados.push_back(e.path());
            }
            for (const auto& ruta : colocados) {
                const auto nombre = ruta.filename().string();
                editar(ruta, kEdiciones[(static_cast<std::size_t>(vuelta) + editados.size()) % std::size(kEdiciones)]);
                editados[nombre] = leer_fichero(ruta);
                const auto i = static_cast<std::size_t>(std::stoi(nombre.substr(1)));
                if (i < res.size() && res[i] == '0') {
                    ++sin_guardar;
                } else {
                    guardados.insert(i);
                }
            }
        }
        EXPECT_GE(muertes, 2) << "the child was hardly killed";
        EXPECT_GE(sin_guardar, 1) << "no file was edited before a save recorded it";
        umbral = UINT64_MAX;
        EXPECT_EQ(correr(app_dir, destino, pares, {"--politica", politica}), 0);
        for (const auto& [nombre, editado] : editados) {
            EXPECT_TRUE(leer_fichero(destino / nombre) == editado) << nombre << ": the person's edit was overwritten";
        }
        // Every document not yet recorded saved when the person edited its file is whole somewhere:
        // under its name, or (copy) beside the person's file.
        std::set<std::string> sumas;
        for (const auto& e : fs::directory_iterator(destino)) sumas.insert(sha256(leer_fichero(e.path())));
        for (const auto& [nombre, c] : contenidos) {
            const auto i = static_cast<std::size_t>(std::stoi(nombre.substr(1)));
            if (guardados.contains(i) || (p == "omitir" && editados.contains(nombre))) continue;
            EXPECT_TRUE(sumas.contains(sha256(c))) << nombre << " is nowhere";
        }
        for (const auto& e : fs::directory_iterator(destino)) {
            const auto nombre = e.path().filename().string();
            const bool copia = nombre.find(" (") != std::string::npos;
            EXPECT_TRUE(contenidos.contains(nombre) || (p == "copia" && copia)) << nombre;
        }
    }
}

TEST_P(EdicionTrasMuerte, CadaEdicionTrasMuertesAlAzarQueda) {
    QUENDRA_UN_MODO_BASTA();
    ediciones_tras_muertes_al_azar(entorno.raiz());
}

// The same where times move in whole seconds: the person's edits land in the second of the placing.
TEST_P(EdicionTrasMuerte, CadaEdicionTrasMuertesAlAzarQuedaEnUnDiscoDeSegundos) {
    QUENDRA_UN_MODO_BASTA();
    if (const auto motivo = DiscoApagable::no_disponible()) GTEST_SKIP() << "no ext4 image here: " << *motivo;
    fs::create_directories(entorno.raiz() / "disco");
    DiscoApagable disco(entorno.raiz() / "disco", 64, {"-I", "128"});
    ASSERT_TRUE(disco.listo()) << "the ext4 image could not be made or mounted";
    ediciones_tras_muertes_al_azar(disco.raiz());
}

INSTANTIATE_TEST_SUITE_P(Modos, EdicionTrasMuerte, ::testing::Values(true, false),
                         [](const auto& i) { return std::string(i.param ? "con_marcas" : "sin_marcas"); });

}  // namespace
}  // namespace quendra::pruebas
