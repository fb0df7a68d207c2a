// The lock upkeep and the beacon's question with the system's own use detection, a stand-in editor
// that takes the copy when the test tells it to, and clocks the test moves by hand: an office suite
// that shows its copy late (a recovery window, a slow start) keeps the copy listed, its lock and
// its saves, as one that shows it at once does.

#include <gtest/gtest.h>

#include "acciones/abrir/mantenimiento.h"
#include "comun.h"
#include "soporte/guion.h"

namespace quendra::pruebas {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How the stand-in shows that it has the copy: a descriptor open on it, or the office suite's lock
// file beside it (".~lock.<name>#"), as the suite leaves it while a document is open.
enum class Toma { Descriptor, Cerrojo };

// Started with the open; it takes the copy, saves it in place and lets it go, each step when the test
// writes a line. $1 the copy, $2 the text it saves, $3 how it takes the copy.
constexpr const char* kEditor = R"(cerrojo="$(dirname "$1")/.~lock.$(basename "$1")#"
read x
if [ "$3" = descriptor ]; then exec 3<"$1"; else : > "$cerrojo"; fi
echo tomada
read x
printf '%s' "$2" > "$1"
echo guardada
read x
if [ "$3" = descriptor ]; then exec 3<&-; else rm -f "$cerrojo"; fi
echo soltada
read x)";

class UsoTardio : public ConDocumentos {
protected:
    // An office copy listed at the fixed clocks' instant, as an accepted open leaves it.
    fs::path anadir_docx() {
        const auto ruta = anadir_copia("contenido v1", base, "informe - 7.docx");
        std::lock_guard lock(estado.mutex_documentos);
        estado.documentos.back().abierto_en = reloj.monotono;
        programar_renovacion(estado.documentos.back(), reloj.pared, reloj.monotono, 24h);
        return ruta;
    }
    // One upkeep pass `s` after the open, with the system's use detection.
    void pasada_a(std::chrono::seconds s) {
        reloj.monotono = abierto + s;
        OpcionesMantenimiento o;
        o.relojes = reloj.relojes();
        o.limite = 3s;
        o.clasificar = clasificador_lista_del_sistema(reloj.relojes());
        pasada_mantenimiento(app, estado, o);
    }
    // The beacon's question at the clocks' present instant.
    bool baliza() { return documento_en_uso(estado, kClave, clasificador_del_sistema(reloj.relojes()), reloj.relojes()); }
    void subir() {
        red::Cliente cliente;
        pasada_subidas(app, estado, cliente, {});
    }
    // Listed with its lock, here and on the server, with nothing released.
    void sigue_con_bloqueo(const char* cuando) {
        SCOPED_TRACE(cuando);
        const auto docs = documentos();
        ASSERT_EQ(docs.size(), 1u);
        EXPECT_TRUE(docs[0].bloqueo_activo);
        EXPECT_NE(docs[0].estado, kSinUsoLiberado);
        EXPECT_EQ(servidor.documento(kClave)->bloqueado_por, "ana");
        EXPECT_TRUE(acciones().empty());
        EXPECT_TRUE(baliza());
    }

    RelojesFijos reloj;
    const RelojMonotono::time_point abierto = reloj.monotono;
};

struct CasoTardio {
    const char* nombre;
    std::chrono::seconds toma;  // when the stand-in first takes the copy, after the open
    Toma como;
};

void PrintTo(const CasoTardio& c, std::ostream* os) { *os << c.nombre; }

class EditorTardio : public UsoTardio, public ::testing::WithParamInterface<CasoTardio> {};

