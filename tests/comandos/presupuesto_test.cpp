// The process's budget of parsed argument values: what a payload is charged, who waits for it and
// how, the order of a window's synchronous calls meanwhile, and the memory of many large calls at once.

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "comandos/comando.h"
#include "comandos/despachador.h"
#include "comandos/presupuesto_valores.h"
#include "llamar.h"
#include "soporte/aplicacion_prueba.h"
#include "soporte/entorno.h"
#include "soporte/programa.h"
#include "util/ocupado.h"
#include "util/presupuesto_espera.h"

namespace quendra {
namespace {

using namespace std::chrono_literals;
using pruebas::AplicacionPrueba;

// Waits (generously) for `hecho`, playing the main thread of `app` meanwhile when given.
bool esperar(const std::function<bool()>& hecho, AplicacionPrueba* app = nullptr) {
    // Only a hung test ends here: the parses of millions of values take minutes under the sanitizers
    // on a busy machine. The test's own timeout is 600 s.
    const auto limite = std::chrono::steady_clock::now() + 500s;
    while (!hecho()) {
        if (std::chrono::steady_clock::now() > limite) return false;
        if (app != nullptr) app->atender_hilo_principal();
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// --- the budget itself ---------------------------------------------------------------------------

TEST(PresupuestoValores, QuienNoCabeEsperaSinHiloYEnSuOrden) {
    PresupuestoValores p(10);
    std::vector<std::string> orden;
    std::vector<ReservaValores> dadas;
    auto pedir = [&](std::string quien) {
        return [&, quien](ReservaValores r, bool diferida) {
            orden.push_back(quien + (diferida ? " despues" : " ya") + " " + std::to_string(r.tomados()));
            dadas.push_back(std::move(r));
        };
    };
    p.reservar(8, pedir("a"));
    p.reservar(5, pedir("b"));  // does not fit: waits, and holds nothing meanwhile
    p.reservar(1, pedir("c"));  // would fit, but never overtakes a call that waits
    EXPECT_EQ(orden, std::vector<std::string>{"a ya 8"});
    EXPECT_EQ(p.en_espera(), 2u);
    // Small payloads never wait: they are charged at once, even past the total.
    {
        ReservaValores pequena = p.tomar(3);
        EXPECT_EQ(p.en_uso(), 11u);
    }
    EXPECT_EQ(p.en_uso(), 8u);
    dadas.front().devolver();
    EXPECT_EQ(orden, (std::vector<std::string>{"a ya 8", "b despues 5", "c despues 1"}));
    EXPECT_EQ(p.en_uso(), 6u);
    // A call larger than the whole budget gets the whole budget (alone), never a refusal.
    dadas.clear();
    p.reservar(1000, pedir("d"));
    EXPECT_EQ(orden.back(), "d ya 10");
    dadas.clear();
    EXPECT_EQ(p.en_uso(), 0u);
}

// Small payloads never wait, and one always starts before the last has ended on a busy page: a large
// call that waits must not wait for a moment with none of them in flight, or it may wait for ever.
TEST(PresupuestoValores, LasCargasPequenasNoRetienenParaSiempreALaQueEspera) {
    PresupuestoValores p(10);
    ReservaValores grande_previa;
    p.reservar(6, [&](ReservaValores r, bool) { grande_previa = std::move(r); });
    ReservaValores pequena = p.tomar(3);
    bool servida = false;
    ReservaValores grande;
    p.reservar(10, [&](ReservaValores r, bool) {
        servida = true;
        grande = std::move(r);
    });
    EXPECT_FALSE(servida);  // the large one before it is still in flight
    grande_previa.devolver();
    for (int i = 0; i < 100 && !servida; ++i) pequena = p.tomar(3);  // each small one ends after the next starts
    EXPECT_TRUE(servida);
    EXPECT_EQ(p.en_uso(), 13u);  // the small ones are still charged, past the total
    grande.devolver();
    pequena.devolver();
    EXPECT_EQ(p.en_uso(), 0u);
}

TEST(PresupuestoValores, UnaReservaCuentaLoQueSeUsa) {
    PresupuestoValores p(100);
    ReservaValores r;
    p.reservar(40, [&](ReservaValores dada, bool) { r = std::move(dada); });
    r.usar(30);
    r.ajustar();  // what the parse did not keep goes back
    EXPECT_EQ(p.en_uso(), 30u);
    r.usar(25);  // past what was set aside: taken at once, the count stays true
    EXPECT_EQ(p.en_uso(), 55u);
    ReservaValores movida = std::move(r);
    EXPECT_EQ(p.en_uso(), 55u);
    movida = ReservaValores();
    EXPECT_EQ(p.en_uso(), 0u);
}

// Values handed to `al_contar` by the parse, in all.
std::size_t contados_por_el_analisis(std::string_view texto, LimitesCarga limites) {
    std::size_t n = 0;
    (void)analizar_carga(texto, limites, [&](std::size_t k) { n += k; });
    return n;
}

// The count ahead of the parse is the parse's own count: members, elements, and nothing for the
// elements of a list of plain bytes.
TEST(PresupuestoValores, LaCuentaPreviaEsLaDelAnalisis) {
    const LimitesCarga limites{1 << 20, 1000};
    const std::vector<std::string> validos = {
        "{}",
        "[]",
        R"("texto")",
        R"({"a":1,"b":[1,2,3]})",
        R"({"a":[1,2,300]})",
        R"({"a":[255,256]})",
        R"([1,2,{"x":1}])",
        R"([[1,2],[3,"x"],[]])",
        R"({"datos":[0,255,7],"nombre":"x"})",
        R"([-0,1])",
        R"([1.0,2])",
        R"([1e2])",
        R"({"a":{"a":1,"a":2}})",
        R"({"x":[{},{},{},[[]],null,true,false]})",
        R"([0,1,2,[3,4,{"k":[5,6]}],7])",
    };
    for (const auto& t : validos) {
        EXPECT_EQ(contar_carga(t, limites).valores, contados_por_el_analisis(t, limites)) << t;
    }
    // Not JSON, or past a bound: never less than what the parse keeps before it stops.
    const std::vector<std::string> rechazados = {
        R"([1,2,3)",   R"({"a":[1,2,{"b":)", R"([1,2,3]])",           R"([1,2,3,"a")",
        R"([1,2,x])",  "\xEF\xBB\xBF[1,{}]",   R"({"a":[1,2],"b":[3,-1e999)", std::string(200, '[') + std::string(200, ']'),
    };
    for (const auto& t : rechazados) {
        EXPECT_GE(contar_carga(t, limites).valores, contados_por_el_analisis(t, limites)) << t;
    }
    // Numbers out of range are taken by the parse (as infinities) though the counting reader refuses
    // them: what follows still counts, or a payload would pass the budget almost free.
    const std::vector<std::string> fuera_de_rango = {
        R"({"a":1e400,"x":[{},{},{},{},{}]})",
        R"({"x":[-1e400,{},{},{},[1,2,"x"]]})",
        R"([1e999,1e999,1e999,1e999,1e999,1e999,1e999])",
    };
    for (const auto& t : fuera_de_rango) {
        ASSERT_TRUE(analizar_carga(t, limites).has_value()) << t;
        EXPECT_GE(contar_carga(t, limites).valores, contados_por_el_analisis(t, limites)) << t;
    }
    std::string lista = "[";
    for (int i = 0; i < 5000; ++i) lista += i == 0 ? "{}" : ",{}";
    lista += "]";
    EXPECT_EQ(contar_carga(lista, limites).valores, 1001u);
    EXPECT_GE(contar_carga(lista, limites).valores, contados_por_el_analisis(lista, limites));
}

// Long lists counted ahead are built at their size at once, not grown (and briefly held twice).
TEST(PresupuestoValores, LasListasLargasSeDimensionanDeUnaVez) {
    std::string bytes = "[";
    for (int i = 0; i < 3000; ++i) bytes += i == 0 ? "7" : ",7";
    bytes += "]";
    std::string objetos = "[";
    for (int i = 0; i < 3000; ++i) objetos += i == 0 ? "{}" : ",{}";
    objetos += "]";
    // The fourth list to open (ordinal 3) is long; the byte list is kept compactly and sized by the
    // parse itself.
    const std::string texto = R"({"a":[[1],[2,"x"],)" + objetos + R"(],"b":)" + bytes + "}";
    const LimitesCarga limites{1 << 20, 100000};
    const CuentaCarga cuenta = contar_carga(texto, limites);
    EXPECT_EQ(cuenta.valores, 2u + 3 + 2 + 3000);  // members, a's elements, [2,"x"]'s, the objects
    EXPECT_EQ(cuenta.listas, (std::vector<std::pair<std::size_t, std::size_t>>{{3, 3000}}));
    auto v = analizar_carga(texto, limites, {}, &cuenta);
    ASSERT_TRUE(v.has_value());
    const ValorJson& larga = v->miembros[0].valor.elementos[2];
    EXPECT_EQ(larga.elementos.size(), 3000u);
    EXPECT_EQ(larga.elementos.capacity(), 3000u);
    EXPECT_EQ(v->miembros[1].valor.octetos.size(), 3000u);
}

// --- the dispatcher ------------------------------------------------------------------------------

// {"x":[{},{},...]}: `n` empty objects, three bytes each.
std::string objetos_vacios(std::size_t n) {
    std::string t;
    t.reserve(3 * n + 8);
    t += R"({"x":[)";
    for (std::size_t i = 0; i < n; ++i) t += i == 0 ? "{}" : ",{}";
    t += "]}";
    return t;
}

// `n` values of `p`, set aside as a large payload's are (nothing else is in use).
ReservaValores ocupar(PresupuestoValores& p, std::size_t n) {
    ReservaValores r;
    p.reservar(n, [&](ReservaValores dada, bool) { r = std::move(dada); });
    EXPECT_TRUE(r.activa());
    return r;
}

// A reply the test waits for.
struct Espera {
    std::shared_ptr<std::promise<std::string>> promesa = std::make_shared<std::promise<std::string>>();
    std::shared_future<std::string> futuro = promesa->get_future().share();
    ResolutorComando resolutor() {
        return [p = promesa](RespuestaComando r) { p->set_value(pruebas::como_texto(r)); };
    }
    bool lista() const { return futuro.wait_for(0s) == std::future_status::ready; }
};

// While the budget is spent, a large call waits holding no thread of the pool and not the window's
// thread; a window's synchronous calls still run in the order it made them, on its thread.
TEST(DespachoPresupuesto, UnaLlamadaGrandeEsperaSinHiloYLaVentanaGuardaSuOrden) {
    std::mutex mutex;
    std::vector<std::string> cuerpos;
    const auto hilo_prueba = std::this_thread::get_id();
    auto anotar = [&](const std::string& quien) {
        std::lock_guard lock(mutex);
        cuerpos.push_back(quien + (std::this_thread::get_id() == hilo_prueba ? "" : " fuera"));
    };
    auto cuerpo = [&](Aplicacion&, std::string quien) -> std::expected<std::string, std::string> {
        anotar(quien);
        return quien;
    };
    const Comando sincrono = registrar("prueba_sincrona", Modo::sincrono, "string",
                                       argumentos(arg::app, arg::texto("quien")), cuerpo);
    const Comando asincrono = registrar("prueba_asincrona", Modo::asincrono, "string",
                                        argumentos(arg::app, arg::texto("quien")), cuerpo);
    // 100000 values: past what a payload parsed in place may hold.
    const std::string relleno = objetos_vacios(100000);
    auto carga = [&](const std::string& quien, bool grande) {
        return R"({"quien":")" + quien + "\"" + (grande ? "," + relleno.substr(1) : "}");
    };

    AplicacionPrueba app({}, {1, 1});  // one pool thread: a call that held it would stop the next
    PresupuestoValores& presupuesto = presupuesto_carga();
    ReservaValores todo = ocupar(presupuesto, presupuesto.total());

    Espera grande_asincrona;
    ejecutar_comando(app, asincrono, {"prueba_asincrona", carga("ag", true), "main", "", grande_asincrona.resolutor()});
    ASSERT_TRUE(esperar([&] { return presupuesto.en_espera() == 1; }));
    Espera pequena_asincrona;
    ejecutar_comando(app, asincrono, {"prueba_asincrona", carga("ap", false), "main", "", pequena_asincrona.resolutor()});
    ASSERT_TRUE(esperar([&] { return pequena_asincrona.lista(); }));
    EXPECT_EQ(pequena_asincrona.futuro.get(), R"(ok:"ap")");

    // Synchronous calls of one window: a large one, then small ones, here and in another window.
    Espera s1, s2, s3, otra;
    ejecutar_comando(app, sincrono, {"prueba_sincrona", carga("s1", false), "main", "", s1.resolutor()});
    ejecutar_comando(app, sincrono, {"prueba_sincrona", carga("s2", true), "main", "", s2.resolutor()});
    ejecutar_comando(app, sincrono, {"prueba_sincrona", carga("s3", false), "main", "", s3.resolutor()});
    ejecutar_comando(app, sincrono, {"prueba_sincrona", carga("o", false), "otra", "", otra.resolutor()});
    EXPECT_TRUE(s1.lista());
    EXPECT_TRUE(otra.lista());
    ASSERT_TRUE(esperar([&] { return presupuesto.en_espera() == 2; }, &app));
    app.atender_hilo_principal();
    EXPECT_FALSE(s2.lista());
    EXPECT_FALSE(s3.lista());  // behind the large one, even though its own payload is ready

    todo.devolver();
    ASSERT_TRUE(esperar([&] { return grande_asincrona.lista() && s2.lista() && s3.lista(); }, &app));
    EXPECT_EQ(grande_asincrona.futuro.get(), R"(ok:"ag")");
    EXPECT_EQ(s2.futuro.get(), R"(ok:"s2")");
    EXPECT_EQ(s3.futuro.get(), R"(ok:"s3")");
    std::vector<std::string> sincronos;
    for (const auto& c : cuerpos) {
        if (c.front() != 'a') sincronos.push_back(c);
    }
    EXPECT_EQ(sincronos, (std::vector<std::string>{"s1", "o", "s2", "s3"}));
    EXPECT_TRUE(esperar([&] { return presupuesto.en_uso() == 0; }));
}

// A large synchronous call is decoded once every call its window made before it has run: decoded
// ahead of their turn, the arguments of many would wait together, uncharged (an "any" argument is a
// tree as large as the parse's).
TEST(DespachoPresupuesto, UnaLlamadaSincronaGrandeSeDecodificaEnSuTurno) {
    std::mutex mutex;
    std::vector<std::string> sucesos;
    auto anotar = [&](std::string s) {
        std::lock_guard lock(mutex);
        sucesos.push_back(std::move(s));
    };
    auto cuerpo = [&](ValorJson carga) -> std::expected<std::string, std::string> {
        anotar("cuerpo");
        return std::to_string(carga.elementos.size());
    };
    Comando sincrono =
        registrar("prueba_sincrona", Modo::sincrono, "string", argumentos(arg::cualquiera("x")), cuerpo);
    sincrono.preparar = [preparar = sincrono.preparar, &anotar](ContextoLlamada& c) {
        auto preparado = preparar(c);
        anotar("decodificada");
        return preparado;
    };

    AplicacionPrueba app({}, {1, 1});  // one pool thread: its tasks run one after another, in order
    PresupuestoValores& presupuesto = presupuesto_carga();
    ReservaValores todo = ocupar(presupuesto, presupuesto.total());
    std::vector<Espera> respuestas(3);
    for (std::size_t i = 0; i < respuestas.size(); ++i) {
        ejecutar_comando(app, sincrono,
                         {"prueba_sincrona", objetos_vacios(30000 + i), "main", "", respuestas[i].resolutor()});
    }
    ASSERT_TRUE(esperar([&] { return presupuesto.en_espera() >= 1; }));
    todo.devolver();
    // Whatever the pool can do without the window's thread is done once a task started now has run.
    Espera marca;
    app.lanzar_tarea([r = marca.resolutor()] { r(RespuestaError{"marca"}); });
    ASSERT_TRUE(esperar([&] { return marca.lista(); }));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(sucesos, std::vector<std::string>{"decodificada"});
    }

    ASSERT_TRUE(esperar([&] { return std::ranges::all_of(respuestas, [](const Espera& e) { return e.lista(); }); },
                        &app));
    for (std::size_t i = 0; i < respuestas.size(); ++i) {
        EXPECT_EQ(respuestas[i].futuro.get(), "ok:\"" + std::to_string(30000 + i) + "\"");
    }
    EXPECT_EQ(sucesos, (std::vector<std::string>{"decodificada", "cuerpo", "decodificada", "cuerpo", "decodificada",
                                                 "cuerpo"}));
    EXPECT_TRUE(esperar([&] { return presupuesto.en_uso() == 0; }));
}

// A synchronous and an asynchronous command that answer their one argument, and a payload for them
// past what a call parses in place.
struct Eco {
    static std::expected<std::string, std::string> cuerpo(std::string quien) { return quien; }
    const Comando sincrono =
        registrar("prueba_sincrona", Modo::sincrono, "string", argumentos(arg::texto("quien")), &Eco::cuerpo);
    const Comando asincrono =
        registrar("prueba_asincrona", Modo::asincrono, "string", argumentos(arg::texto("quien")), &Eco::cuerpo);
    const std::string grande = R"({"quien":"g",)" + objetos_vacios(30000).substr(1);
};

// Closing with large calls waiting for the budget and a window's synchronous calls behind one of
// them: the runtime stops, the event loop is gone, then the values come back. Every call is answered
// once, and nothing is left charged.
TEST(DespachoPresupuesto, AlCerrarLasLlamadasEnEsperaRespondenYDevuelvenSusValores) {
    const Eco eco;
    const Comando& sincrono = eco.sincrono;
    const Comando& asincrono = eco.asincrono;
    const std::string& grande = eco.grande;
    const std::string pequena = R"({"quien":"p"})";

    std::vector<Espera> respuestas(5);
    std::vector<int> veces(5, 0);
    {
        AplicacionPrueba app({}, {1, 1});
        PresupuestoValores& presupuesto = presupuesto_carga();
        ReservaValores todo = ocupar(presupuesto, presupuesto.total());
        auto llamar = [&](std::size_t i, const Comando& c, const std::string& carga) {
            ejecutar_comando(app, c,
                             {std::string(c.nombre), carga, "main", "", [&, i, r = respuestas[i].resolutor()](RespuestaComando x) {
                                  ++veces[i];
                                  r(std::move(x));
                              }});
        };
        llamar(0, asincrono, grande);
        llamar(1, asincrono, grande);
        llamar(2, sincrono, grande);
        llamar(3, sincrono, pequena);
        llamar(4, sincrono, grande);
        ASSERT_TRUE(esperar([&] { return presupuesto.en_espera() == 3; }));
        app.cerrar_hilo_principal();
        app.runtime().detener();
        todo.devolver();
        for (std::size_t i = 0; i < respuestas.size(); ++i) {
            ASSERT_TRUE(respuestas[i].lista()) << i;
            EXPECT_TRUE(respuestas[i].futuro.get().starts_with("err:")) << respuestas[i].futuro.get();
        }
        EXPECT_EQ(presupuesto.en_espera(), 0u);
        EXPECT_EQ(presupuesto.en_uso(), 0u);
    }
    EXPECT_EQ(veces, std::vector<int>(5, 1));
}

// A payload the counting reader stops on early (a number out of range first) still waits for what
// its parse keeps, rather than passing with the values counted before the number.
TEST(DespachoPresupuesto, UnaCargaQueElContadorNoLeeEnteraEsperaIgual) {
    auto cuerpo = [](std::string quien) -> std::expected<std::string, std::string> { return quien; };
    const Comando asincrono =
        registrar("prueba_asincrona", Modo::asincrono, "string", argumentos(arg::texto("quien")), cuerpo);
    const std::string carga = R"({"a":1e400,"quien":"q",)" + objetos_vacios(100000).substr(1);

    AplicacionPrueba app({}, {2, 2});
    PresupuestoValores& presupuesto = presupuesto_carga();
    // Room for a few values, far fewer than the 100000 the parse keeps.
    ReservaValores casi_todo = ocupar(presupuesto, presupuesto.total() - 10);
    Espera respuesta;
    ejecutar_comando(app, asincrono, {"prueba_asincrona", carga, "main", "", respuesta.resolutor()});
    ASSERT_TRUE(esperar([&] { return presupuesto.en_espera() == 1 || respuesta.lista(); }));
    EXPECT_FALSE(respuesta.lista()) << "parsed past the budget";
    casi_todo.devolver();
    ASSERT_TRUE(esperar([&] { return respuesta.lista(); }));
    EXPECT_EQ(respuesta.futuro.get(), R"(ok:"q")");
    EXPECT_TRUE(esperar([&] { return presupuesto.en_uso() == 0; }));
}

// A payload refused for its bound still gives its values back, and so does one whose command
// refuses an argument.
TEST(DespachoPresupuesto, TodaLlamadaDevuelveSusValores) {
    AplicacionPrueba app({}, {2, 2});
    std::vector<Espera> esperas(4);
    ejecutar_comando(app, *buscar_comando("contenido_extraer"),
                     {"contenido_extraer", objetos_vacios(kLimiteValoresCarga + 10), "main", "", esperas[0].resolutor()});
    ejecutar_comando(app, *buscar_comando("contenido_extraer"),
                     {"contenido_extraer", objetos_vacios(50000), "main", "", esperas[1].resolutor()});
    ejecutar_comando(app, *buscar_comando("bajada_pausar"),
                     {"bajada_pausar", objetos_vacios(50000), "main", "", esperas[2].resolutor()});
    ejecutar_comando(app, *buscar_comando("bajada_pausar"),
                     {"bajada_pausar", R"({"id":["x"]})", "main", "", esperas[3].resolutor()});
    ASSERT_TRUE(esperar([&] { return std::ranges::all_of(esperas, [](const Espera& e) { return e.lista(); }); },
                        &app));
    EXPECT_EQ(esperas[0].futuro.get(),
              "err:invalid args `x` for command `contenido_extraer`: payload holds more than 2097152 values");
    EXPECT_EQ(esperas[1].futuro.get(),
              "err:invalid args `p` for command `contenido_extraer`: command contenido_extraer missing required key p");
    EXPECT_EQ(esperas[2].futuro.get(),
              "err:invalid args `id` for command `bajada_pausar`: command bajada_pausar missing required key id");
    EXPECT_EQ(esperas[3].futuro.get(),
              "err:invalid args `id` for command `bajada_pausar`: invalid type: sequence, expected a string");
    EXPECT_TRUE(esperar([] { return presupuesto_carga().en_uso() == 0; }));
}

// A large call (it waits for a task, and perhaps for values) and a call behind its window's earlier
// calls hold their payload meanwhile: charged to the process's bound on waiting calls until the text
// is parsed, and answered busy at once, unqueued, when there is no room; a small call that need not
// wait is never refused.
TEST(DespachoPresupuesto, QuienEsperaCargaSuTextoYSinSitioOyeOcupado) {
    const Eco eco;
    const Comando& sincrono = eco.sincrono;
    const Comando& asincrono = eco.asincrono;
    const std::string& grande = eco.grande;
    auto pequena = [](const std::string& quien) { return R"({"quien":")" + quien + "\"}"; };
    const std::string ocupado = "err:" + std::string(kOcupadoEnEspera);

