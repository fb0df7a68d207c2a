// What a restart makes of a file an earlier run placed, on folders made here (no server): a file
// is the download's only while it is still the version placed; the person's change, whatever the
// way, makes it the person's, and what a power cut leaves of it stays the download's.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "acciones/bajar/carpetas.h"
#include "acciones/bajar/colocacion.h"
#include "acciones/bajar/hallazgo.h"
#include "plataforma/identidad.h"
#include "soporte/entorno.h"
#include "util/descriptor.h"

namespace quendra::pruebas {
namespace {

using namespace quendra::bajar;
namespace fs = std::filesystem;
using Que = Hallazgo::Que;

constexpr const char* kAtributo = "user.quendra.bajada";
const std::string kMarca = "1700000000001/4";
const std::string kContenido(3000, 'd');

// How the earlier run left the file: marked with the version placed, that mark vouched for by the
// flush pass (before or after the change), or, without marks, the version on record before the
// rename (with the data flushed first, or not).
enum class Modo { Colocada, Avalada, AvaladaTrasCambio, Registro, RegistroVaciado };
enum class Cambio {
    Ninguno,
    Anadido,
    ReescritoMismoTamano,
    Sustituido,
    CortadoPorApagon,
    HoraAnterior,
    CopiaConSuHora,
    HoraPosterior,
    Borrado
};

class HallazgoTest : public ConEntornoAislado {
protected:
    HallazgoTest() {
        fs::create_directories(carpeta);
        dir.fd = ::open(carpeta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }

    // Placed as a run places it: written to its partial file, given the time it is placed with,
    // marked (or put on record) and renamed.
    std::optional<ParcialRegistrado> colocar_como_la_bajada(const std::string& nombre, bool con_marca, bool vaciado) {
        const std::string parcial = nombre + ".qebpart";
        {
            const Descriptor f(::openat(dir.fd, parcial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
            EXPECT_EQ(::write(f.fd, kContenido.data(), kContenido.size()), static_cast<ssize_t>(kContenido.size()));
            EXPECT_TRUE(fijar_hora_escritura(f.fd, hora_asentada(HoraFichero::clock::now())));
            if (con_marca) {
                EXPECT_TRUE(marcar(f.fd, kMarca));
                EXPECT_EQ(marcar_colocado(f.fd, kMarca), true);
            }
        }
        std::optional<ParcialRegistrado> registro;
        if (!con_marca) {
            registro = ParcialRegistrado{(carpeta / parcial).string(), kContenido.size(), ""};
            registro->colocado = (carpeta / nombre).string();
            registro->colocado_id = identidad_en(dir.fd, parcial).value_or("");
            registro->vaciado = vaciado;
        }
        EXPECT_EQ(::renameat(dir.fd, parcial.c_str(), dir.fd, nombre.c_str()), 0);
        return registro;
    }

    void cambiar(const std::string& nombre, Cambio c) {
        const auto ruta = carpeta / nombre;
        struct stat antes {};
        ASSERT_EQ(::stat(ruta.c_str(), &antes), 0);
        const auto poner_hora = [&](const struct timespec& hora) {
            const struct timespec tiempos[2] = {{0, UTIME_OMIT}, hora};
            ASSERT_EQ(::utimensat(AT_FDCWD, ruta.c_str(), tiempos, 0), 0);
        };
        switch (c) {
            case Cambio::Ninguno: break;
            case Cambio::Anadido: {
                const Descriptor f(::open(ruta.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
                ASSERT_EQ(::write(f.fd, "\nmio", 4), 4);
                break;
            }
            case Cambio::ReescritoMismoTamano: {
                // As an editor that saves in place, or cp over the file.
                const Descriptor f(::open(ruta.c_str(), O_WRONLY | O_CLOEXEC));
                const std::string mio(kContenido.size(), 'p');
                ASSERT_EQ(::pwrite(f.fd, mio.data(), mio.size(), 0), static_cast<ssize_t>(mio.size()));
                break;
            }
            case Cambio::Sustituido: {
                // Another file of the same bytes and time renamed over it, its attributes copied.
                char marca[512];
                const ssize_t n = ::getxattr(ruta.c_str(), kAtributo, marca, sizeof marca);
                escribir_fichero(carpeta / "nuevo", kContenido);
                if (n > 0) {
                    ASSERT_EQ(::setxattr((carpeta / "nuevo").c_str(), kAtributo, marca, static_cast<size_t>(n), 0), 0);
                }
                const struct timespec tiempos[2] = {{0, UTIME_OMIT}, antes.st_mtim};
                ASSERT_EQ(::utimensat(AT_FDCWD, (carpeta / "nuevo").c_str(), tiempos, 0), 0);
                fs::rename(carpeta / "nuevo", ruta);
                break;
            }
            case Cambio::CortadoPorApagon:
                // What a power cut leaves when the data had not reached the disk: the file, its time
                // as placed, shorter.
                ASSERT_EQ(::truncate(ruta.c_str(), 1000), 0);
                poner_hora(antes.st_mtim);
                break;
            case Cambio::HoraAnterior:
                poner_hora({antes.st_mtim.tv_sec - 3600, 0});
                break;
            case Cambio::CopiaConSuHora: {
                // A shorter backup copied over it keeping its own older time (cp -p writes in place).
                const Descriptor f(::open(ruta.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
                ASSERT_EQ(::write(f.fd, "copia", 5), 5);
                poner_hora({antes.st_mtim.tv_sec - 3600, 0});
                break;
            }
            case Cambio::HoraPosterior:
                poner_hora({antes.st_mtim.tv_sec + 1, 0});
                break;
            case Cambio::Borrado: fs::remove(ruta); break;
        }
    }

    fs::path carpeta = entorno.raiz() / "destino";
    Descriptor dir;
};

TEST_F(HallazgoTest, SoloLaVersionColocadaEsDeLaBajada) {
    const Cambio cambios[] = {Cambio::Ninguno,        Cambio::Anadido,          Cambio::ReescritoMismoTamano,
                              Cambio::Sustituido,     Cambio::CortadoPorApagon, Cambio::HoraAnterior,
                              Cambio::CopiaConSuHora, Cambio::HoraPosterior,    Cambio::Borrado};
    const Modo modos[] = {Modo::Colocada, Modo::Avalada, Modo::AvaladaTrasCambio, Modo::Registro, Modo::RegistroVaciado};
    constexpr Que P = Que::PropioSinAval, E = Que::Entero, L = Que::DeLaPersona, N = Que::Nada;
    // By change (rows) and way of leaving the file (columns, in the order of `modos`).
    const Que esperado[std::size(cambios)][std::size(modos)] = {
        {P, E, E, P, E},  // unchanged
        {L, L, L, L, L},  // a line appended
        {L, L, L, L, L},  // rewritten in place at the same size (a later time)
        {L, L, L, L, L},  // another file, same bytes, time and mark, renamed over it
        // Cut short, its time as placed: what a power cut leaves of data not yet on the disk; once
        // vouched for, or flushed before the record, its data was there, and only the person cuts it.
        {P, L, P, P, L},
        {L, L, L, L, L},  // set to an earlier time (a clock set back, a backup's time)
        {L, L, L, L, L},  // a shorter backup copied over it with its older time
        {L, L, L, L, L},  // set to a later time
        {N, N, N, N, N},  // deleted
    };
    int n = 0;
    for (std::size_t fila = 0; fila < std::size(cambios); ++fila) {
        for (std::size_t columna = 0; columna < std::size(modos); ++columna) {
            const Modo modo = modos[columna];
            SCOPED_TRACE("cambio " + std::to_string(fila) + ", modo " + std::to_string(columna));
            const std::string nombre = "f" + std::to_string(n++) + ".bin";
            const bool con_marca = modo == Modo::Colocada || modo == Modo::Avalada || modo == Modo::AvaladaTrasCambio;
            const auto registro = colocar_como_la_bajada(nombre, con_marca, modo == Modo::RegistroVaciado);
            if (modo == Modo::Avalada) {
                ASSERT_EQ(vaciar_y_avalar(dir.fd, nombre, kMarca), 0);
            }
            cambiar(nombre, cambios[fila]);
            if (modo == Modo::AvaladaTrasCambio && cambios[fila] != Cambio::Borrado) {
                ASSERT_EQ(vaciar_y_avalar(dir.fd, nombre, kMarca), 0);
            }
            for (const char* politica : {"copia", "omitir", "sobrescribir"}) {
                const auto h = juzgar_hallazgo(dir.fd, nombre, kMarca, registro, politica);
                EXPECT_EQ(h.que, esperado[fila][columna]) << politica;
                if (h.que == Que::Entero) {
                    EXPECT_EQ(h.nombre, nombre);
                    EXPECT_EQ(h.tamano, kContenido.size());
                }
                if (h.que == Que::PropioSinAval) {
                    EXPECT_EQ(h.nombre, nombre);
                    EXPECT_TRUE(sigue_igual(dir.fd, nombre, h.visto));
                    // Known by the record alone: the next record keeps what that one noted.
                    EXPECT_EQ(h.anotado, registro ? registro->colocado_id : "");
                }
            }
        }
    }
    // Found unvouched, then changed before the document is fetched again over it: no longer ours.
    colocar_como_la_bajada("g.bin", true, false);
    const auto h = juzgar_hallazgo(dir.fd, "g.bin", kMarca, std::nullopt, "copia");
    ASSERT_EQ(h.que, Que::PropioSinAval);
    cambiar("g.bin", Cambio::Anadido);
    EXPECT_FALSE(sigue_igual(dir.fd, "g.bin", h.visto));
}

// What a power cut leaves of a document (a piece of it, pieces of zeros where the data never reached
// the disk) against what the person leaves (other bytes, a longer file).
TEST_F(HallazgoTest, SoloLosRestosDelDocumentoSonDeLaBajada) {
    std::string documento(5000, '\0');
    for (std::size_t i = 0; i < documento.size(); ++i) documento[i] = static_cast<char>('a' + i % 26);
    escribir_fichero(carpeta / "doc.qebpart", documento);
    const auto con_ceros = [&](std::size_t desde, std::size_t n) {
        std::string r = documento.substr(0, 3000);
        std::fill_n(r.begin() + static_cast<std::ptrdiff_t>(desde), n, '\0');
        return r;
    };
    std::string cambiado = documento.substr(0, 2000);
    cambiado[1500] = 'X';
    const struct {
        const char* caso;
        std::string contenido;
        bool restos;
    } casos[] = {
        {"empty", "", true},
        {"the start of the document", documento.substr(0, 1234), true},
        {"the whole document", documento, true},
        {"a piece of zeros inside", con_ceros(1024, 512), true},
        {"zeros to its end", con_ceros(512, 2488), true},
        {"zeros at the document's size", std::string(documento.size(), '\0'), true},
        {"one byte of the person's", cambiado, false},
        {"zeros not in whole pieces", con_ceros(1000, 600), false},
        {"the person's bytes", std::string(2000, 'p'), false},
        {"longer than the document", documento + "mas", false},
        {"zeros past the document's end", documento + std::string(600, '\0'), false},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.caso);
        escribir_fichero(carpeta / "g.bin", c.contenido);
        EXPECT_EQ(restos_del_documento(dir.fd, "g.bin", "doc.qebpart"), c.restos);
    }
    EXPECT_EQ(restos_del_documento(dir.fd, "no-esta", "doc.qebpart"), false);
    // Stopped (the closing) before it could tell: no answer.
    EXPECT_EQ(restos_del_documento(dir.fd, "g.bin", "doc.qebpart", [] { return false; }), std::nullopt);
}

// Under "copia" the file a run placed may hold a copy name beside the person's; the other policies
// make none, so only the name itself is the download's to find. Nothing is found without a folder.
TEST_F(HallazgoTest, LosNombresDeCopiaSoloBajoCopia) {
    escribir_fichero(carpeta / "a.txt", "de la persona");
    colocar_como_la_bajada("a (2).txt", true, false);
    const auto copia = juzgar_hallazgo(dir.fd, "a.txt", kMarca, std::nullopt, "copia");
    EXPECT_EQ(copia.que, Que::PropioSinAval);
    EXPECT_EQ(copia.nombre, "a (2).txt");
    for (const char* politica : {"omitir", "sobrescribir"}) {
        EXPECT_EQ(juzgar_hallazgo(dir.fd, "a.txt", kMarca, std::nullopt, politica).que, Que::DeLaPersona) << politica;
    }
    // Another file's mark is not this file's ("<id>/4" is not "<id>/45").
    colocar_como_la_bajada("b.txt", true, false);
    EXPECT_EQ(juzgar_hallazgo(dir.fd, "b.txt", kMarca + "5", std::nullopt, "copia").que, Que::DeLaPersona);
    EXPECT_EQ(juzgar_hallazgo(-1, "a.txt", kMarca, std::nullopt, "copia").que, Que::Nada);
}

// A file under a partial file's name is the download's own only while it is the very file noted, or,
// with nothing noted, a regular file that this user made and that carries this file's mark: never a
// link to one, another file's, an unmarked one, nor one someone else made (another user's run into a
// shared folder may carry the same identifier). Only that one is ever removed.
TEST_F(HallazgoTest, SoloElParcialPropioEsDeLaBajada) {
    const auto hacer = [&](const std::string& nombre, const std::optional<std::string>& marca) {
        escribir_fichero(carpeta / nombre, "parcial");
        if (marca) {
            ASSERT_EQ(::setxattr((carpeta / nombre).c_str(), kAtributo, marca->data(), marca->size(), 0), 0);
        }
    };
    hacer("propio.qebpart", kMarca);
    hacer("de-otro-fichero.qebpart", kMarca + "5");
    hacer("sin-marca.qebpart", std::nullopt);
    fs::create_symlink("propio.qebpart", carpeta / "enlace.qebpart");
    hacer("ajeno.qebpart", kMarca);
    // Root in the test machine can make it someone else's; elsewhere that case says nothing.
    const bool ajeno = ::chown((carpeta / "ajeno.qebpart").c_str(), 65534, 65534) == 0;
    const auto identidad = identidad_en(dir.fd, "sin-marca.qebpart");
    ASSERT_TRUE(identidad.has_value());
    hacer("sustituido.qebpart", std::nullopt);
    const auto antes = identidad_en(dir.fd, "sustituido.qebpart");
    ASSERT_TRUE(antes.has_value());
    // Held open, so the replacement cannot be given the freed inode again.
    const Descriptor viejo(::openat(dir.fd, "sustituido.qebpart", O_RDONLY | O_CLOEXEC));
    fs::remove(carpeta / "sustituido.qebpart");
    hacer("sustituido.qebpart", kMarca);
    const struct {
        const char* nombre;
        std::string identidad;
        bool propio;
    } casos[] = {
        {"propio.qebpart", "", true},
        {"de-otro-fichero.qebpart", "", false},
        {"sin-marca.qebpart", "", false},
        {"enlace.qebpart", "", false},
        {"ajeno.qebpart", "", !ajeno},
        {"sin-marca.qebpart", *identidad, true},
        {"sustituido.qebpart", *antes, false},
        {"propio.qebpart", *identidad, false},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(std::string(c.nombre) + (c.identidad.empty() ? " by its mark" : " by identity"));
        EXPECT_EQ(parcial_propio(dir.fd, c.nombre, c.identidad, c.identidad.empty() ? kMarca : std::string()), c.propio);
    }
    for (const auto& c : casos) {
        if (c.propio) continue;
        borrar_parcial_propio(dir.fd, c.nombre, c.identidad, c.identidad.empty() ? kMarca : std::string());
        EXPECT_TRUE(fs::exists(fs::symlink_status(carpeta / c.nombre))) << c.nombre;
    }
    borrar_parcial_propio(dir.fd, "propio.qebpart", "", kMarca);
    EXPECT_FALSE(fs::exists(carpeta / "propio.qebpart"));
}

}  // namespace
}  // namespace quendra::pruebas
