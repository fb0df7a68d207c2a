// A file's identity and version: what a write, a rename over the name or a link changes, the text
// kept across restarts (also as earlier versions wrote it), and the settled rule.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "plataforma/identidad.h"
#include "util/descriptor.h"

namespace quendra {
namespace {

namespace fs = std::filesystem;

class Identidad : public ::testing::Test {
protected:
    Identidad() {
        carpeta = fs::temp_directory_path() / ("quendra-identidad-" + std::to_string(::getpid()));
        fs::remove_all(carpeta);
        fs::create_directories(carpeta);
    }
    ~Identidad() override { fs::remove_all(carpeta); }
    void escribir(const fs::path& ruta, const std::string& texto, std::ios::openmode modo = std::ios::trunc) {
        std::ofstream(ruta, std::ios::binary | modo) << texto;
    }
    VersionFichero ver(const char* nombre) {
        const Descriptor d(::open(carpeta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const auto v = version_en(d.fd, nombre);
        EXPECT_TRUE(v.has_value()) << nombre;
        return v.value_or(VersionFichero{});
    }
    fs::path carpeta;
};

TEST_F(Identidad, LoQueCambiaUnaEscrituraUnRenombradoYUnEnlace) {
    escribir(carpeta / "a", "uno");
    const auto antes = ver("a");
    EXPECT_TRUE(antes.es_regular());
    EXPECT_FALSE(antes.sin_abrir);
    EXPECT_EQ(antes.tamano, 3u);
    EXPECT_EQ(version_de(carpeta / "a"), antes);

    // Written in place: the same file, another version.
    fs::last_write_time(carpeta / "a", antes.hora - std::chrono::hours(1));
    escribir(carpeta / "a", "dos", std::ios::app);
    const auto escrito = ver("a");
    EXPECT_TRUE(escrito.mismo_fichero(antes));
    EXPECT_NE(escrito, antes);
    EXPECT_EQ(escrito.tamano, 6u);

    // A new file renamed over the name: another file.
    escribir(carpeta / "nuevo", "uno");
    fs::rename(carpeta / "nuevo", carpeta / "a");
    EXPECT_FALSE(ver("a").mismo_fichero(antes));

    // A link is looked at itself, unless followed; an open descriptor is looked at through itself.
    fs::create_symlink(carpeta / "a", carpeta / "enlace");
    EXPECT_FALSE(ver("enlace").es_regular());
    EXPECT_TRUE(ver("enlace").mismo_fichero(ver("enlace")));
    EXPECT_EQ(version_de(carpeta / "enlace"), ver("a"));
    const Descriptor abierto(::open((carpeta / "a").c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(version_en(abierto.fd, ""), ver("a"));
    EXPECT_TRUE(ver("").es_carpeta());
    EXPECT_FALSE(version_de(carpeta / "nada").has_value());
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(Identidad, ElTextoSeLeeTrasUnReinicioYEnSusFormasAnteriores) {
    escribir(carpeta / "a", "contenido");
    fs::create_directory(carpeta / "c");
    const auto a = ver("a");
    const auto c = ver("c");
    const auto texto = texto_version(a);
    const auto anotada = leer_version_anotada(texto);
    ASSERT_TRUE(anotada.has_value()) << texto;
    EXPECT_TRUE(es_la_anotada(a, *anotada));

    // The same file system mounted again under another device number.
    const auto sin_dispositivo = texto.substr(texto.find(':'));
    const auto otro_dispositivo = leer_version_anotada("99999" + sin_dispositivo);
    ASSERT_TRUE(otro_dispositivo.has_value());
    EXPECT_TRUE(es_la_anotada(a, *otro_dispositivo));

    // As earlier versions wrote them: a file's size without its time, a folder's identity alone.
    const auto sin_hora = texto.substr(0, texto.rfind(':'));
    ASSERT_TRUE(leer_version_anotada(sin_hora).has_value()) << sin_hora;
    EXPECT_TRUE(es_la_anotada(a, *leer_version_anotada(sin_hora)));
    EXPECT_EQ(texto_version(c).find(':', texto_version(c).rfind(':') + 1), std::string::npos);
    EXPECT_TRUE(es_la_anotada(c, *leer_version_anotada(texto_version(c))));
    EXPECT_FALSE(es_la_anotada(c, *anotada));
    EXPECT_FALSE(es_la_anotada(a, *leer_version_anotada(texto_version(c))));

    // Another time, another size, another file: not the version noted.
    struct Caso {
        const char* nombre;
        std::function<void()> cambio;
    };
    const Caso casos[] = {
        {"otra hora", [&] { fs::last_write_time(carpeta / "a", a.hora + std::chrono::seconds(5)); }},
        {"otro tamano", [&] { escribir(carpeta / "a", "x", std::ios::app); }},
        {"otro fichero", [&] {
             escribir(carpeta / "b", "contenido");
             fs::last_write_time(carpeta / "b", a.hora);
             fs::rename(carpeta / "b", carpeta / "a");
         }},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        escribir(carpeta / "a", "contenido");
        const auto base = ver("a");
        const auto nota = *leer_version_anotada(texto_version(base));
        caso.cambio();
        EXPECT_FALSE(es_la_anotada(ver("a"), nota));
    }

    for (const char* malo : {"", "1:2", "1:2:3:4", "1:2:3.0", "a:2:3.0:4", "1:2:3.0:x", "1:2:3.0:4:5:6", "1:2:3.0:4:5:6.0:7"}) {
        EXPECT_FALSE(leer_version_anotada(malo).has_value()) << malo;
    }
}

TEST_F(Identidad, UnaVersionSoloSeFiaPasadoElGrano) {
    escribir(carpeta / "a", "x");
    const auto ahora = HoraFichero::clock::now();
    const auto v = ver("a");
    EXPECT_FALSE(version_asentada(v, ahora));
    EXPECT_TRUE(version_asentada(v, v.hora + kGranoHoraFichero + std::chrono::milliseconds(1)));

    // Set back past the grain, in whole seconds: settled at once, and any later write shows.
    const Descriptor d(::open((carpeta / "a").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    ASSERT_TRUE(fijar_hora_escritura(d.fd, hora_asentada(ahora)));
    const auto atrasada = ver("a");
    EXPECT_TRUE(version_asentada(atrasada, ahora));
    EXPECT_EQ(atrasada.hora, hora_asentada(ahora));
    ASSERT_EQ(::write(d.fd, "y", 1), 1);
    EXPECT_GT(ver("a").hora, atrasada.hora);
}

}  // namespace
}  // namespace quendra
