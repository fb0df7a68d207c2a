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
#include "acciones/subir/lectura.h"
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
    registro->con([&] { registro->elegida = otra; });
    ASSERT_TRUE(subir_carpeta_cmd(app, pares()).has_value());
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
    const fs::path otra = entorno.raiz() / "local" / "otra";
    escribir_fichero(otra / "b.txt", "bb");
    servidor.con_estado([](EstadoServidor& e) {
        e.elementos.push_back({"p1", "dest", "C", "otra"});
        e.elementos.push_back({"x2", "p1", "D", "b.txt"});
        e.documentos["x2"] = Documento{};
    });
    servidor.ajustar("PUT", "/api/documentos/x2", Ajuste{.estado = 500});
    const auto preguntas = [&] { return eventos("conflicto-detectado"); };

    subir();
    ASSERT_TRUE(registro->esperar([&] { return registro->ajustes.size() == 1; }));
    registro->con([&] { registro->elegida = otra; });
    ASSERT_TRUE(subir_carpeta_cmd(app, pares()).has_value());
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
    const fs::path otra = entorno.raiz() / "local" / "otra";
    escribir_fichero(otra / "b.txt", "bb");
    servidor.con_estado([](EstadoServidor& e) {
        e.elementos.push_back({"p1", "dest", "C", "otra"});
        e.elementos.push_back({"x2", "p1", "D", "b.txt"});
        e.documentos["x2"] = Documento{};
    });
    const auto preguntas = [&] { return eventos("conflicto-detectado"); };

    subir();
    ASSERT_TRUE(hasta([&] { return preguntas().size() == 1; }));
    servidor.ajustar("POST", "/api/documentos/subir/elemento",
                     Ajuste{.cuerpo = R"({"estado":"conflicto"})", .puerta = true, .veces = 1});
    resolver_conflicto(estado, 0, {"sobrescribir", false});
    ASSERT_TRUE(servidor.esperar_retenidas(1));
    registro->con([&] { registro->elegida = otra; });
    ASSERT_TRUE(subir_carpeta_cmd(app, pares()).has_value());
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
    const fs::path otra = entorno.raiz() / "local" / "otra";
    escribir_fichero(otra / "a.txt", "b");
    servidor.con_estado([](EstadoServidor& e) {
        e.elementos.push_back({"p1", "dest", "C", "otra"});
        e.elementos.push_back({"x2", "p1", "D", "a.txt"});
        e.documentos["x2"] = Documento{};
    });
    subir();
    ASSERT_TRUE(hasta([&] { return preguntas_abiertas(estado).size() == 1; }));
    registro->con([&] { registro->elegida = otra; });
    ASSERT_TRUE(subir_carpeta_cmd(app, pares()).has_value());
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
    escribir_fichero(raiz / "a.txt", "a");
    existente("x1", "a.txt");
    const fs::path otra = entorno.raiz() / "local" / "otra";
    escribir_fichero(otra / "a.txt", "b");
    servidor.con_estado([](EstadoServidor& e) {
        e.elementos.push_back({"p1", "dest", "C", "otra"});
        e.elementos.push_back({"x2", "p1", "D", "a.txt"});
        e.documentos["x2"] = Documento{};
    });
    subir();
    ASSERT_TRUE(registro->esperar([&] { return registro->ajustes.size() == 1; }));
    registro->con([&] { registro->elegida = otra; });
    ASSERT_TRUE(subir_carpeta_cmd(app, pares()).has_value());
    ASSERT_TRUE(hasta([&] { return preguntas_abiertas(estado).size() == 2; }));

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
