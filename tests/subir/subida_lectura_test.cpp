// Folder upload: a file another program writes while it is read never goes up half old, half new,
// nor does one written in place in ways that leave its last-write time alone: through a shared
// memory mapping the time changes only when a clean page is first written, and on a file system with
// one-second times a write in the same second leaves the same time. Only two whole reads that agree,
// of a settled version, go up.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "acciones/subir/lectura.h"
#include "con_subida.h"
#include "plataforma/identidad.h"
#include "soporte/apagon.h"
#include "soporte/escritores_prueba.h"

namespace quendra::pruebas {
namespace {

namespace fs = std::filesystem;

// A file another program writes while it is read is read again, and goes up whole as it then is; one
// that changes during every read is reported instead. A file saved whole since the walk goes up as it
// now is, whether written in place or saved by renaming a new file over the old one (during the read
// too: the person's last save goes up, not the file that was renamed away); what is no longer a
// regular file does not go up.
TEST_F(ConSubida, AFileChangedWhileItIsReadNeverGoesUpHalfWritten) {
    // Each version of different size and of one repeated letter, so that a mix of two shows.
    const auto version = [](int k) {
        return std::string(200000 + static_cast<std::size_t>(k) * 1000, static_cast<char>('a' + k));
    };
    const auto resumen_put = [](const std::string& put) {
        const auto igual = put.find('=');
        const std::string cuerpo = put.substr(igual + 1);
        const bool uniforme = std::all_of(cuerpo.begin(), cuerpo.end(), [&](char x) { return x == cuerpo[0]; });
        return put.substr(0, igual + 1) + std::to_string(cuerpo.size()) + (uniforme ? cuerpo.substr(0, 1) : "?");
    };
    // Saved as an editor that writes a new file and renames it over the old one.
    const auto renombrando = [](const fs::path& f, const std::string& contenido) {
        escribir_fichero(f.parent_path() / "nuevo", contenido);
        fs::rename(f.parent_path() / "nuevo", f);
    };
    struct Caso {
        const char* nombre;
        int reescrituras;  // during the reads, one at each
        // How those rewrites save the new content; none: written in place.
        std::function<void(const fs::path&, const std::string&)> guardar;
        std::function<void(const fs::path&)> tras_recorrido;  // while the first element request is held
        std::vector<std::string> puts;                         // "key=size" and the letter; "?": mixed
        std::string final;
    };
    const std::string completo = R"({"hechos":200000,"total":200000,"actual":"Completado","completado":true})";
    const std::string sin_subir = R"({"hechos":0,"total":200000,"actual":"Sin subir: 1 fichero","completado":true})";
    const std::vector<Caso> casos = {
        {"una vez durante la lectura", 1, {}, {}, {"el2=201000b"}, completo},
        {"tres veces", 3, {}, {}, {"el2=203000d"}, completo},
        {"en cada lectura", kLecturasSubida, {}, {}, {}, sin_subir},
        {"renombrando durante la lectura", 1, renombrando, {}, {"el2=201000b"}, completo},
        {"renombrando en cada lectura", kLecturasSubida, renombrando, {}, {}, sin_subir},
        {"crecido más allá del límite durante la lectura", 1,
         [](const fs::path& f, const std::string&) { fs::resize_file(f, kTamanoMaximoSubida + 1); }, {}, {},
         sin_subir},
        {"guardado entero tras el recorrido", 0, {}, [&](const fs::path& f) { escribir_fichero(f, version(5)); },
         {"el2=205000f"}, completo},
        {"otro fichero en su lugar", 0, {}, [&](const fs::path& f) { renombrando(f, version(6)); },
         {"el2=206000g"}, completo},
        {"una tubería en su lugar", 0, {},
         [](const fs::path& f) {
             fs::remove(f);
             ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0);
         },
         {}, sin_subir},
        {"una carpeta en su lugar", 0, {},
         [&](const fs::path& f) {
             fs::remove(f);
             escribir_fichero(f / "dentro.bin", version(7));
         },
         {}, sin_subir},
    };
    for (std::size_t n = 0; n < casos.size(); ++n) {
        const Caso& c = casos[n];
        SCOPED_TRACE(c.nombre);
        raiz = entorno.raiz() / "cambiantes" / std::to_string(n) / "proyecto";
        const fs::path fichero = raiz / "datos.bin";
        escribir_fichero(fichero, version(0));
        servidor.olvidar_peticiones();
        servidor.quitar_ajustes();
        servidor.con_estado([](EstadoServidor& e) { e.elementos.clear(); });
        int hechas = 0;
        GanchosSubida ganchos;
        ganchos.durante_lectura = [&](const fs::path& relativa) {
            EXPECT_EQ(relativa, "datos.bin");
            if (hechas >= c.reescrituras) return;
            if (c.guardar) {
                c.guardar(fichero, version(++hechas));
            } else {
                escribir_fichero(fichero, version(++hechas));
            }
        };
        if (c.tras_recorrido) {
            servidor.ajustar("POST", "/api/documentos/subir/elemento", Ajuste{.puerta = true, .veces = 1});
        }
        app.lanzar_tarea([&, ganchos] {
            subir_carpeta_tarea(app, estado, raiz, "dest", servidor.base(), kToken, ganchos);
        });
        if (c.tras_recorrido) {
            ASSERT_TRUE(servidor.esperar_retenidas(1));
            c.tras_recorrido(fichero);
            servidor.abrir_puertas();
        }
        ASSERT_TRUE(esperar_fin(n + 1));

        std::vector<std::string> puts;
        for (const auto& p : contenidos()) puts.push_back(resumen_put(p));
        EXPECT_EQ(puts, c.puts);
        EXPECT_EQ(eventos("progreso-bytes").back(), c.final);
    }
}


constexpr std::size_t kTamano = 4u << 20;

struct CasoEscritor {
    const char* nombre;
    bool mapeado;          // else in place
    bool imagen_segundos;  // on an ext4 image with one-second times (root only)
};

void PrintTo(const CasoEscritor& c, std::ostream* os) { *os << c.nombre; }

class LecturaConEscritor : public ConSubida, public ::testing::WithParamInterface<CasoEscritor> {
protected:
    ~LecturaConEscritor() override {
        app.runtime().detener();  // before the disk goes
        if (reanudacion.joinable()) reanudacion.join();
    }
    std::optional<DiscoApagable> disco;
    std::thread reanudacion;
};

// A program has the file open for writing (its last write an hour old) while it is uploaded. It
// writes nothing; or a new version during the first read only; or one during every read; or, during
// the first read, half of a new version, and the other half a moment later, as a writer the system
// paused half way through: the two reads that may fall in that pause agree, and no time shows the
// writes (through a mapping, once its pages are dirty; in place, within one second on the image).
// Whatever goes up is whole; what changes every time does not go up, and the end says so.
TEST_P(LecturaConEscritor, AFileWrittenInPlaceWithoutANewTimeNeverGoesUpTorn) {
    const CasoEscritor& caso = GetParam();
    fs::path base = entorno.raiz() / "escritor";
    if (caso.imagen_segundos) {
        if (const auto motivo = DiscoApagable::no_disponible()) GTEST_SKIP() << "no loop image here: " << *motivo;
        disco.emplace(entorno.raiz(), 64, std::vector<std::string>{"-I", "128"});
        ASSERT_TRUE(disco->listo()) << "the ext4 image could not be made or mounted";
        base = disco->raiz();
    }
    enum class Escritura { ninguna, primera, cada, pausada };
    struct Caso {
        const char* nombre;
        Escritura escritura;
        std::vector<std::string> puts;
        std::string final;
    };
    const auto completo = R"({"hechos":4194304,"total":4194304,"actual":"Completado","completado":true})";
    const std::vector<Caso> casos = {
        {"abierto sin escribir", Escritura::ninguna, {"el2=4194304a"}, completo},
        {"durante la primera lectura", Escritura::primera, {"el2=4194304b"}, completo},
        {"durante cada lectura", Escritura::cada, {},
         R"({"hechos":0,"total":4194304,"actual":"Sin subir: 1 fichero","completado":true})"},
        {"pausado a mitad de una escritura", Escritura::pausada, {"el2=4194304b"}, completo},
    };
    for (std::size_t n = 0; n < casos.size(); ++n) {
        const Caso& c = casos[n];
        SCOPED_TRACE(c.nombre);
        raiz = base / std::to_string(n) / "proyecto";
        const fs::path fichero = raiz / "datos.bin";
        escribir_fichero(fichero, std::string(kTamano, 'a'));
        servidor.olvidar_peticiones();
        servidor.con_estado([](EstadoServidor& e) { e.elementos.clear(); });
        std::unique_ptr<Escritor> escritor;
        if (caso.mapeado) {
            auto m = std::make_unique<EscritorMapeado>(fichero, kTamano);
            ASSERT_TRUE(m->listo());
            escritor = std::move(m);
        } else {
            auto s = std::make_unique<EscritorEnSitio>(fichero, kTamano);
            ASSERT_TRUE(s->listo());
            escritor = std::move(s);
        }
        escritor->envejecer();
        int hechas = 0;
        GanchosSubida ganchos;
        ganchos.durante_lectura = [&](const fs::path&) {
            ++hechas;
            if (c.escritura == Escritura::cada || (c.escritura == Escritura::primera && hechas == 1)) {
                escritor->escribir(hechas);
            } else if (c.escritura == Escritura::pausada && hechas == 1) {
                escritor->escribir(1, 0, kTamano / 2);
                reanudacion = std::thread([&] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                    escritor->escribir(1, kTamano / 2, kTamano);
                });
            }
        };
        app.lanzar_tarea([&, ganchos] {
            subir_carpeta_tarea(app, estado, raiz, "dest", servidor.base(), kToken, ganchos);
        });
        ASSERT_TRUE(esperar_fin(n + 1));
        if (reanudacion.joinable()) reanudacion.join();

        // "key=size" and the letter; "?" for a mix.
        std::vector<std::string> puts;
        for (const auto& p : servidor.peticiones("PUT", "*")) puts.push_back(p.segmentos.back() + "=" + resumen_cuerpo(p.cuerpo));
        EXPECT_EQ(puts, c.puts);
        EXPECT_EQ(eventos("progreso-bytes").back(), c.final);
    }
}

