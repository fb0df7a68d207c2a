// Folder upload against the fake document server: the walk and its filters, the element requests in
// order with their bodies, the conflict questions and their answers, the content uploads, the events,
// and the progress window's steps.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "acciones/subir/estado.h"
#include "acciones/subir/recorrido.h"
#include "acciones/subir/subida.h"
#include "con_subida.h"
#include "pasos_prueba.h"
#include "servidor/servidor_prueba.h"
#include "soporte/aplicacion_prueba.h"
#include "soporte/carpetas_cerradas.h"
#include "soporte/entorno.h"

namespace quendra::pruebas {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Each element of a walk as "padre|nombre|tamano|C, D or X" (padre "-" for the root; X: neither a
// folder nor a regular file).
std::vector<std::string> resumen(const std::vector<ElementoSubida>& lista) {
    std::vector<std::string> r;
    for (const auto& e : lista) {
        r.push_back((e.padre ? std::to_string(*e.padre) : "-") + "|" + e.nombre + "|" + std::to_string(e.tamano) + "|" +
                    (e.es_carpeta ? "C" : e.especial ? "X" : "D"));
    }
    return r;
}

// A folder holding x.txt and y.txt that the walk cannot read: closed by `modo` (0 or 0400: it may
// be listed, but what it lists cannot be looked at).
void plantar_cerrada(const fs::path& carpeta, fs::perms modo = fs::perms::none) {
    escribir_fichero(carpeta / "x.txt", "x");
    escribir_fichero(carpeta / "y.txt", "yy");
    fs::permissions(carpeta, modo);
}

TEST_F(ConSubida, TheWalkSortsByBytesListsWhatIsNotAFileApartAndSkipsTheFilteredOnes) {
    for (const char* n : {"B.txt", "a.txt", "\xC3\x81.txt", "~$Informe.docx", "~WRL0001.tmp", "Thumbs.db", "THUMBS.DB",
                          "copia.TMP", ".oculto", "x.tmp/dentro.txt", "~$x/y.txt", ".carpeta/z.txt", "vacia/"}) {
        const fs::path p = raiz / n;
        if (std::string(n).ends_with("/")) {
            fs::create_directories(p);
        } else {
            escribir_fichero(p, "12345");
        }
    }
    escribir_fichero(entorno.raiz() / "fuera.txt", "secreto");
    fs::create_symlink(entorno.raiz() / "fuera.txt", raiz / "enlace.txt");
    fs::create_directory_symlink(entorno.raiz(), raiz / "enlace-carpeta");
    fs::create_symlink(entorno.raiz() / "fuera.txt", raiz / "enlace.tmp");
    ASSERT_EQ(::mkfifo((raiz / "tuberia").c_str(), 0600), 0);

    // Links and the FIFO are files by name (so "enlace.tmp" is filtered), never followed.
    EXPECT_EQ(resumen(listar_elementos_carpeta(raiz)), (std::vector<std::string>{
                                                           "-|proyecto|0|C",
                                                           "0|B.txt|5|D",
                                                           "0|a.txt|5|D",
                                                           "0|enlace-carpeta|0|X",
                                                           "0|enlace.txt|0|X",
                                                           "0|tuberia|0|X",
                                                           "0|vacia|0|C",
                                                           "0|x.tmp|0|C",
                                                           "7|dentro.txt|5|D",
                                                           "0|~$x|0|C",
                                                           "9|y.txt|5|D",
                                                           "0|\xC3\x81.txt|5|D",
                                                       }));
    // A path without a final name of its own is the folder "Carpeta".
    EXPECT_EQ(nombre_carpeta_raiz("/"), "Carpeta");
    EXPECT_EQ(nombre_carpeta_raiz("/datos/\xFF"), "Carpeta");
    EXPECT_EQ(nombre_carpeta_raiz("/datos/proyecto/"), "proyecto");
    EXPECT_EQ(listar_elementos_carpeta(raiz).front().nombre, "proyecto");
}

TEST_F(ConSubida, ATreeIsCreatedInWalkOrderAndAnsweredConflictsApplyToTheRest) {
    escribir_fichero(raiz / "B.txt", "bbb");
    escribir_fichero(raiz / "a.txt", "aa");
    escribir_fichero(raiz / "sub" / "c.txt", "c");
    escribir_fichero(raiz / "sub" / "Thumbs.db", "no");
    escribir_fichero(raiz / ".oculto", "no");
    existente("x1", "B.txt");
    existente("x2", "a.txt");

    subir();
    const auto id = esperar_pregunta(1);
    ASSERT_TRUE(resolver_conflicto(estado, id, {"versionar", true}).has_value());
    ASSERT_TRUE(esperar_fin());

    EXPECT_EQ(registro->titulos,
              (std::vector<std::string>{"Subir una carpeta a 127.0.0.2:" + std::to_string(servidor.puerto())}));
    const auto cuerpos = cuerpos_elementos();
    const std::vector<std::string> esperados = {
        R"({"carpetaDestino":"dest","carpetaPadre":"dest","tipo":"C","nombre":"proyecto"})",
        R"({"carpetaDestino":"dest","carpetaPadre":"p0","tipo":"D","nombre":"B.txt","tamano":3})",
        R"({"carpetaDestino":"dest","carpetaPadre":"p0","tipo":"D","nombre":"B.txt","tamano":3,"resolucion":"versionar"})",
        R"({"carpetaDestino":"dest","carpetaPadre":"p0","tipo":"D","nombre":"a.txt","tamano":2,"resolucion":"versionar"})",
        R"({"carpetaDestino":"dest","carpetaPadre":"p0","tipo":"C","nombre":"sub"})",
        R"({"carpetaDestino":"dest","carpetaPadre":"el4","tipo":"D","nombre":"c.txt","tamano":1,"resolucion":"versionar"})",
    };
    std::vector<std::string> enviados;
    for (const auto& p : servidor.peticiones("POST", "/api/documentos/subir/elemento")) enviados.push_back(p.cuerpo);
    EXPECT_EQ(enviados, esperados);
    ASSERT_EQ(cuerpos.size(), esperados.size());
    for (const auto& p : servidor.peticiones("*", "*")) {
        EXPECT_EQ(p.cabecera("Authorization"), "Bearer t-ana");
        EXPECT_FALSE(p.cabecera("X-Qeb-Equipo").has_value());
    }
    EXPECT_EQ(contenidos(), (std::vector<std::string>{"x1=bbb", "x2=aa", "el5=c"}));
    for (const auto& p : servidor.peticiones("PUT", "*"))
        EXPECT_EQ(p.cabecera("Content-Type"), "application/octet-stream");

    EXPECT_EQ(eventos("progreso-elementos"), (std::vector<std::string>{
                                                 R"({"hechos":0,"total":5,"actual":"proyecto"})",
                                                 R"({"hechos":1,"total":5,"actual":"B.txt"})",
                                                 R"({"hechos":2,"total":5,"actual":"a.txt"})",
                                                 R"({"hechos":3,"total":5,"actual":"sub"})",
                                                 R"({"hechos":4,"total":5,"actual":"c.txt"})",
                                                 R"({"hechos":5,"total":5,"actual":"Elementos creados"})",
                                             }));
    EXPECT_EQ(eventos("conflicto-detectado"),
              (std::vector<std::string>{R"({"id":)" + std::to_string(id) + R"(,"nombre":"B.txt"})"}));
    EXPECT_EQ(eventos("progreso-bytes"), (std::vector<std::string>{
                                             R"({"hechos":0,"total":6,"actual":"","completado":false})",
                                             R"({"hechos":0,"total":6,"actual":"B.txt","completado":false})",
                                             R"({"hechos":3,"total":6,"actual":"a.txt","completado":false})",
                                             R"({"hechos":5,"total":6,"actual":"c.txt","completado":false})",
                                             R"({"hechos":6,"total":6,"actual":"Completado","completado":true})",
                                         }));
    // The events come in phase order, every one to all windows.
    std::vector<std::string> orden;
    for (const auto& e : app.eventos()) {
        EXPECT_FALSE(e.ventana.has_value());
        if (orden.empty() || orden.back() != e.evento) orden.push_back(e.evento);
    }
    EXPECT_EQ(orden, (std::vector<std::string>{"progreso-elementos", "conflicto-detectado", "progreso-elementos",
                                               "progreso-bytes"}));
    EXPECT_EQ(registro->ventanas, 1);
    EXPECT_EQ(registro->ajustes, (std::vector<std::tuple<int, int, bool>>{{400, 290, true}, {360, 84, false}}));
    EXPECT_EQ(registro->cierres, std::vector<bool>{true});
    EXPECT_TRUE(app.avisos().empty());
}

// Each answer reaches the server on the same element's second request, and decides its content.
TEST_F(ConSubida, EachConflictAnswerReachesTheServer) {
    struct Caso {
        const char* resolucion;
        std::vector<std::string> contenidos;
    };
    const std::vector<Caso> casos = {
        {"sobrescribir", {"x1=nuevo"}},
        {"versionar", {"x1=nuevo"}},
        {"duplicar", {"el3=nuevo"}},
        {"omitir", {}},
    };
    escribir_fichero(raiz / "B.txt", "nuevo");
    existente("x1", "B.txt");
    std::uint32_t anterior = 0;
    for (std::size_t n = 0; n < casos.size(); ++n) {
        const auto& c = casos[n];
        SCOPED_TRACE(c.resolucion);
        servidor.olvidar_peticiones();
        servidor.con_estado([](EstadoServidor& e) { e.elementos.resize(2); });
        subir();
        const auto id = esperar_pregunta(n + 1);
        // Ids go on across uploads: 0, 1, 2...
        EXPECT_EQ(id, n == 0 ? 0u : anterior + 1);
        anterior = id;
        resolver_conflicto(estado, id, {c.resolucion, false});
        ASSERT_TRUE(esperar_fin(n + 1));
        const auto cuerpos = cuerpos_elementos();
        ASSERT_EQ(cuerpos.size(), 3u);
        EXPECT_FALSE(cuerpos[1].contains("resolucion"));
        EXPECT_EQ(cuerpos[2]["resolucion"], c.resolucion);
        EXPECT_EQ(contenidos(), c.contenidos);
    }
    // An omitted file gets no event of its own in phase 2.
    EXPECT_EQ(eventos("progreso-bytes").back(), R"({"hechos":5,"total":5,"actual":"Completado","completado":true})");
}

// The server's states are compared exactly; what is not created gets no PUT; a folder without a key
// takes its contents with it; the size limit is decided before any request.
TEST_F(ConSubida, AnswersThatCreateNothingAndTheSizeLimit) {
    servidor.ruta("POST", "/api/documentos/subir/elemento",
                  [](const PeticionRecibida& p, const std::vector<std::string>&, EstadoServidor& e) {
                      const auto nombre = json::parse(p.cuerpo)["nombre"].get<std::string>();
                      const std::map<std::string, std::string> respuestas = {
                          {"carpeta-sin-clave", R"({"estado":"creado"})"},
                          {"mayusculas.txt", R"({"estado":"Creado","clave":"k"})"},
                          {"sin-clave.txt", R"({"estado":"creado"})"},
                          {"omitido.txt", R"({"estado":"omitido","clave":"k"})"},
                          {"prohibido.txt", R"({"estado":"sin-permiso"})"},
                          {"grande.txt", R"({"estado":"demasiado-grande"})"},
                          {"raro.txt", R"({"estado":"otro","clave":"k"})"},
                          {"roto.txt", R"({"estado":)"},
                          {"numero.txt", R"({"estado":1})"},
                      };
                      if (const auto it = respuestas.find(nombre); it != respuestas.end())
                          return Contestacion{500, it->second};
                      const std::string clave = "k-" + nombre;
                      e.documentos[clave] = Documento{};
                      return Contestacion{200, json{{"estado", "creado"}, {"clave", clave}}.dump()};
                  });
    for (const char* n :
         {"mayusculas.txt", "sin-clave.txt", "omitido.txt", "prohibido.txt", "grande.txt", "raro.txt", "roto.txt",
          "numero.txt", "bien.txt", "carpeta-sin-clave/dentro.txt", "carpeta-sin-clave/honda/mas.txt"}) {
        escribir_fichero(raiz / n, "x");
    }
    for (const auto& [nombre, tamano] :
         {std::pair{"justo.bin", kTamanoMaximoSubida}, {"enorme.bin", kTamanoMaximoSubida + 1}}) {
        escribir_fichero(raiz / nombre, "");
        fs::resize_file(raiz / nombre, tamano);
    }

    subir(servidor.base() + "//");
    ASSERT_TRUE(esperar_fin());

    std::vector<std::string> pedidos;
    for (const auto& c : cuerpos_elementos()) pedidos.push_back(c["nombre"]);
    EXPECT_EQ(pedidos, (std::vector<std::string>{"proyecto", "bien.txt", "carpeta-sin-clave", "grande.txt", "justo.bin",
                                                 "mayusculas.txt", "numero.txt", "omitido.txt", "prohibido.txt",
                                                 "raro.txt", "roto.txt", "sin-clave.txt"}));
    EXPECT_EQ(servidor.peticiones("POST", "*").size(), pedidos.size()) << "one slash before api";
    const auto puts = servidor.peticiones("PUT", "*");
    ASSERT_EQ(puts.size(), 2u);
    EXPECT_EQ(puts[0].segmentos.back(), "k-bien.txt");
    EXPECT_EQ(puts[1].segmentos.back(), "k-justo.bin");
    EXPECT_EQ(puts[1].cuerpo.size(), kTamanoMaximoSubida);
    // Contents of the folder that got no key are still announced.
    const auto elementos = eventos("progreso-elementos");
    EXPECT_TRUE(std::any_of(elementos.begin(), elementos.end(),
                            [](const std::string& e) { return e.find(R"("actual":"mas.txt")") != std::string::npos; }));
    // Everything that was not created is reported, the file the server skipped unasked included.
    EXPECT_EQ(eventos("progreso-bytes").back(),
              R"({"hechos":16777217,"total":33554444,"actual":"Sin subir: 11 ficheros","completado":true})");
    EXPECT_EQ(app.avisos(), (std::vector<AvisoMostrado>{
                                {"Subida de carpeta incompleta", "No se pudieron subir 11 ficheros.", ""}}));
}

// Every file that does not reach the server is reported at the end, whatever step stopped it, and
// so is a folder the walk could not read; a file the person chose to skip is not. The folder holds
// a.txt (4 B) and b.txt (8 B), and what each case adds.
TEST_F(ConSubida, EveryFileThatDidNotGoUpIsReportedButOneSkippedByChoice) {
    const CarpetasCerradas cerradas = carpetas_cerradas();
    if (cerradas == CarpetasCerradas::en_hijo) return;
    struct Caso {
        const char* nombre;
        std::map<std::string, Contestacion> respuestas;  // element answers by name; the rest are created
        std::function<void(const fs::path&)> preparar;  // more of the local folder
        bool rechazar_put_b = false;
        bool conflicto_b = false;  // b.txt exists: its question is answered "omitir"
        std::vector<std::string> pedidos;  // names of the element requests
        std::vector<std::string> puts;     // keys whose content was sent
        std::string final;                 // the last "progreso-bytes"
        std::vector<AvisoMostrado> avisos;
        bool cerrada = false;  // it holds the folder "cerrada", which the walk cannot read
        std::optional<Contestacion> a_omitir = std::nullopt;  // the answer to "omitir" when not "omitido"
    };
    const auto sin_subir = [](const char* texto) {
        return std::vector<AvisoMostrado>{{"Subida de carpeta incompleta", texto, ""}};
    };
    const auto grande = [](const fs::path& raiz) { fs::resize_file(raiz / "b.txt", kTamanoMaximoSubida + 1); };
    const auto carpeta = [](const fs::path& raiz) {
        escribir_fichero(raiz / "c" / "x.txt", "x");
        escribir_fichero(raiz / "c" / "y.txt", "yy");
    };
    const std::vector<std::string> todos = {"proyecto", "a.txt", "b.txt"};
    const std::string uno = R"({"hechos":4,"total":12,"actual":"Sin subir: 1 fichero","completado":true})";
    const std::vector<Caso> casos = {
        {"sin-permiso", {{"b.txt", {200, R"({"estado":"sin-permiso"})"}}}, {}, false, false, todos, {"k-a.txt"}, uno,
         sin_subir("No se pudo subir 1 fichero.")},
        {"respuesta de error", {{"b.txt", {500, "Internal Server Error", "text/plain"}}}, {}, false, false, todos,
         {"k-a.txt"}, uno, sin_subir("No se pudo subir 1 fichero.")},
        {"demasiado grande para el servidor", {{"b.txt", {413, R"({"estado":"demasiado-grande"})"}}}, {}, false, false,
         todos, {"k-a.txt"}, uno, sin_subir("No se pudo subir 1 fichero.")},
        {"demasiado grande aquí", {}, grande, false, false, {"proyecto", "a.txt"}, {"k-a.txt"},
         R"({"hechos":4,"total":16777221,"actual":"Sin subir: 1 fichero","completado":true})",
         sin_subir("No se pudo subir 1 fichero.")},
        {"carpeta sin crear", {{"c", {500, R"({"estado":"error"})"}}}, carpeta, false, false,
         {"proyecto", "a.txt", "b.txt", "c"}, {"k-a.txt", "k-b.txt"},
         R"({"hechos":12,"total":15,"actual":"Sin subir: 2 ficheros","completado":true})",
         sin_subir("No se pudieron subir 2 ficheros.")},
        {"contenido rechazado", {}, {}, true, false, todos, {"k-a.txt", "k-b.txt"}, uno,
         sin_subir("No se pudo subir 1 fichero.")},
        // Skipped by the server when nobody asked it to: not the person's choice.
        {"omitido sin pedirlo", {{"b.txt", {200, R"({"estado":"omitido"})"}}}, {}, false, false, todos, {"k-a.txt"},
         uno, sin_subir("No se pudo subir 1 fichero.")},
        // A folder not created that holds no file is itself what did not go up, once.
        {"carpeta vacía sin crear", {{"c", {500, R"({"estado":"error"})"}}},
         [](const fs::path& r) { fs::create_directories(r / "c"); }, false, false,
         {"proyecto", "a.txt", "b.txt", "c"}, {"k-a.txt", "k-b.txt"},
         R"({"hechos":12,"total":12,"actual":"Sin subir: 1 carpeta","completado":true})",
         sin_subir("No se pudo subir 1 carpeta.")},
        {"carpeta de carpetas sin crear", {{"c", {500, R"({"estado":"error"})"}}},
         [](const fs::path& r) {
             fs::create_directories(r / "c" / "d" / "e");
             fs::create_directories(r / "c" / "f");
         },
         false, false, {"proyecto", "a.txt", "b.txt", "c"}, {"k-a.txt", "k-b.txt"},
         R"({"hechos":12,"total":12,"actual":"Sin subir: 1 carpeta","completado":true})",
         sin_subir("No se pudo subir 1 carpeta.")},
        {"omitido por elección", {}, {}, false, true, {"proyecto", "a.txt", "b.txt", "b.txt"}, {"k-a.txt"},
         R"({"hechos":12,"total":12,"actual":"Completado","completado":true})", {}},
        // Whatever the server answers to "omitir", the person chose to leave the file out.
        {"omitido por elección, con un error", {}, {}, false, true, {"proyecto", "a.txt", "b.txt", "b.txt"},
         {"k-a.txt"}, R"({"hechos":12,"total":12,"actual":"Completado","completado":true})", {}, false,
         Contestacion{500, R"({"estado":"error"})"}},
        // Its files never enter the count: the folder itself is what did not go up.
        {"carpeta ilegible", {}, [](const fs::path& r) { plantar_cerrada(r / "cerrada"); }, false, false,
         {"proyecto", "a.txt", "b.txt", "cerrada"}, {"k-a.txt", "k-b.txt"},
         R"({"hechos":12,"total":12,"actual":"Sin subir: 1 carpeta","completado":true})",
         sin_subir("No se pudo subir 1 carpeta."), true},
        {"carpeta ilegible y fichero sin permiso", {{"b.txt", {200, R"({"estado":"sin-permiso"})"}}},
         [](const fs::path& r) { plantar_cerrada(r / "cerrada"); }, false, false,
         {"proyecto", "a.txt", "b.txt", "cerrada"}, {"k-a.txt"},
         R"({"hechos":4,"total":12,"actual":"Sin subir: 1 fichero y 1 carpeta","completado":true})",
         sin_subir("No se pudieron subir 1 fichero y 1 carpeta."), true},
        {"carpeta ilegible y carpeta sin crear", {{"c", {500, R"({"estado":"error"})"}}},
         [&carpeta](const fs::path& r) {
             carpeta(r);
             plantar_cerrada(r / "cerrada");
         },
         false, false, {"proyecto", "a.txt", "b.txt", "c", "cerrada"}, {"k-a.txt", "k-b.txt"},
         R"({"hechos":12,"total":15,"actual":"Sin subir: 2 ficheros y 1 carpeta","completado":true})",
         sin_subir("No se pudieron subir 2 ficheros y 1 carpeta."), true},
    };
    const Caso* actual = nullptr;
    servidor.ruta("POST", "/api/documentos/subir/elemento",
                  [&actual](const PeticionRecibida& p, const std::vector<std::string>&, EstadoServidor& e) {
                      const auto cuerpo = json::parse(p.cuerpo);
                      const auto nombre = cuerpo["nombre"].get<std::string>();
                      if (cuerpo.value("resolucion", "") == "omitir") {
                          return actual->a_omitir.value_or(Contestacion{200, R"({"estado":"omitido"})"});
                      }
                      if (actual->conflicto_b && nombre == "b.txt") {
                          return Contestacion{409, R"({"estado":"conflicto"})"};
                      }
                      if (const auto it = actual->respuestas.find(nombre); it != actual->respuestas.end())
                          return it->second;
                      const std::string clave = "k-" + nombre;
                      e.documentos[clave] = Documento{};
                      return Contestacion{200, json{{"estado", "creado"}, {"clave", clave}}.dump()};
                  });
    std::size_t preguntas = 0;
    for (std::size_t n = 0; n < casos.size(); ++n) {
        const Caso& c = casos[n];
        SCOPED_TRACE(c.nombre);
        if (c.cerrada && cerradas == CarpetasCerradas::imposibles) continue;
        actual = &c;
        raiz = entorno.raiz() / "casos" / std::to_string(n) / "proyecto";
        escribir_fichero(raiz / "a.txt", "aaaa");
        escribir_fichero(raiz / "b.txt", "bbbbbbbb");
        if (c.preparar) c.preparar(raiz);
        servidor.olvidar_peticiones();
        servidor.quitar_ajustes();
        if (c.rechazar_put_b) servidor.ajustar("PUT", "/api/documentos/k-b.txt", Ajuste{.estado = 500});
        const auto avisos_antes = app.avisos().size();

        subir();
        if (c.conflicto_b) resolver_conflicto(estado, esperar_pregunta(++preguntas), {"omitir", false});
        ASSERT_TRUE(esperar_fin(n + 1));

        std::vector<std::string> pedidos;
        for (const auto& cuerpo : cuerpos_elementos()) pedidos.push_back(cuerpo["nombre"]);
        EXPECT_EQ(pedidos, c.pedidos);
        std::vector<std::string> puts;
        for (const auto& p : servidor.peticiones("PUT", "*")) puts.push_back(p.segmentos.back());
        EXPECT_EQ(puts, c.puts);
        EXPECT_EQ(eventos("progreso-bytes").back(), c.final);
        const auto avisos = app.avisos();
        EXPECT_EQ(std::vector<AvisoMostrado>(avisos.begin() + static_cast<long>(avisos_antes), avisos.end()), c.avisos);
    }
    if (cerradas == CarpetasCerradas::imposibles) {
        GTEST_SKIP() << "the unreadable folder's cases: " << kSinCarpetasCerradas;
    }
}

// A folder the walk cannot read is created on the server, empty, and what it holds is never known:
// the upload says the folder did not go up, whether it stands alone, next to other failures, or is
// the chosen folder itself.
TEST_F(ConSubida, AFolderTheWalkCannotReadIsCreatedEmptyAndReportedNeverCompleted) {
    switch (carpetas_cerradas()) {
        case CarpetasCerradas::aqui: break;
        case CarpetasCerradas::en_hijo: return;
        case CarpetasCerradas::imposibles: GTEST_SKIP() << kSinCarpetasCerradas;
    }
    struct Caso {
        const char* nombre;
        std::function<void(const fs::path&)> preparar;
        std::vector<std::string> pedidos;  // "parent key|name" of the element requests
        std::string final;                 // the last "progreso-bytes"
        const char* aviso;
    };
    const auto sola = [](fs::perms modo) {
        return [modo](const fs::path& r) { plantar_cerrada(r / "cerrada", modo); };
    };
    const std::vector<Caso> casos = {
        {"cerrada del todo", sola(fs::perms::none), {"dest|proyecto", "p|cerrada"},
         R"({"hechos":0,"total":0,"actual":"Sin subir: 1 carpeta","completado":true})", "No se pudo subir 1 carpeta."},
        {"listada pero sin paso", sola(fs::perms::owner_read), {"dest|proyecto", "p|cerrada"},
         R"({"hechos":0,"total":0,"actual":"Sin subir: 1 carpeta","completado":true})", "No se pudo subir 1 carpeta."},
        // One inside a folder the server did not create: its contents are not known either.
        {"dos, una en una carpeta sin crear",
         [](const fs::path& r) {
             plantar_cerrada(r / "cerrada");
             escribir_fichero(r / "fallida" / "z.txt", "zzz");
             plantar_cerrada(r / "fallida" / "otra");
         },
         {"dest|proyecto", "p|cerrada", "p|fallida"},
         R"({"hechos":0,"total":3,"actual":"Sin subir: 1 fichero y 2 carpetas","completado":true})",
         "No se pudieron subir 1 fichero y 2 carpetas."},
        {"la carpeta elegida", [](const fs::path& r) { plantar_cerrada(r); }, {"dest|proyecto"},
         R"({"hechos":0,"total":0,"actual":"Sin subir: 1 carpeta","completado":true})", "No se pudo subir 1 carpeta."},
    };
    servidor.ruta("POST", "/api/documentos/subir/elemento",
                  [](const PeticionRecibida& p, const std::vector<std::string>&, EstadoServidor&) {
                      const auto nombre = json::parse(p.cuerpo)["nombre"].get<std::string>();
                      if (nombre == "fallida") return Contestacion{500, R"({"estado":"error"})"};
                      return Contestacion{200, json{{"estado", "creado"}, {"clave", nombre.substr(0, 1)}}.dump()};
                  });
    for (std::size_t n = 0; n < casos.size(); ++n) {
        const Caso& c = casos[n];
        SCOPED_TRACE(c.nombre);
        raiz = entorno.raiz() / "cerradas" / std::to_string(n) / "proyecto";
        fs::create_directories(raiz);
        c.preparar(raiz);
        servidor.olvidar_peticiones();
        const auto avisos_antes = app.avisos().size();

        subir();
        ASSERT_TRUE(esperar_fin(n + 1));

        std::vector<std::string> pedidos;
        for (const auto& cuerpo : cuerpos_elementos()) {
            pedidos.push_back(cuerpo["carpetaPadre"].get<std::string>() + "|" + cuerpo["nombre"].get<std::string>());
        }
        EXPECT_EQ(pedidos, c.pedidos);
        EXPECT_TRUE(servidor.peticiones("PUT", "*").empty());
        EXPECT_EQ(eventos("progreso-bytes").back(), c.final);
        const auto avisos = app.avisos();
        EXPECT_EQ(std::vector<AvisoMostrado>(avisos.begin() + static_cast<long>(avisos_antes), avisos.end()),
                  (std::vector<AvisoMostrado>{{"Subida de carpeta incompleta", c.aviso, ""}}));
    }
}

// Failed content uploads still end the upload (every listener learns the end from `completado`),
// but never as done: only the bytes that went up count, and the text and a notice say what did not.
TEST_F(ConSubida, FailedContentUploadsEndTheUploadWithoutShowingItDone) {
    escribir_fichero(raiz / "a.txt", "a");
    escribir_fichero(raiz / "b.txt", "bb");
    escribir_fichero(raiz / "c.txt", "ccc");
    servidor.ajustar("PUT", "/api/documentos/el2", Ajuste{.estado = 500});
    servidor.ajustar("PUT", "/api/documentos/el4", Ajuste{.corte = Corte::AntesDeResponder});
    subir();
    ASSERT_TRUE(esperar_fin());
    EXPECT_EQ(servidor.peticiones("PUT", "*").size(), 3u);
    EXPECT_EQ(eventos("progreso-bytes").back(),
              R"({"hechos":2,"total":6,"actual":"Sin subir: 2 ficheros","completado":true})");
    EXPECT_EQ(app.avisos(), (std::vector<AvisoMostrado>{
                                {"Subida de carpeta incompleta", "No se pudieron subir 2 ficheros.", ""}}));
    EXPECT_EQ(registro->cierres, std::vector<bool>{true});
    // A window page that only starts listening now is shown the last event of each phase.
    const auto mostrados = progreso_mostrado(estado);
    ASSERT_EQ(mostrados.size(), 1u);
    const ProgresoMostrado& mostrado = mostrados.front();
    ASSERT_TRUE(mostrado.elementos && mostrado.bytes);
    std::string elementos;
    std::string bytes;
    escribir_json(elementos, *mostrado.elementos);
    escribir_json(bytes, *mostrado.bytes);
    // As sent, the upload's number included.
    const auto ultimo = [&](const char* nombre) {
        std::string r;
        for (const auto& e : app.eventos()) {
            if (e.evento == nombre) r = e.carga_json;
        }
        return r;
    };
    EXPECT_EQ(elementos, ultimo("progreso-elementos"));
    EXPECT_EQ(bytes, ultimo("progreso-bytes"));
}

TEST_F(ConSubida, AFileReplacedByALinkOrGoneAfterTheWalkIsNotSent) {
    escribir_fichero(raiz / "a.txt", "a");
    escribir_fichero(raiz / "b.txt", "b");
    escribir_fichero(entorno.raiz() / "secreto.txt", "secreto");
    // Held at the first element until the files have changed under the walk.
    servidor.ajustar("POST", "/api/documentos/subir/elemento", Ajuste{.puerta = true, .veces = 1});
    subir();
    ASSERT_TRUE(servidor.esperar_retenidas(1));
    fs::remove(raiz / "a.txt");
    fs::create_symlink(entorno.raiz() / "secreto.txt", raiz / "a.txt");
    fs::remove(raiz / "b.txt");
    servidor.abrir_puertas();
    ASSERT_TRUE(esperar_fin());
    EXPECT_TRUE(servidor.peticiones("PUT", "*").empty());
    EXPECT_EQ(eventos("progreso-bytes").size(), 4u);
    EXPECT_EQ(eventos("progreso-bytes").back(),
              R"({"hechos":0,"total":2,"actual":"Sin subir: 2 ficheros","completado":true})");
    EXPECT_EQ(app.avisos().size(), 1u);
}

// Links (to a file, to a folder) and a FIFO beside ordinary files: the ordinary files go up; the
// others get no element request, are never read (a FIFO read would block, a link's target is
// outside), and the end and its notice count them as files that did not go up.
TEST_F(ConSubida, WhatIsNotAFileIsNotSentAndIsReportedNotUploaded) {
    escribir_fichero(raiz / "a.txt", "a");
    escribir_fichero(raiz / "sub" / "b.txt", "bb");
    escribir_fichero(entorno.raiz() / "fuera" / "secreto.txt", "secreto");
    fs::create_symlink(entorno.raiz() / "fuera" / "secreto.txt", raiz / "enlace.txt");
    fs::create_directory_symlink(entorno.raiz() / "fuera", raiz / "sub" / "enlace-carpeta");
    ASSERT_EQ(::mkfifo((raiz / "tuberia").c_str(), 0600), 0);
    subir();
    ASSERT_TRUE(esperar_fin());

    std::vector<std::string> pedidos;
    for (const auto& cuerpo : cuerpos_elementos()) pedidos.push_back(cuerpo["nombre"]);
    EXPECT_EQ(pedidos, (std::vector<std::string>{"proyecto", "a.txt", "sub", "b.txt"}));
    EXPECT_EQ(contenidos(), (std::vector<std::string>{"el2=a", "el4=bb"}));
    // Each is still announced as the walk reaches it.
    EXPECT_EQ(eventos("progreso-elementos").back(), R"({"hechos":7,"total":7,"actual":"Elementos creados"})");
    const auto bytes = eventos("progreso-bytes");
    EXPECT_EQ(std::count_if(bytes.begin(), bytes.end(),
                            [](const std::string& e) { return e.find("Completado") != std::string::npos; }),
              0);
    EXPECT_EQ(bytes.back(), R"({"hechos":3,"total":3,"actual":"Sin subir: 3 ficheros","completado":true})");
    EXPECT_EQ(app.avisos(), (std::vector<AvisoMostrado>{
                                {"Subida de carpeta incompleta", "No se pudieron subir 3 ficheros.", ""}}));
}

// A folder of the chosen one swapped for a link to a folder outside it, while the walk is about to
// enter it or once the walk is over, is never read through; nor is a chosen folder that is itself
// swapped after the walk: everything is read from what was chosen.
TEST_F(ConSubida, NothingIsReadThroughAFolderSwappedForALink) {
    struct Caso {
        const char* nombre;
        bool durante_recorrido;   // else after it, while the server holds the first element request
        fs::path cambiada;        // below the chosen folder; empty: the chosen folder itself
        std::vector<std::string> pedidos;
        std::vector<std::string> contenidos;
        std::string final;
    };
    const std::vector<Caso> casos = {
        // The walk meets the link where the folder was: not read, and reported, like any link.
        {"sub durante el recorrido", true, "sub", {"proyecto", "a.txt"}, {"el2=a"},
         R"({"hechos":1,"total":1,"actual":"Sin subir: 1 fichero","completado":true})"},
        // The walk saw sub/id.txt; at reading time a link stands on its way.
        {"sub tras el recorrido", false, "sub", {"proyecto", "a.txt", "sub", "id.txt"}, {"el2=a"},
         R"({"hechos":1,"total":7,"actual":"Sin subir: 1 fichero","completado":true})"},
        {"la carpeta elegida tras el recorrido", false, "", {"proyecto", "a.txt", "sub", "id.txt"},
         {"el2=a", "el4=dentro"}, R"({"hechos":7,"total":7,"actual":"Completado","completado":true})"},
    };
    for (std::size_t n = 0; n < casos.size(); ++n) {
        const Caso& c = casos[n];
        SCOPED_TRACE(c.nombre);
        const fs::path base = entorno.raiz() / "cambios" / std::to_string(n);
        raiz = base / "proyecto";
        escribir_fichero(raiz / "a.txt", "a");
        escribir_fichero(raiz / "sub" / "id.txt", "dentro");
        escribir_fichero(base / "fuera" / "a.txt", "fuera");
        escribir_fichero(base / "fuera" / "id.txt", "secreto");
        escribir_fichero(base / "fuera" / "sub" / "id.txt", "secreto");
        servidor.olvidar_peticiones();
        servidor.con_estado([](EstadoServidor& e) { e.elementos.clear(); });
        const fs::path cambiada = c.cambiada.empty() ? raiz : raiz / c.cambiada;
        const auto cambiar = [&] {
            fs::rename(cambiada, base / "apartada");
            fs::create_directory_symlink(base / "fuera", cambiada);
        };

        GanchosSubida ganchos;
        if (c.durante_recorrido) {
            ganchos.al_entrar_en_carpeta = [&](const fs::path& relativa) {
                if (relativa == c.cambiada) cambiar();
            };
        } else {
            servidor.ajustar("POST", "/api/documentos/subir/elemento", Ajuste{.puerta = true, .veces = 1});
        }
        app.lanzar_tarea([&, ganchos] {
            subir_carpeta_tarea(app, estado, raiz, "dest", servidor.base(), kToken, ganchos);
        });
        if (!c.durante_recorrido) {
            ASSERT_TRUE(servidor.esperar_retenidas(1));
            cambiar();
            servidor.abrir_puertas();
        }
        ASSERT_TRUE(esperar_fin(n + 1));

        std::vector<std::string> pedidos;
        for (const auto& cuerpo : cuerpos_elementos()) pedidos.push_back(cuerpo["nombre"]);
        EXPECT_EQ(pedidos, c.pedidos);
        EXPECT_EQ(contenidos(), c.contenidos);
        EXPECT_EQ(eventos("progreso-bytes").back(), c.final);
    }
}

// Two local files the server takes for one name (it ignores letter case, or the walk made both names
// alike by mending invalid UTF-8), after an earlier real conflict answered "Sobrescribir" for all: the
// server gives the second file the key this upload gave the first. Only the first goes up to it; the
// second is reported, never written over the first.
TEST_F(ConSubida, TwoFilesTheServerTakesForOneNameNeverGoUpUnderOneKey) {
    struct Caso {
        const char* nombre;
        bool sin_mayusculas;
        const char* primero;
        const char* segundo;
    };
    const std::vector<Caso> casos = {
        {"servidor sin mayúsculas", true, "Inf.txt", "inf.txt"},
        {"nombres latin-1", false, "inf\xE9.txt", "inf\xF3.txt"},
    };
    std::size_t hechos = 0;
    for (std::size_t n = 0; n < casos.size(); ++n) {
        const Caso& c = casos[n];
        SCOPED_TRACE(c.nombre);
        raiz = entorno.raiz() / "iguales" / std::to_string(n) / "proyecto";
        fs::create_directories(raiz);
        if (!std::ofstream(raiz / c.primero) || !std::ofstream(raiz / c.segundo)) {
            std::cout << "[ SALTADO  ] " << c.nombre << ": el sistema de ficheros no admite esos nombres\n";
            continue;
        }
        escribir_fichero(raiz / "0.txt", "cero");
        escribir_fichero(raiz / c.primero, "uno");
        escribir_fichero(raiz / c.segundo, "dos");
        servidor.con_estado([&](EstadoServidor& e) {
            e.elementos.clear();
            e.nombres_sin_mayusculas = c.sin_mayusculas;
        });
        existente("x1", "0.txt");
        servidor.olvidar_peticiones();
        const auto avisos_antes = app.avisos().size();

        subir();
        resolver_conflicto(estado, esperar_pregunta(++hechos), {"sobrescribir", true});
        ASSERT_TRUE(esperar_fin(hechos));

        std::vector<std::string> ficheros;
        for (const auto& cuerpo : cuerpos_elementos()) {
            if (cuerpo["tipo"] == "D") ficheros.push_back(cuerpo.value("resolucion", "-"));
        }
        EXPECT_EQ(ficheros, (std::vector<std::string>{"-", "sobrescribir", "sobrescribir", "sobrescribir"}));
        EXPECT_EQ(contenidos(), (std::vector<std::string>{"x1=cero", "el3=uno"}));
        EXPECT_EQ(eventos("progreso-bytes").back(),
                  R"({"hechos":7,"total":10,"actual":"Sin subir: 1 fichero","completado":true})");
        const auto avisos = app.avisos();
        EXPECT_EQ(std::vector<AvisoMostrado>(avisos.begin() + static_cast<long>(avisos_antes), avisos.end()),
                  (std::vector<AvisoMostrado>{{"Subida de carpeta incompleta", "No se pudo subir 1 fichero.", ""}}));
    }
}

TEST_F(ConSubida, WhatStartsNoUpload) {
    // A missing value: nothing at all.
    for (const char* falta : {"carpeta", "servidor", "token"}) {
        auto p = pares();
        p.erase(falta);
        EXPECT_TRUE(subir_carpeta_cmd(app, p).has_value());
    }
    // A server that is not ours: refused before the picker. A deep link only reaches the configured
    // server; the user cancelling the picker ends everything.
    const auto r = subir_carpeta_cmd(app, pares("https://otro.example/"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(
        r.error(),
        "El servidor \"https://otro.example/\" no es el servidor configurado en Quendra Dazo: la carpeta no se sube.");
    subir_carpeta_enlace(app, pares("https://otro.example/"));
    EXPECT_EQ(app.avisos().size(), 1u);
    EXPECT_TRUE(registro->titulos.empty());

    registro->con([&] { registro->elegida.reset(); });
    ASSERT_TRUE(subir_carpeta_cmd(app, pares()).has_value());
    subir_carpeta_enlace(app, pares());
    EXPECT_EQ(registro->titulos.size(), 2u);
    app.runtime().detener();
    EXPECT_EQ(registro->ventanas, 0);
    EXPECT_TRUE(app.eventos().empty());
    EXPECT_TRUE(servidor.peticiones().empty());
}

}  // namespace
}  // namespace quendra::pruebas
