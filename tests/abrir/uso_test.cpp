/*
 * Checks the rules that weigh whether an opened copy is still in use. clasificar_uso takes the
 * signals kept for a copy, three probes (who holds the file, which windows are titled, whether a
 * process lives) and the present instant, then returns a verdict and updates the signals it keeps.
 * A table drives fake probes through every rule and both sides of its time thresholds. A second
 * test covers how a path becomes the lowered name sought in titles, which extensions count as
 * office ones and which window is picked. A third steps a given clock while real shell children
 * hold a real file.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "acciones/abrir/estado.h"
#include "acciones/abrir/uso.h"
#include "soporte/guion.h"

namespace quendra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Instante = std::chrono::steady_clock::time_point;
using U = UsoDocumento;

// Fixed present for the table; 100000 s leaves room so that subtracting the largest age used,
// 43200 s, still lands after the clock's zero.
const Instante kAhora = Instante{} + 100000s;

// What the fake holding probe answers: free, held, or an error in place of an answer.
enum class Retencion { Libre, Retenido, Fallo };
enum class Libre { Ninguno, Ahora, Igual };  // libre_desde afterwards: none, now, as it was

// Fake probes whose answers are set per case; by default the file is free, the display lists no
// windows and the process is alive.
struct Sondeo {
    Retencion retencion = Retencion::Libre;
    std::optional<std::vector<VentanaTitulada>> ventanas = std::vector<VentanaTitulada>{};
    bool vivo = true;
    int consultas = 0;  // calls to the holding probe

    // Builds the holding, window-list and process-alive probes. Each lambda reads this struct
    // through this, so the Sondeo must outlive any use of the returned probes and stay where it
    // is.
    SondasUso sondas() {
        return {[this](const fs::path&) -> std::expected<bool, std::string> {
                    ++consultas;
                    // The error comes back as a value, not thrown; the table expects it to be
                    // weighed like a held file.
                    if (retencion == Retencion::Fallo) return std::unexpected("sin /proc");
                    return retencion == Retencion::Retenido;
                },
                [this] { return ventanas; }, [this](std::uint32_t) { return vivo; }};
    }
};

// The verdict over every rule and on both sides of every threshold, with the probes' answers and
// the present instant given.
TEST(ClasificarUso, TablaDeVeredictos) {
    // The first entry names the document but has pid 0, so only the second, with its name in other
    // capitals, can be matched.
    const std::vector<VentanaTitulada> con_titulo{{0, "informe - 123 - visor sin pid"}, {4321, "Informe - 123 - Editor"}};
    // Names the document only with pid 0, which the classifier does not take as a window.
    const std::vector<VentanaTitulada> solo_sin_pid{{0, "informe - 123 - editor"}};
    // A window with a pid whose title never names the document.
    const std::vector<VentanaTitulada> otras{{4321, "Otro documento - Editor"}};
    // Inputs are the age since the open, free time, kept pid, seen flags and probe answers;
    // outputs are the verdict and the signals as they must be left afterwards.
    struct Caso {
        const char* nombre;
        std::string ruta;
        std::chrono::milliseconds edad;
        std::optional<std::chrono::milliseconds> libre;  // how long the free period has run
        std::optional<std::uint32_t> pid;
        bool visto_bloqueado, visto_ventana;
        Retencion retencion;
        std::optional<std::vector<VentanaTitulada>> ventanas;
        bool vivo;
        U esperado;
        Libre libre_despues;
        std::optional<std::uint32_t> pid_despues;
        bool bloqueado_despues, ventana_despues;
        // Whether the holding probe must be called exactly once; the empty path and an age under 5
        // s decide without probing.
        bool consulta;
    };
    // Both paths share a stem, so cases differ only in whether the extension is an office one: at
    // 12 s free a never-seen docx stays Indeciso while the pdf gets Desconocido.
    const std::string pdf = "/tmp/s/informe - 123.pdf", docx = "/tmp/s/informe - 123.docx";
    // Worked thresholds: held before and free since kAhora minus 3 s gives Cerrado, while 2999 ms
    // stays Indeciso; a window sighting needs 5 s free instead; a never-seen office copy waits
    // until 43200 s after the open.
    const Caso casos[] = {
        {"sin ruta", "", 1h, {}, {}, false, false, Retencion::Retenido, otras, true, U::Indeciso, Libre::Ninguno, {}, false, false, false},
        {"recien abierto", docx, 4999ms, {}, {}, false, false, Retencion::Retenido, otras, true, U::Indeciso, Libre::Ninguno, {}, false, false, false},
        {"retenido", docx, 5s, 10s, {}, false, false, Retencion::Retenido, otras, true, U::EnUso, Libre::Ninguno, {}, true, false, true},
        {"sondeo fallido cuenta como retenido", docx, 5s, {}, {}, false, false, Retencion::Fallo, otras, true, U::EnUso, Libre::Ninguno, {}, true, false, true},
        {"titulo con el nombre en otras mayusculas", pdf, 1h, 20s, {}, false, false, Retencion::Libre, con_titulo, true, U::EnUso, Libre::Ninguno, 4321u, false, true, true},
        {"titulo sin proceso no cuenta", pdf, 1h, 11s, {}, false, false, Retencion::Libre, solo_sin_pid, true, U::Indeciso, Libre::Igual, {}, false, false, true},
        {"sin pantalla no hay ventanas", pdf, 1h, 11s, {}, false, false, Retencion::Libre, std::nullopt, true, U::Indeciso, Libre::Igual, {}, false, false, true},
        {"proceso de la ventana terminado", pdf, 1h, {}, 77u, false, true, Retencion::Libre, otras, false, U::Cerrado, Libre::Ninguno, 77u, false, true, true},
        {"empieza el periodo libre", pdf, 1h, {}, {}, true, false, Retencion::Libre, otras, true, U::Indeciso, Libre::Ahora, {}, true, false, true},
        {"retenido antes, libre 2.9 s", pdf, 1h, 2999ms, {}, true, false, Retencion::Libre, otras, true, U::Indeciso, Libre::Igual, {}, true, false, true},
        {"retenido antes, libre 3 s", pdf, 1h, 3s, {}, true, true, Retencion::Libre, otras, true, U::Cerrado, Libre::Igual, {}, true, true, true},
        {"ventana antes, libre 4.9 s", pdf, 1h, 4999ms, 77u, false, true, Retencion::Libre, otras, true, U::Indeciso, Libre::Igual, 77u, false, true, true},
        {"ventana antes, libre 5 s", pdf, 1h, 5s, 77u, false, true, Retencion::Libre, otras, true, U::Cerrado, Libre::Igual, 77u, false, true, true},
        {"nunca visto, libre 11.9 s", docx, 1h, 11999ms, {}, false, false, Retencion::Libre, otras, true, U::Indeciso, Libre::Igual, {}, false, false, true},
        {"sin pantalla, visto en ventana, libre 5 s", pdf, 1h, 5s, 77u, false, true, Retencion::Libre, std::nullopt, true, U::Indeciso, Libre::Igual, 77u, false, true, true},
        {"sin pantalla, visto en ventana, no empieza el periodo libre", pdf, 1h, {}, 77u, false, true, Retencion::Libre, std::nullopt, true, U::Indeciso, Libre::Ninguno, 77u, false, true, true},
        {"sin pantalla, proceso de la ventana terminado", pdf, 1h, {}, 77u, false, true, Retencion::Libre, std::nullopt, false, U::Cerrado, Libre::Ninguno, 77u, false, true, true},
        {"sin pantalla, retenido antes, libre 3 s", pdf, 1h, 3s, {}, true, false, Retencion::Libre, std::nullopt, true, U::Cerrado, Libre::Igual, {}, true, false, true},
        {"nunca visto, libre 12 s, ofimatico sigue esperando", docx, 1h, 12s, {}, false, false, Retencion::Libre, otras, true, U::Indeciso, Libre::Igual, {}, false, false, true},
        {"nunca visto, ofimatico, abierto 43199 s", docx, 43199s, 43194s, {}, false, false, Retencion::Libre, otras, true, U::Indeciso, Libre::Igual, {}, false, false, true},
        {"nunca visto, ofimatico, abierto 43200 s", docx, 43200s, 43195s, {}, false, false, Retencion::Libre, otras, true, U::Cerrado, Libre::Igual, {}, false, false, true},
        {"nunca visto, libre 12 s, pdf", pdf, 1h, 12s, {}, false, false, Retencion::Libre, otras, true, U::Desconocido, Libre::Igual, {}, false, false, true},
        {"nunca visto, abierto 43199 s", pdf, 43199s, {}, {}, false, false, Retencion::Libre, otras, true, U::Indeciso, Libre::Ahora, {}, false, false, true},
        {"nunca visto, abierto 43200 s", pdf, 43200s, {}, {}, false, false, Retencion::Libre, otras, true, U::Cerrado, Libre::Ahora, {}, false, false, true},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        // Positional fields: the path, the open instant as kAhora minus the age, then pid and the
        // two seen flags; the free start is set apart below only when the case gives one.
        SenalesUso d{c.ruta, kAhora - c.edad, {}, c.pid, c.visto_bloqueado, c.visto_ventana};
        if (c.libre) d.libre_desde = kAhora - *c.libre;
        // Kept so Libre::Igual can check that the free start was left untouched.
        const auto libre_antes = d.libre_desde;
        // A fresh Sondeo per case starts consultas at 0, so the count checked below is this call's
        // alone.
        Sondeo s{c.retencion, c.ventanas, c.vivo};
        EXPECT_EQ(clasificar_uso(d, s.sondas(), kAhora), c.esperado);
        switch (c.libre_despues) {
            case Libre::Ninguno: EXPECT_FALSE(d.libre_desde.has_value()); break;
            case Libre::Ahora: EXPECT_EQ(d.libre_desde, std::optional(kAhora)); break;
            case Libre::Igual: EXPECT_EQ(d.libre_desde, libre_antes); break;
        }
        EXPECT_EQ(d.pid, c.pid_despues);
        EXPECT_EQ(d.visto_bloqueado, c.bloqueado_despues);
        EXPECT_EQ(d.visto_ventana, c.ventana_despues);
        EXPECT_EQ(s.consultas, c.consulta ? 1 : 0);
    }
}

TEST(ClasificarUso, NombresYExtensiones) {
    struct Caso {
        const char* ruta;
        const char* en_titulo;
        bool ofimatico;
    };
    const Caso casos[] = {
        {"/s/informe - 123.docx", "informe - 123", true},
        {"/s/Informe.Final.XLSX", "informe.final", true},
        {"/s/ÑANDÚ.Odt", "ñandú", true},
        {"/s/plano.pdf", "plano", false},
        {"/s/notas.txt", "notas", false},
        {"/s/.oculto", ".oculto", false},
        {"/s/sin-punto", "sin-punto", false},
        {"/s/raro.", "raro", false},
        {"/s/x.docx.pdf", "x.docx", false},
        {"/s/bad\xff.rtf", "bad\xEF\xBF\xBD", true},
    };
    // Names are lowered, non-ASCII capitals included, and lose only their last extension; a name
    // that is all leading dot stays whole and a trailing dot is dropped. Only the last extension
    // decides office, in any capitals.
    for (const auto& c : casos) {
        EXPECT_EQ(nombre_en_titulo(c.ruta), c.en_titulo) << c.ruta;
        EXPECT_EQ(es_extension_ofimatica(c.ruta), c.ofimatico) << c.ruta;
    }
    // The first window that names it and says whose it is; titles are read as lossy UTF-8.
    const std::vector<VentanaTitulada> ventanas{
        {0, "ÑANDÚ - sin dueño"}, {11, "Lista \xff"}, {12, "Editor — ÑANDÚ"}, {13, "ñandú otra"}};
    // Window 0 names it but has no pid; 12 wins over 13, which also names it, by coming first, and
    // the dash before the name does not stop the match.
    EXPECT_EQ(buscar_ventana_titulo(ventanas, "ñandú"), std::optional<std::uint32_t>(12));
    // The title with a byte that is not UTF-8 matches once the sought name carries the same
    // replacement.
    EXPECT_EQ(buscar_ventana_titulo(ventanas, "lista \xEF\xBF\xBD"), std::optional<std::uint32_t>(11));
    EXPECT_EQ(buscar_ventana_titulo(ventanas, "informe"), std::nullopt);
}

// Real children holding a real copy, weighed with the system's probes at chosen instants: held
// while a child has it open, undecided for under 3 s once it lets go, closed after; the same when
// the holder ends instead of closing.
TEST(ClasificarUso, ProcesosRealesConRelojDado) {
    // The process id in the directory name keeps concurrent runs of this test from sharing the
    // file.
    const auto dir = fs::path(::testing::TempDir()) / ("uso-abrir-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const auto ruta = dir / "presupuesto 7.pdf";
    std::ofstream(ruta) << "%PDF-1.4";
    // The system's own probes, so holding is read from the live children below rather than faked.
    const auto sondas = sondas_del_sistema();
    const Instante t0 = kAhora;

    DocumentoAbierto doc;
    doc.ruta = ruta.string();
    doc.abierto_en = t0;
    // The child opens the copy on descriptor 3 and reports, then waits for a line before closing
    // it and reporting again, so the test decides when the hold ends.
    pruebas::Guion g("exec 3<\"$1\"; echo abierto; read x; exec 3<&-; echo cerrado; read y", {ruta.string()});
    ASSERT_EQ(g.leer_linea(), "abierto");
    // At 4 s the copy is too fresh to probe, so it stays undecided and is not marked as seen held
    // even though the child holds it.
    EXPECT_EQ(clasificar_documento(doc, sondas, t0 + 4s), U::Indeciso);
    EXPECT_FALSE(doc.visto_bloqueado);
    EXPECT_EQ(clasificar_documento(doc, sondas, t0 + 10s), U::EnUso);
    EXPECT_TRUE(doc.visto_bloqueado);
    EXPECT_FALSE(doc.libre_desde.has_value());
    g.escribir_linea("");
    ASSERT_EQ(g.leer_linea(), "cerrado");
    // The first free look starts the free period at 20 s; since it was seen held, 3 s free closes
    // it: 22 s is still undecided, 23 s closed.
    EXPECT_EQ(clasificar_documento(doc, sondas, t0 + 20s), U::Indeciso);
    EXPECT_EQ(doc.libre_desde, std::optional(t0 + 20s));
    EXPECT_EQ(clasificar_documento(doc, sondas, t0 + 22s), U::Indeciso);
    EXPECT_EQ(clasificar_documento(doc, sondas, t0 + 23s), U::Cerrado);

    // Used again: a new free period starts only once it is free again.
    pruebas::Guion h("exec 3<\"$1\"; echo abierto; read x", {ruta.string()});
    ASSERT_EQ(h.leer_linea(), "abierto");
    // Being held again clears the free start, so the earlier 20 s does not count toward closing.
    EXPECT_EQ(clasificar_documento(doc, sondas, t0 + 30s), U::EnUso);
    EXPECT_FALSE(doc.libre_desde.has_value());
    // Closing its input ends the child's read, so its shell exits and the descriptor closes with
    // it.
    h.cerrar_entrada();
    h.recoger();
    // Free again from 31 s, closed at 34 s, 3 s later.
    EXPECT_EQ(clasificar_documento(doc, sondas, t0 + 31s), U::Indeciso);
    EXPECT_EQ(clasificar_documento(doc, sondas, t0 + 34s), U::Cerrado);

    // A copy nobody ever held is judged by its kind after 12 s free.
    SenalesUso nunca{ruta.string(), t0, {}, {}, false, false};
    EXPECT_EQ(clasificar_uso(nunca, sondas, t0 + 5s), U::Indeciso);
    // At 5 s the first probe finds it free and starts the period; 17 s is then 12 s free, and a
    // pdf gets Desconocido rather than waiting as an office copy would.
    EXPECT_EQ(clasificar_uso(nunca, sondas, t0 + 17s), U::Desconocido);
}

}  // namespace
}  // namespace quendra