INSTANTIATE_TEST_SUITE_P(Casos, LecturaConEscritor,
                         ::testing::Values(CasoEscritor{"mapeado", true, false},
                                           CasoEscritor{"mapeado_con_horas_de_un_segundo", true, true},
                                           CasoEscritor{"en_sitio_con_horas_de_un_segundo", false, true}),
                         [](const auto& info) { return std::string(info.param.nombre); });

// A file whose last-write time is ahead of the clock (made where the clock was set wrong) can share
// its time with no write made now: it goes up, after two reads, with no wait for its time to pass.
TEST_F(ConSubida, AFileDatedInTheFutureGoesUp) {
    escribir_fichero(raiz / "a.txt", "del futuro");
    fs::last_write_time(raiz / "a.txt", fs::file_time_type::clock::now() + std::chrono::hours(1));
    app.lanzar_tarea([&] { subir_carpeta_tarea(app, estado, raiz, "dest", servidor.base(), kToken); });
    ASSERT_TRUE(esperar_fin());
    EXPECT_EQ(contenidos(), std::vector<std::string>{"el2=del futuro"});
    EXPECT_EQ(eventos("progreso-bytes").back(), R"({"hechos":10,"total":10,"actual":"Completado","completado":true})");
}

// Closing the application while a read waits for its version to settle ends the wait at once, and
// the file is reported as not uploaded.
TEST_F(ConSubida, ClosingEndsTheWaitForAVersionToSettle) {
    escribir_fichero(raiz / "a.txt", "recien escrito");
    GanchosSubida ganchos;
    std::atomic<int> lecturas{0};
    ganchos.durante_lectura = [&](const fs::path&) { ++lecturas; };
    app.lanzar_tarea([&, ganchos] { subir_carpeta_tarea(app, estado, raiz, "dest", servidor.base(), kToken, ganchos); });
    ASSERT_TRUE(hasta([&] { return lecturas == 1; }));
    app.pedir_cierre();
    ASSERT_TRUE(esperar_fin());
    EXPECT_EQ(lecturas.load(), 1);
    EXPECT_TRUE(servidor.peticiones("PUT", "*").empty());
    EXPECT_EQ(eventos("progreso-bytes").back(),
              R"({"hechos":0,"total":14,"actual":"Sin subir: 1 fichero","completado":true})");
}

}  // namespace
}  // namespace quendra::pruebas