    AplicacionPrueba app({}, {1, 1});
    PresupuestoValores& valores = presupuesto_carga();
    PresupuestoEspera& espera = presupuesto_espera();
    ASSERT_EQ(espera.en_uso(), 0u);
    ReservaValores todo = ocupar(valores, valores.total());

    // With room: the large call waits for values charged its text, and so does the small one behind
    // the large synchronous one in its window.
    Espera a, s1, s2;
    ejecutar_comando(app, asincrono, {"prueba_asincrona", grande, "main", "", a.resolutor()});
    ejecutar_comando(app, sincrono, {"prueba_sincrona", grande, "main", "", s1.resolutor()});
    ejecutar_comando(app, sincrono, {"prueba_sincrona", pequena("s2"), "main", "", s2.resolutor()});
    ASSERT_TRUE(esperar([&] { return valores.en_espera() == 2; }, &app));
    EXPECT_EQ(espera.en_uso(), 2 * (grande.size() + kCosteLlamadaEnEspera) + pequena("s2").size() + kCosteLlamadaEnEspera);

    // Without room: another call that would wait hears busy at once; one that need not wait runs.
    auto resto = espera.reservar(espera.total() - espera.en_uso());
    ASSERT_TRUE(resto);
    Espera a2, s3, otra;
    ejecutar_comando(app, asincrono, {"prueba_asincrona", grande, "otra", "", a2.resolutor()});
    ejecutar_comando(app, sincrono, {"prueba_sincrona", pequena("s3"), "main", "", s3.resolutor()});
    ejecutar_comando(app, sincrono, {"prueba_sincrona", pequena("o"), "otra", "", otra.resolutor()});
    ASSERT_TRUE(esperar([&] { return a2.lista() && s3.lista() && otra.lista(); }, &app));
    EXPECT_EQ(a2.futuro.get(), ocupado);
    EXPECT_EQ(s3.futuro.get(), ocupado);
    EXPECT_EQ(otra.futuro.get(), R"(ok:"o")");
    EXPECT_EQ(valores.en_espera(), 2u);