// Before the stand-in takes the copy, every upkeep pass and every beacon question keep it listed
// with its lock; while it has it, the lock stays and its save goes up whole; once it lets go, the
// copy goes 3 s later and its lock is given back. Taken at 6 s this is what always happened; at 25 s
// and 45 s the copy used to be dropped and released at 17 s, and the save never went up.
TEST_P(EditorTardio, ConservaBloqueoYSubeElGuardado) {
    const auto& caso = GetParam();
    const auto ruta = anadir_docx();
    const std::string texto = "guardado tras " + std::to_string(caso.toma.count()) + " s, entero";
    Guion editor(kEditor, {ruta.string(), texto, caso.como == Toma::Descriptor ? "descriptor" : "cerrojo"});

    for (const auto s : {5s, 10s, 17s, 18s, 30s, 44s}) {
        if (s >= caso.toma) break;
        pasada_a(s);
        ASSERT_NO_FATAL_FAILURE(sigue_con_bloqueo(("antes de tomarla, a los " + std::to_string(s.count()) + " s").c_str()));
    }

    editor.escribir_linea("toma");
    ASSERT_EQ(editor.leer_linea(), "tomada");
    pasada_a(caso.toma);
    ASSERT_NO_FATAL_FAILURE(sigue_con_bloqueo("tomada"));
    EXPECT_TRUE(documentos()[0].visto_bloqueado);

    editor.escribir_linea("guarda");
    ASSERT_EQ(editor.leer_linea(), "guardada");
    // The save's time set back, so the version reads as settled without waiting for the clock's tick.
    fs::last_write_time(ruta, base + 1h);
    subir();
    EXPECT_EQ(servidor.documento(kClave)->contenido, texto);
    pasada_a(caso.toma + 2s);
    ASSERT_NO_FATAL_FAILURE(sigue_con_bloqueo("guardada"));

    editor.escribir_linea("suelta");
    ASSERT_EQ(editor.leer_linea(), "soltada");
    pasada_a(caso.toma + 4s);
    ASSERT_NO_FATAL_FAILURE(sigue_con_bloqueo("recien soltada"));
    pasada_a(caso.toma + 7s);
    EXPECT_TRUE(documentos().empty());
    EXPECT_EQ(acciones(), std::vector<std::string>{"liberar"});
    EXPECT_EQ(servidor.documento(kClave)->bloqueado_por, "");
    EXPECT_FALSE(baliza());
    EXPECT_EQ(servidor.documento(kClave)->contenido, texto);
}

INSTANTIATE_TEST_SUITE_P(Casos, EditorTardio,
                         ::testing::Values(CasoTardio{"a_los_6_s", 6s, Toma::Descriptor},
                                           CasoTardio{"a_los_25_s", 25s, Toma::Descriptor},
                                           CasoTardio{"a_los_45_s", 45s, Toma::Descriptor},
                                           CasoTardio{"a_los_25_s_con_cerrojo", 25s, Toma::Cerrojo},
                                           CasoTardio{"a_los_45_s_con_cerrojo", 45s, Toma::Cerrojo}),
                         [](const auto& info) { return std::string(info.param.nombre); });

// An office copy that nothing ever takes keeps its lock up to 12 hours after the open, and a change
// made to it meanwhile goes up; at 12 hours it goes and its lock is given back.
TEST_F(UsoTardio, NuncaTomadaEsperaDoceHoras) {
    const auto ruta = anadir_docx();
    pasada_a(5s);
    pasada_a(17s);
    ASSERT_NO_FATAL_FAILURE(sigue_con_bloqueo("a los 17 s"));
    reescribir(ruta, "cambio sin programa a la vista", base + 1h);
    subir();
    EXPECT_EQ(servidor.documento(kClave)->contenido, "cambio sin programa a la vista");
    pasada_a(12h - 1s);
    ASSERT_NO_FATAL_FAILURE(sigue_con_bloqueo("a las 12 h menos 1 s"));

    pasada_a(12h);
    EXPECT_TRUE(documentos().empty());
    EXPECT_EQ(acciones(), std::vector<std::string>{"liberar"});
    EXPECT_EQ(servidor.documento(kClave)->bloqueado_por, "");
    EXPECT_TRUE(app.avisos().empty());
}

}  // namespace
}  // namespace quendra::pruebas
