// Folder upload: name-conflict questions when the window is closed, and when several uploads ask at
// once and share the one window; the state that holds the questions.

#include <algorithm>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "con_subida.h"

namespace quendra::pruebas {
namespace {

namespace fs = std::filesystem;

struct CasoVentanaCerrada {
    const char* nombre;
    bool sigue_en_conflicto;  // the server answers "conflicto" to everything once the window is closed
    std::vector<std::string> ficheros;  // "name resolution" of each file request, in order
};

void PrintTo(const CasoVentanaCerrada& c, std::ostream* os) { *os << c.nombre; }

class VentanaCerrada : public ConSubida, public ::testing::WithParamInterface<CasoVentanaCerrada> {};

// Closing the window answers the open question "omitir", as the person's choice; with nobody left to
// ask, every later conflict of that upload is answered "omitir" too, once, whatever the server then
// says, and that file counts as not uploaded: nobody chose to leave it out.
TEST_P(VentanaCerrada, EachLaterConflictIsOmittedOnTheServer) {
    escribir_fichero(raiz / "a.txt", "a");
    escribir_fichero(raiz / "b.txt", "b");
    existente("x1", "a.txt");
    existente("x2", "b.txt");
    subir();
    esperar_pregunta(1);
    if (GetParam().sigue_en_conflicto) {
        servidor.ajustar("POST", "/api/documentos/subir/elemento", Ajuste{.cuerpo = R"({"estado":"conflicto"})"});
    }
    cerrar_preguntas(estado);
    ASSERT_TRUE(esperar_fin());
    std::vector<std::string> ficheros;
    for (const auto& c : cuerpos_elementos()) {
        if (c["tipo"] == "D") ficheros.push_back(c["nombre"].get<std::string>() + " " + c.value("resolucion", "-"));
    }
    EXPECT_EQ(ficheros, GetParam().ficheros);
    EXPECT_EQ(eventos("conflicto-detectado").size(), 1u);
    EXPECT_TRUE(servidor.peticiones("PUT", "*").empty());
    EXPECT_EQ(eventos("progreso-bytes").back(),
              R"({"hechos":0,"total":2,"actual":"Sin subir: 1 fichero","completado":true})");
}

INSTANTIATE_TEST_SUITE_P(
    Casos, VentanaCerrada,
    ::testing::Values(
        CasoVentanaCerrada{"omitidos", false, {"a.txt -", "a.txt omitir", "b.txt -", "b.txt omitir"}},
        CasoVentanaCerrada{"siempre_en_conflicto",
                           true,
                           {"a.txt -", "a.txt omitir", "a.txt omitir", "b.txt -", "b.txt omitir"}}),
    [](const auto& info) { return std::string(info.param.nombre); });

// The user closes the window just as a conflict is about to be put: the question is not left waiting
// for a window that is gone; the file is skipped, the server told "omitir", and the upload ends
// reporting it, since nobody chose to skip it.
TEST_F(ConSubida, AWindowClosedAsAQuestionIsPutLeavesNoQuestionWaiting) {
    escribir_fichero(raiz / "a.txt", "a");
    existente("x1", "a.txt");
    GanchosSubida ganchos;
    ganchos.antes_de_preguntar = [this] { cerrar_preguntas(estado); };
    app.lanzar_tarea(
        [&, ganchos] { subir_carpeta_tarea(app, estado, raiz, "dest", servidor.base(), kToken, ganchos); });
    ASSERT_TRUE(esperar_fin());
    std::vector<std::string> ficheros;
    for (const auto& c : cuerpos_elementos()) {
        if (c["tipo"] == "D") ficheros.push_back(c["nombre"].get<std::string>() + " " + c.value("resolucion", "-"));
    }
    EXPECT_EQ(ficheros, (std::vector<std::string>{"a.txt -", "a.txt omitir"}));
    EXPECT_TRUE(preguntas_abiertas(estado).empty());
    EXPECT_TRUE(eventos("conflicto-detectado").empty());
    EXPECT_TRUE(registro->ajustes.empty()) << "the window is not grown for a question nobody can see";
    EXPECT_EQ(eventos("progreso-bytes").back(),
              R"({"hechos":0,"total":1,"actual":"Sin subir: 1 fichero","completado":true})");
    EXPECT_EQ(app.avisos(), (std::vector<AvisoMostrado>{
                                {"Subida de carpeta incompleta", "No se pudo subir 1 fichero.", ""}}));
}

TEST_F(ConSubida, ASecondUploadDoesNotCloseTheWindowUnderTheFirst) {
    escribir_fichero(raiz / "a.txt", "a");
    existente("x1", "a.txt");
    subir();
    const auto id = esperar_pregunta(1);
    const fs::path otra = entorno.raiz() / "local" / "otra";
    fs::create_directories(otra);
    subir_otra(otra);
    ASSERT_TRUE(esperar_fin(1));
    EXPECT_EQ(registro->cierres, std::vector<bool>{false});
    resolver_conflicto(estado, id, {"omitir", false});
    ASSERT_TRUE(esperar_fin(2));
    EXPECT_EQ(registro->cierres, (std::vector<bool>{false, true}));
    EXPECT_EQ(registro->ventanas, 2) << "each upload asks for the window; the window side keeps one";
}

// Two uploads meet a name conflict each: the window shows the first question, the second waits
// unseen (and the window keeps its question size) until the first is answered, then is shown; each
// upload ends with its own text, and the one that did not all go up gives its notice.
TEST_F(ConSubida, TwoUploadsPutTheirQuestionsOneAtATimeAndEachEndsWithItsOwnText) {
    escribir_fichero(raiz / "a.txt", "a");
    existente("x1", "a.txt");
    const fs::path otra = otra_en_conflicto("otra", "p1", "b.txt", "x2", "bb");
    servidor.ajustar("PUT", "/api/documentos/x2", Ajuste{.estado = 500});
    const auto preguntas = [&] { return eventos("conflicto-detectado"); };

    subir();
    ASSERT_TRUE(registro->esperar([&] { return registro->ajustes.size() == 1; }));
    subir_otra(otra);
    ASSERT_TRUE(hasta([&] { return preguntas_abiertas(estado).size() == 2; }));
    EXPECT_EQ(preguntas(), std::vector<std::string>{R"({"id":0,"nombre":"a.txt"})"});
    // What a page that only now listens is shown: the question on screen, not the waiting one.
    EXPECT_EQ(pregunta_mostrada(estado), (ConflictoDetectado{0, "a.txt"}));

    resolver_conflicto(estado, 0, {"versionar", false});
    ASSERT_TRUE(hasta([&] { return preguntas().size() == 2; }));
    EXPECT_EQ(preguntas().back(), R"({"id":1,"nombre":"b.txt"})");
    EXPECT_EQ(pregunta_mostrada(estado), (ConflictoDetectado{1, "b.txt"}));
    // The first upload ends meanwhile; the window stays for the second.
    ASSERT_TRUE(esperar_fin(1));
    EXPECT_EQ(registro->con([&] { return registro->cierres; }), std::vector<bool>{false});
    resolver_conflicto(estado, 1, {"sobrescribir", false});
    ASSERT_TRUE(esperar_fin(2));

    EXPECT_EQ(registro->cierres, (std::vector<bool>{false, true}));
    EXPECT_EQ(registro->ajustes,
              (std::vector<std::tuple<int, int, bool>>{{400, 290, true}, {400, 290, true}, {360, 84, false}}));
    EXPECT_EQ(contenidos(), (std::vector<std::string>{"x1=a", "x2=bb"}));
    EXPECT_EQ(eventos("progreso-bytes", 0).back(), R"({"hechos":1,"total":1,"actual":"Completado","completado":true})");
    EXPECT_EQ(eventos("progreso-bytes", 1).back(),
              R"({"hechos":0,"total":2,"actual":"Sin subir: 1 fichero","completado":true})");
    EXPECT_EQ(eventos("progreso-elementos", 1).front(), R"({"hechos":0,"total":2,"actual":"otra"})");
    EXPECT_EQ(app.avisos(), (std::vector<AvisoMostrado>{
                                {"Subida de carpeta incompleta", "No se pudo subir 1 fichero.", ""}}));
    EXPECT_FALSE(pregunta_mostrada(estado).has_value());
}

// Three uploads ask at once. "Aplicar a todos" answers the rest of its own upload only; a question
// answered while another is shown (the page never does, a command may) leaves the one shown; the
// window keeps its question size until the last question is answered and closes at the last end.
TEST_F(ConSubida, ThreeUploadsAskInTurnAndAnAnswerForAllStaysWithItsUpload) {
    escribir_fichero(raiz / "a.txt", "a");
    escribir_fichero(raiz / "b.txt", "b");
    existente("x1", "a.txt");
    existente("x2", "b.txt");
    const fs::path otras[] = {entorno.raiz() / "local" / "otra1", entorno.raiz() / "local" / "otra2"};
    escribir_fichero(otras[0] / "a.txt", "c");
    escribir_fichero(otras[1] / "a.txt", "d");
    servidor.con_estado([](EstadoServidor& e) {
        for (const char* n : {"1", "2"}) {
            e.elementos.push_back({std::string("p") + n, "dest", "C", std::string("otra") + n});
            e.elementos.push_back({std::string("y") + n, std::string("p") + n, "D", "a.txt"});
            e.documentos[std::string("y") + n] = Documento{};
        }
    });
    const auto preguntas = [&] { return eventos("conflicto-detectado"); };

    subir();
    ASSERT_TRUE(registro->esperar([&] { return registro->ajustes.size() == 1; }));
    // Each asks before the next starts, so that the ids follow the uploads.
    for (std::size_t n = 0; n < 2; ++n) {
        registro->con([&] { registro->elegida = otras[n]; });
        ASSERT_TRUE(subir_carpeta_cmd(app, pares()).has_value());
        ASSERT_TRUE(hasta([&] { return preguntas_abiertas(estado).size() == n + 2; }));
    }
    EXPECT_EQ(preguntas(), std::vector<std::string>{R"({"id":0,"nombre":"a.txt"})"});

    // For all of the first upload: its b.txt is not asked about, the other uploads still are.
    resolver_conflicto(estado, 0, {"sobrescribir", true});
    ASSERT_TRUE(esperar_fin(1));
    ASSERT_TRUE(hasta([&] { return preguntas().size() == 2; }));
    EXPECT_EQ(pregunta_mostrada(estado), (ConflictoDetectado{1, "a.txt"}));
    resolver_conflicto(estado, 2, {"versionar", false});
    ASSERT_TRUE(esperar_fin(2));
    EXPECT_EQ(pregunta_mostrada(estado), (ConflictoDetectado{1, "a.txt"}));
    EXPECT_EQ(preguntas().size(), 2u);
    resolver_conflicto(estado, 1, {"omitir", false});
    ASSERT_TRUE(esperar_fin(3));

    EXPECT_EQ(registro->cierres, (std::vector<bool>{false, false, true}));
    EXPECT_EQ(registro->ajustes,
              (std::vector<std::tuple<int, int, bool>>{{400, 290, true}, {400, 290, true}, {360, 84, false}}));
    auto puts = contenidos();
    std::sort(puts.begin(), puts.end());
    EXPECT_EQ(puts, (std::vector<std::string>{"x1=a", "x2=b", "y2=d"}));
    for (std::uint32_t subida = 0; subida < 3; ++subida) {
        EXPECT_TRUE(eventos("progreso-bytes", subida).back().find(R"("actual":"Completado")") != std::string::npos)
            << subida;
    }
    EXPECT_TRUE(app.avisos().empty());
}

// The server holds an answered question's request while another upload asks (shown, since none
// is), then puts the same file in conflict again: that upload's new question waits behind the one
// shown and comes once it is answered.
TEST_F(ConSubida, AQuestionAskedAgainWhileAnotherUploadsIsShownWaitsItsTurn) {
    escribir_fichero(raiz / "a.txt", "a");
    existente("x1", "a.txt");
    const fs::path otra = otra_en_conflicto("otra", "p1", "b.txt", "x2", "bb");
    const auto preguntas = [&] { return eventos("conflicto-detectado"); };

    subir();
    ASSERT_TRUE(hasta([&] { return preguntas().size() == 1; }));
    servidor.ajustar("POST", "/api/documentos/subir/elemento",
                     Ajuste{.cuerpo = R"({"estado":"conflicto"})", .puerta = true, .veces = 1});
    resolver_conflicto(estado, 0, {"sobrescribir", false});
    ASSERT_TRUE(servidor.esperar_retenidas(1));
    subir_otra(otra);
    ASSERT_TRUE(hasta([&] { return preguntas().size() == 2; }));
    EXPECT_EQ(preguntas().back(), R"({"id":1,"nombre":"b.txt"})");
    servidor.abrir_puertas();
    ASSERT_TRUE(hasta([&] { return preguntas_abiertas(estado).size() == 2; }));
    EXPECT_EQ(pregunta_mostrada(estado), (ConflictoDetectado{1, "b.txt"}));

    resolver_conflicto(estado, 1, {"versionar", false});
    ASSERT_TRUE(hasta([&] { return preguntas().size() == 3; }));
    EXPECT_EQ(preguntas().back(), R"({"id":2,"nombre":"a.txt"})");
    resolver_conflicto(estado, 2, {"versionar", false});
    ASSERT_TRUE(esperar_fin(2));
    EXPECT_EQ(registro->cierres, (std::vector<bool>{false, true}));
    EXPECT_EQ(registro->ajustes, (std::vector<std::tuple<int, int, bool>>{
                                     {400, 290, true}, {360, 84, false}, {400, 290, true}, {400, 290, true},
                                     {360, 84, false}}));
    auto puts = contenidos();
    std::sort(puts.begin(), puts.end());
    EXPECT_EQ(puts, (std::vector<std::string>{"x1=a", "x2=bb"}));
}

// The application quits with one upload's question shown and another's waiting: its windows'
// close once its tasks can no longer start, which answers both; nothing runs, nothing waits, and
// what the questions held is released with the state.
TEST_F(ConSubida, QuittingWithQuestionsOpenLeavesNothingWaiting) {
    escribir_fichero(raiz / "a.txt", "a");
    existente("x1", "a.txt");
    const fs::path otra = otra_en_conflicto("otra", "p1", "a.txt", "x2", "b");
    subir();
    ASSERT_TRUE(hasta([&] { return preguntas_abiertas(estado).size() == 1; }));
    subir_otra(otra);
    ASSERT_TRUE(hasta([&] { return preguntas_abiertas(estado).size() == 2; }));

    app.runtime().detener();
    cerrar_preguntas(estado);
    EXPECT_TRUE(preguntas_abiertas(estado).empty());
    EXPECT_FALSE(pregunta_mostrada(estado).has_value());
    EXPECT_TRUE(servidor.peticiones("PUT", "*").empty());
    EXPECT_TRUE(registro->cierres.empty());
}

// Closing the window while one upload's question is shown and another's waits answers both
// "omitir": both uploads end, no question is left, and an upload started afterwards has its own
// question shown at once.
TEST_F(ConSubida, ClosingWithQuestionsOfTwoUploadsEndsBothAndALaterQuestionIsShown) {
    dos_preguntas_abiertas("a.txt", "b");
    if (HasFatalFailure()) return;

    cerrar_preguntas(estado);
    ASSERT_TRUE(esperar_fin(2));
    EXPECT_TRUE(preguntas_abiertas(estado).empty());
    EXPECT_FALSE(pregunta_mostrada(estado).has_value());
    EXPECT_EQ(eventos("conflicto-detectado").size(), 1u);
    EXPECT_TRUE(servidor.peticiones("PUT", "*").empty());

    subir();
    ASSERT_TRUE(hasta([&] { return eventos("conflicto-detectado").size() == 2; }));
    EXPECT_EQ(eventos("conflicto-detectado").back(), R"({"id":2,"nombre":"a.txt"})");
    resolver_conflicto(estado, 2, {"omitir", false});
    ASSERT_TRUE(esperar_fin(3));
}

// Answers for the question of `quien`, noted in `recibidas` as "quien:resolucion" ("ninguna": none).
auto anotador(std::vector<std::string>& recibidas) {
    return [&recibidas](std::string quien) {
        return [&recibidas, quien](std::optional<EleccionConflicto> e) {
            recibidas.push_back(quien + ":" + (e ? e->resolucion : "ninguna"));
        };
    };
}

TEST(EstadoSubir, AnswersGoToTheirQuestionOnceAndAReusedIdDropsTheOldOne) {
    EstadoSubir estado;
    std::vector<std::string> recibidas;
    const auto anotar = anotador(recibidas);
    EXPECT_EQ(registrar_conflicto(estado, "a.txt", anotar("a")), 0u);
    EXPECT_EQ(registrar_conflicto(estado, "b.txt", anotar("b")), 1u);
    // A page that only now listens is shown what is still waiting.
    EXPECT_EQ(preguntas_abiertas(estado), (std::vector<ConflictoDetectado>{{0, "a.txt"}, {1, "b.txt"}}));
    entregar_resolucion(estado, 1, {"duplicar", false});
    EXPECT_EQ(preguntas_abiertas(estado), (std::vector<ConflictoDetectado>{{0, "a.txt"}}));
    entregar_resolucion(estado, 1, {"omitir", false});  // answered already
    entregar_resolucion(estado, 9, {"omitir", false});  // unknown
    // The counter wraps after 2^32 questions: the id in use is taken over.
    estado.contador = 0;
    EXPECT_EQ(registrar_conflicto(estado, "c.txt", anotar("c")), 0u);
    EXPECT_EQ(preguntas_abiertas(estado), (std::vector<ConflictoDetectado>{{0, "c.txt"}}));
    cerrar_preguntas(estado);
    EXPECT_TRUE(preguntas_abiertas(estado).empty());
    EXPECT_EQ(recibidas, (std::vector<std::string>{"b:duplicar", "a:ninguna", "c:ninguna"}));
}

// An upload registers its question only while the window has not been closed since it began; a
// close answers whatever it finds registered. Either way no question outlives the window.
TEST(EstadoSubir, AQuestionIsRegisteredOnlyWhileTheWindowIsOpen) {
    EstadoSubir estado;
    std::vector<std::string> recibidas;
    const auto anotar = anotador(recibidas);
    const auto vistos = estado.cierres_ventana.load();
    EXPECT_EQ(registrar_conflicto_si_abierta(estado, vistos, "a.txt", anotar("a")), 0u);
    cerrar_preguntas(estado);
    EXPECT_EQ(estado.cierres_ventana.load(), vistos + 1);
    EXPECT_EQ(registrar_conflicto_si_abierta(estado, vistos, "b.txt", anotar("b")), std::nullopt);
    EXPECT_TRUE(preguntas_abiertas(estado).empty());
    // An upload begun after the close has a window again.
    EXPECT_EQ(registrar_conflicto_si_abierta(estado, vistos + 1, "c.txt", anotar("c")), 1u);
    EXPECT_EQ(recibidas, (std::vector<std::string>{"a:ninguna"}));
}

}  // namespace
}  // namespace quendra::pruebas