    resto.reset();
    todo.devolver();
    ASSERT_TRUE(esperar([&] { return a.lista() && s1.lista() && s2.lista(); }, &app));
    EXPECT_EQ(a.futuro.get(), R"(ok:"g")");
    EXPECT_EQ(s1.futuro.get(), R"(ok:"g")");
    EXPECT_EQ(s2.futuro.get(), R"(ok:"s2")");
    EXPECT_TRUE(esperar([&] { return espera.en_uso() == 0 && valores.en_uso() == 0; }));
}

// However small, an asynchronous call waits for a task to take it up, behind every call before it
// while the tasks are busy (an extraction asks the server for its settings on one): it is charged its
// payload from its delivery, and answered busy at once when there is no room, so that a page sending
// calls without end cannot pile them up in the task queue.
TEST(DespachoPresupuesto, UnaLlamadaAsincronaQueEsperaUnaTareaCargaSuTexto) {
    const Eco eco;
    auto pequena = [](const std::string& quien) { return R"({"quien":")" + quien + "\"}"; };
    AplicacionPrueba app({}, {1, 1});
    PresupuestoEspera& espera = presupuesto_espera();
    ASSERT_EQ(espera.en_uso(), 0u);
    std::promise<void> soltar;
    app.lanzar_tarea([f = soltar.get_future().share()] { f.wait(); });

