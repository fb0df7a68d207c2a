// Folder upload: what counts as left out by the person's choice. Only an answer of the person is a
// choice: the remembered "omitir" of an answer for all counts only where the server skipped the
// file, and a question nobody was there to see is no answer at all.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "con_subida.h"

namespace quendra::pruebas {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// a.txt exists on the server; the person answers its question "Omitir" for all. b.txt and c.txt are
// new: their first request carries the remembered "omitir", and the server answers each as the case
// says (after the question, so a server gone then fails them too).
TEST_F(ConSubida, ARememberedSkipIsTheChoiceOnlyWhenTheServerSkipsTheFile) {
    struct Caso {
        const char* nombre;
        Contestacion respuesta;  // to b.txt's and c.txt's requests
        bool cortar = false;     // instead: every connection after the question closes unanswered
        std::string final;
        std::vector<AvisoMostrado> avisos;
    };
    const std::string dos = R"({"hechos":0,"total":6,"actual":"Sin subir: 2 ficheros","completado":true})";
    const std::vector<AvisoMostrado> aviso = {{"Subida de carpeta incompleta", "No se pudieron subir 2 ficheros.", ""}};
    const std::vector<Caso> casos = {
        {"omitido", {200, R"({"estado":"omitido"})"}, false,
         R"({"hechos":6,"total":6,"actual":"Completado","completado":true})", {}},
        {"sin-permiso", {200, R"({"estado":"sin-permiso"})"}, false, dos, aviso},
        {"demasiado-grande", {413, R"({"estado":"demasiado-grande"})"}, false, dos, aviso},
        {"error del servidor", {500, "Internal Server Error", "text/plain"}, false, dos, aviso},
        {"conexión cerrada", {}, true, dos, aviso},
    };
    const Caso* actual = nullptr;
    servidor.ruta("POST", "/api/documentos/subir/elemento",
                  [&actual](const PeticionRecibida& p, const std::vector<std::string>&, EstadoServidor& e) {
                      const auto cuerpo = json::parse(p.cuerpo);
                      const auto nombre = cuerpo["nombre"].get<std::string>();
                      const bool omitir = cuerpo.value("resolucion", "") == "omitir";
                      if (nombre == "a.txt") {
                          return omitir ? Contestacion{200, R"({"estado":"omitido"})"}
                                        : Contestacion{409, R"({"estado":"conflicto"})"};
                      }
                      if (omitir) return actual->respuesta;
                      const std::string clave = "k-" + nombre;
                      e.documentos[clave] = Documento{};
                      return Contestacion{200, json{{"estado", "creado"}, {"clave", clave}}.dump()};
                  });
    for (std::size_t n = 0; n < casos.size(); ++n) {
        const Caso& c = casos[n];
        SCOPED_TRACE(c.nombre);
        actual = &c;
        raiz = entorno.raiz() / "casos" / std::to_string(n) / "proyecto";
        escribir_fichero(raiz / "a.txt", "a");
        escribir_fichero(raiz / "b.txt", "bb");
        escribir_fichero(raiz / "c.txt", "ccc");
        servidor.olvidar_peticiones();
        servidor.quitar_ajustes();
        const auto avisos_antes = app.avisos().size();

        subir();
        const auto id = esperar_pregunta(n + 1);
        if (c.cortar) {
            servidor.ajustar("POST", "/api/documentos/subir/elemento", Ajuste{.corte = Corte::AntesDeResponder});
        }
        resolver_conflicto(estado, id, {"omitir", true});
        ASSERT_TRUE(esperar_fin(n + 1));

        // A request on a kept connection that closes unanswered is sent again once, by the HTTP client.
        std::vector<std::string> ficheros;
        for (const auto& p : servidor.peticiones("POST", "/api/documentos/subir/elemento")) {
            const auto cuerpo = json::parse(p.cuerpo);
            const std::string pedido = cuerpo["nombre"].get<std::string>() + " " + cuerpo.value("resolucion", "-");
            if (cuerpo["tipo"] == "D" && (ficheros.empty() || ficheros.back() != pedido)) ficheros.push_back(pedido);
        }
        EXPECT_EQ(ficheros, (std::vector<std::string>{"a.txt -", "a.txt omitir", "b.txt omitir", "c.txt omitir"}));
        EXPECT_TRUE(servidor.peticiones("PUT", "*").empty());
        EXPECT_EQ(eventos("progreso-bytes").back(), c.final);
        const auto avisos = app.avisos();
        EXPECT_EQ(std::vector<AvisoMostrado>(avisos.begin() + static_cast<long>(avisos_antes), avisos.end()), c.avisos);
    }
}

// Two uploads ask at once and the person closes the window: the question on screen is left out as
// the person's "omitir"; the one waiting behind it was never seen, so its file did not go up and the
// end says so. An upload that began before the close meets its conflict only after it, when a later
// upload has opened a new window: nobody of its window is there, and its file is reported too.
TEST_F(ConSubida, AQuestionNobodySawIsNoChoice) {
    dos_preguntas_abiertas("b.txt", "bb");
    if (HasFatalFailure()) return;

    cerrar_preguntas(estado);
    ASSERT_TRUE(esperar_fin(2));
    EXPECT_EQ(eventos("progreso-bytes", 0).back(), R"({"hechos":1,"total":1,"actual":"Completado","completado":true})");
    EXPECT_EQ(eventos("progreso-bytes", 1).back(),
              R"({"hechos":0,"total":2,"actual":"Sin subir: 1 fichero","completado":true})");
    EXPECT_EQ(app.avisos(), (std::vector<AvisoMostrado>{
                                {"Subida de carpeta incompleta", "No se pudo subir 1 fichero.", ""}}));

    // The third upload is held at its first request while the window closes and a fourth opens one.
    const fs::path tercera = otra_en_conflicto("tercera", "p3", "c.txt", "x3", "c");
    servidor.ajustar("POST", "/api/documentos/subir/elemento", Ajuste{.puerta = true, .veces = 1});
    subir_otra(tercera);
    ASSERT_TRUE(servidor.esperar_retenidas(1));
    cerrar_preguntas(estado);
    const fs::path cuarta = entorno.raiz() / "local" / "cuarta";
    fs::create_directories(cuarta);
    subir_otra(cuarta);
    servidor.abrir_puertas();
    ASSERT_TRUE(esperar_fin(4));
    EXPECT_EQ(eventos("conflicto-detectado").size(), 1u);
    EXPECT_EQ(eventos("progreso-bytes", 2).back(),
              R"({"hechos":0,"total":1,"actual":"Sin subir: 1 fichero","completado":true})");
    EXPECT_TRUE(servidor.peticiones("PUT", "*").empty());
}

// The person answers a.txt's question "Omitir" for all, and then the window goes: closed by the
// person, or replaced by a later upload's. b.txt is new and its request carries the remembered
// "omitir": a skip the server makes of it is still that person's choice, a refusal is a failure, and a
// conflict it reports can be put to nobody, so b.txt did not go up and nobody chose that.
TEST_F(ConSubida, ARememberedSkipOutlivesTheWindowButAConflictAfterItIsNobodysChoice) {
    struct Caso {
        const char* nombre;
        bool otra_subida;     // else the person closes the window
        Contestacion primera;  // to b.txt's first request; "omitido" to any later one
        std::vector<std::string> pedidos;
        std::string final;
    };
    const std::string completo = R"({"hechos":3,"total":3,"actual":"Completado","completado":true})";
    const std::string uno = R"({"hechos":0,"total":3,"actual":"Sin subir: 1 fichero","completado":true})";
    const Contestacion conflicto{409, R"({"estado":"conflicto"})"};
    const std::vector<Caso> casos = {
        {"cerrada, omitido", false, {200, R"({"estado":"omitido"})"}, {"b.txt omitir"}, completo},
        {"cerrada, sin-permiso", false, {200, R"({"estado":"sin-permiso"})"}, {"b.txt omitir"}, uno},
        {"cerrada, 500", false, {500, "Internal Server Error", "text/plain"}, {"b.txt omitir"}, uno},
        {"cerrada, conflicto", false, conflicto, {"b.txt omitir", "b.txt omitir"}, uno},
        {"sustituida, omitido", true, {200, R"({"estado":"omitido"})"}, {"b.txt omitir"}, completo},
        {"sustituida, conflicto", true, conflicto, {"b.txt omitir", "b.txt omitir"}, uno},
    };
    const Caso* actual = nullptr;
    int pedidos_b = 0;
    servidor.ruta("POST", "/api/documentos/subir/elemento",
                  [&](const PeticionRecibida& p, const std::vector<std::string>&, EstadoServidor&) {
                      const auto cuerpo = json::parse(p.cuerpo);
                      const auto nombre = cuerpo["nombre"].get<std::string>();
                      const bool omitir = cuerpo.value("resolucion", "") == "omitir";
                      if (cuerpo["tipo"] == "C") return Contestacion{200, R"({"estado":"creado","clave":"c1"})"};
                      if (nombre == "a.txt") {
                          return omitir ? Contestacion{200, R"({"estado":"omitido"})"} : Contestacion{409, R"({"estado":"conflicto"})"};
                      }
                      if (!omitir) return Contestacion{500, "no se pidió omitir", "text/plain"};
                      return pedidos_b++ == 0 ? actual->primera : Contestacion{200, R"({"estado":"omitido"})"};
                  });
    for (std::size_t n = 0; n < casos.size(); ++n) {
        const Caso& c = casos[n];
        SCOPED_TRACE(c.nombre);
        actual = &c;
        pedidos_b = 0;
        raiz = entorno.raiz() / "ventana" / std::to_string(n) / "proyecto";
        escribir_fichero(raiz / "a.txt", "aa");
        escribir_fichero(raiz / "b.txt", "b");
        servidor.olvidar_peticiones();
        const auto avisos_antes = app.avisos().size();
        const auto preguntas_antes = eventos("conflicto-detectado").size();
        const auto fines = registro->con([&] { return registro->cierres.size(); });

        subir();
        ASSERT_TRUE(hasta([&] { return preguntas_abiertas(estado).size() == 1; }));
        const auto id = preguntas_abiertas(estado).front().id;
        // a.txt's "omitir" is held while the window goes.
        servidor.ajustar("POST", "/api/documentos/subir/elemento", Ajuste{.puerta = true, .veces = 1});
        resolver_conflicto(estado, id, {"omitir", true});
        ASSERT_TRUE(servidor.esperar_retenidas(1));
        if (c.otra_subida) {
            cerrar_preguntas(estado);  // the later upload comes once the first window is gone
            const fs::path vacia = entorno.raiz() / "ventana" / std::to_string(n) / "vacia";
            fs::create_directories(vacia);
            subir_otra(vacia);
        } else {
            cerrar_preguntas(estado);
        }
        servidor.abrir_puertas();
        ASSERT_TRUE(registro->esperar([&] { return registro->cierres.size() >= fines + (c.otra_subida ? 2 : 1); }));

        std::vector<std::string> pedidos;
        for (const auto& p : servidor.peticiones("POST", "/api/documentos/subir/elemento")) {
            const auto cuerpo = json::parse(p.cuerpo);
            if (cuerpo["nombre"] == "b.txt") pedidos.push_back("b.txt " + cuerpo.value("resolucion", "-"));
        }
        EXPECT_EQ(pedidos, c.pedidos);
        EXPECT_EQ(eventos("conflicto-detectado").size(), preguntas_antes + 1);
        EXPECT_TRUE(servidor.peticiones("PUT", "*").empty());
        std::string final;
        for (const auto& e : eventos("progreso-bytes")) {
            if (e.find("\"completado\":true") != std::string::npos && e.find("\"total\":3") != std::string::npos) final = e;
        }
        EXPECT_EQ(final, c.final);
        EXPECT_EQ(app.avisos().size(), avisos_antes + (c.final == completo ? 0 : 1));
    }
}

}  // namespace
}  // namespace quendra::pruebas