    Espera a1, a2;
    ejecutar_comando(app, eco.asincrono, {"prueba_asincrona", pequena("a1"), "main", "", a1.resolutor()});
    EXPECT_EQ(espera.en_uso(), pequena("a1").size() + kCosteLlamadaEnEspera);
    auto resto = espera.reservar(espera.total() - espera.en_uso());
    ASSERT_TRUE(resto);
    ejecutar_comando(app, eco.asincrono, {"prueba_asincrona", pequena("a2"), "main", "", a2.resolutor()});
    ASSERT_TRUE(a2.lista());
    EXPECT_EQ(a2.futuro.get(), "err:" + std::string(kOcupadoEnEspera));
    EXPECT_FALSE(a1.lista());

    resto.reset();
    soltar.set_value();
    ASSERT_TRUE(esperar([&] { return a1.lista(); }));
    EXPECT_EQ(a1.futuro.get(), R"(ok:"a1")");
    EXPECT_TRUE(esperar([&] { return espera.en_uso() == 0; }));
}

// --- memory ---------------------------------------------------------------------------------------

// 16 calls at once, each of 2097144 empty objects (6.3 MB of text, each a tree of about 0.3 GB), with
// the application's pool sizes: measured in a process of its own by despachar_y_medir. Every call
// is answered, and the process's peak stays within the budget (about 1 GiB), where it was 4 GiB.
TEST(DespachoPresupuesto, DieciseisCargasGrandesCabenEnElPresupuesto) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "with AddressSanitizer the resident size measures its shadow memory, not the parse";
#endif
    pruebas::EntornoAislado entorno;
    const std::string programa = std::string(QUENDRA_DIR_BINARIOS) + "/tests/comandos/despachar_y_medir";
    const std::string informe = (entorno.temporal() / "informe").string();
    ASSERT_EQ(pruebas::ejecutar_hasta_el_final(programa, {"16", "2097144"}, informe), 0) << programa;
    std::ifstream entrada(informe);
    std::vector<std::string> respuestas;
    long crecimiento_kib = -1;
    for (std::string linea; std::getline(entrada, linea);) {
        if (linea.starts_with("pico ")) {
            crecimiento_kib = std::stol(linea.substr(5));
        } else {
            respuestas.push_back(linea);
        }
    }
    ASSERT_EQ(respuestas.size(), 16u);
    for (const auto& r : respuestas) {
        EXPECT_EQ(r, "err:invalid args `p` for command `contenido_extraer`: command contenido_extraer missing "
                     "required key p");
    }
    EXPECT_GT(crecimiento_kib, 0);
    EXPECT_LE(crecimiento_kib, 1024L * 1024) << "KiB of peak growth";
}

}  // namespace
}  // namespace quendra
