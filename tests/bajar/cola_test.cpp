// The queue's records, commands and files, without transfers: downloads whose files fail before any
// request, or whose results the test writes itself.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>

#include "acciones/bajar/carpetas.h"
#include "acciones/bajar/comandos.h"
#include "acciones/bajar/persistencia.h"
#include "plataforma/restos.h"
#include "util/presupuesto_espera.h"
#include "acciones/ultimo_destino.h"
#include "comun.h"
#include "registros/bajada_ficheros.h"
#include "registros/lector.h"
#include "soporte/corte.h"
#include "util/descriptor.h"

namespace quendra::pruebas {
namespace {

using namespace quendra::bajar;
namespace fs = std::filesystem;

FicheroBajada fichero(std::string c, std::string r) { return FicheroBajada{std::move(c), std::move(r), 0, 0}; }

class Cola : public ConCola {
protected:
    // A started download whose files all fail at once ("ruta no valida"): it ends "terminada".
    std::string terminada_sin_peticiones(std::size_t n) {
        std::vector<FicheroBajada> f;
        for (std::size_t i = 0; i < n; ++i) f.push_back(fichero("k" + std::to_string(i), "a/../" + std::to_string(i)));
        const auto id = iniciar(f);
        EXPECT_EQ(esperar_fin(id).estado, "terminada");
        return id;
    }
    // Sets every file's result code, as workers would.
    void fijar_res(const std::string& id, std::uint8_t codigo) {
        auto h = bajada(id);
        const std::lock_guard l(h->mutex);
        for (auto& c : h->res) c = codigo;
        h->errores.clear();
    }
    std::string texto(const fs::path& p) { return leer_fichero(p); }
};

TEST_F(Cola, IdentificadoresPorSegundoYContador) {
    EXPECT_EQ(nuevo_identificador(cola, 1700000000, std::nullopt), "17000000000000");
    EXPECT_EQ(nuevo_identificador(cola, 1700000000, std::nullopt), "17000000000001");
    cola.contador = 10000;
    EXPECT_EQ(nuevo_identificador(cola, 5, std::nullopt), "50000");
}

TEST_F(Cola, CrearSoloEnLaCarpetaRecienSenalada) {
    const auto ahora = std::chrono::steady_clock::now();
    auto crear_en = [&](const std::string& d) {
        return bajar::bajada_crear(cola, app, d, servidor.base(), kTokenBajar, 10);
    };
    // 1799.5 s is still 1799 whole seconds; from 1800 on the folder is too old.
    ultimo_destino().recordar(destino.string(), ahora - std::chrono::milliseconds(1799500));
    EXPECT_TRUE(crear_en(destino.string()).has_value());
    ultimo_destino().recordar(destino.string(), ahora - std::chrono::seconds(1800));
    EXPECT_EQ(crear_en(destino.string()).error(), "destino no valido");

    ultimo_destino().recordar(destino.string(), ahora);
    EXPECT_EQ(crear_en(destino.string() + "/").error(), "destino no valido");
    const auto a = crear_en(destino.string());
    const auto b = crear_en(destino.string());
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    EXPECT_EQ(resumen(*a).estado, "listando");
    EXPECT_EQ(resumen(*a).bytes_total, 10u);
    // Nothing is written at creation.
    EXPECT_TRUE(fs::is_empty(carpeta_bajadas()));

    fs::remove_all(destino);
    EXPECT_EQ(crear_en(destino.string()).error(), "la carpeta de destino ya no existe");

    std::filesystem::create_directories(destino);
    AplicacionPrueba sin_carpeta;
    ColaBajadas otra;
    EXPECT_EQ(bajar::bajada_crear(otra, sin_carpeta, destino.string(), "s", "t", 0).error(), "sin carpeta de datos");
}

TEST_F(Cola, EstadosDeUnaBajadaQueSeLista) {
    EXPECT_EQ(bajar::bajada_anadir(cola, "nada", {}, {}).error(), "bajada no encontrada");
    EXPECT_EQ(bajar::bajada_pausar(cola, "nada").error(), "bajada no encontrada");

    // A folder that cannot be joined stops the start; the download stays "listando" with its policy.
    auto id = crear({}, {"x/y", "a/../b"});
    EXPECT_EQ(bajar::bajada_iniciar(cola, app, id, "Omitir").error(), "ruta no valida");
    EXPECT_TRUE(fs::is_directory(destino / "x/y"));
    EXPECT_EQ(bajada(id)->politica, "copia");
    EXPECT_EQ(resumen(id).estado, "listando");

    // A folder in the way of a folder to create.
    escribir_fichero(destino / "f", "x");
    id = crear({}, {"f/g"});
    EXPECT_TRUE(bajar::bajada_iniciar(cola, app, id, "omitir").error().starts_with("No se pudo crear la carpeta: "));

    // No files: the four workers find no index and the run ends "terminada".
    id = crear({}, {"z"});
    ASSERT_TRUE(bajar::bajada_iniciar(cola, app, id, "omitir").has_value());
    EXPECT_EQ(bajada(id)->politica, "omitir");
    EXPECT_EQ(esperar_fin(id).estado, "terminada");
    EXPECT_EQ(bajar::bajada_iniciar(cola, app, id, "copia").error(), "la bajada ya esta iniciada");
    EXPECT_EQ(bajar::bajada_anadir(cola, id, {fichero("1", "a")}, {}).error(), "la bajada ya no admite mas elementos");
    EXPECT_EQ(bajar::bajada_reanudar(cola, app, id, kTokenBajar, std::nullopt).error(),
              "esta bajada no se puede reanudar");

    // Cancelling a "listando" download ends it at once; a finished one becomes "cancelada".
    const auto otra = crear({fichero("1", "a")});
    ASSERT_TRUE(bajar::bajada_cancelar(cola, app, otra).has_value());
    EXPECT_EQ(resumen(otra).estado, "cancelada");
    ASSERT_TRUE(bajar::bajada_cancelar(cola, app, id).has_value());
    EXPECT_EQ(resumen(id).estado, "cancelada");
}

// Every download and its lists are charged to the process's bound for as long as they live: past it
// a call is refused and changes nothing; a discarded download gives its charge back.
TEST_F(Cola, LasListasSeCarganAlPresupuestoDelProceso) {
    auto& presupuesto = presupuesto_espera();
    const auto antes = presupuesto.en_uso();
    const auto id = crear({});
    EXPECT_GT(presupuesto.en_uso(), antes);
    constexpr std::size_t kSitio = std::size_t{1} << 20;
    // Only a little room is left for it.
    auto lleno = presupuesto.reservar(presupuesto.total() - presupuesto.en_uso() - kSitio);
    ASSERT_TRUE(lleno.has_value());
    const std::vector<FicheroBajada> tanda(200, fichero("clave", std::string(1000, 'n')));
    std::size_t aceptadas = 0;
    Nada r;
    while ((r = bajar::bajada_anadir(cola, id, tanda, {std::string(1000, 'c')}))) ++aceptadas;
    EXPECT_EQ(r.error(), kSinSitioElementos);
    EXPECT_GT(aceptadas, 0u);
    EXPECT_LE(aceptadas * tanda.size() * 1000, kSitio);
    EXPECT_LE(presupuesto.en_uso(), presupuesto.total());
    EXPECT_EQ(bajada(id)->ficheros.size(), aceptadas * tanda.size()) << "a refused call adds nothing";
    EXPECT_EQ(bajar::bajada_crear(cola, app, destino.string(), servidor.base(), std::string(kSitio, 't'), 0).error(),
              kSinSitioBajadas);

    lleno.reset();
    ASSERT_TRUE(bajar::bajada_descartar(cola, id).has_value());
    EXPECT_EQ(presupuesto.en_uso(), antes);
}

// Downloads still listing are few at once, and go once their destination's choice has lapsed.
TEST_F(Cola, LasQueSeListanSonPocasYCaducan) {
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < kMaxBajadasListando; ++i) ids.push_back(crear({fichero("1", "a")}));
    EXPECT_EQ(bajar::bajada_crear(cola, app, destino.string(), servidor.base(), kTokenBajar, 0).error(),
              kDemasiadasListando);
    // One started is no longer listing: room for another.
    ASSERT_TRUE(bajar::bajada_iniciar(cola, app, ids.back(), "copia").has_value());
    esperar_fin(ids.back());
    const auto otra = crear({});
    ASSERT_FALSE(otra.empty());

    // The person pointed at the folder 1800 s ago: what still lists is dropped, what ran stays.
    avanzar(std::chrono::seconds(1800));
    EXPECT_EQ(bajar::bajada_anadir(cola, ids.front(), {fichero("2", "b")}, {}).error(), "bajada no encontrada");
    EXPECT_EQ(bajar::bajada_iniciar(cola, app, otra, "copia").error(), "bajada no encontrada");
    const auto estados = bajar::bajada_estado(cola);
    ASSERT_EQ(estados.size(), 1u);
    EXPECT_EQ(estados[0].id, ids.back());
    ultimo_destino().recordar(destino.string(), std::chrono::steady_clock::now());
    EXPECT_FALSE(crear({}).empty());
}

TEST_F(Cola, ResumenCuentaConflictosYRutasLargas) {
    escribir_fichero(destino / "ya.txt", "x");
    fs::create_directories(destino / "carpeta");
    const std::size_t base = destino.string().size() + 1;  // "<destino>/"
    const std::string corto(259 - base, 'c');
    const std::string largo(260 - base, 'l');
    const auto id = crear({fichero("1", "ya.txt"), fichero("2", "carpeta"), fichero("3", corto), fichero("4", largo),
                           fichero("5", "a/../b"), fichero("6", "nuevo.txt")});
    const auto r = bajar::bajada_resumen(cola, id);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->conflictos.valor, 2u);
    EXPECT_EQ(r->largas.valor, 1u);
}

TEST_F(Cola, TrazasDeCienEnCienHastaQuitarLaTerminada) {
    const auto id = terminada_sin_peticiones(250);
    fijar_res(id, RES_GUARDADO);
    auto lote = bajar::bajada_trazas(cola, id);
    ASSERT_TRUE(lote.has_value());
    ASSERT_EQ(lote->size(), 200u);
    EXPECT_EQ(lote->front(), "k0");
    EXPECT_EQ(lote->back(), "k199");
    ASSERT_TRUE(bajar::bajada_trazas_ok(cola, id, *lote).has_value());
    lote = bajar::bajada_trazas(cola, id);
    ASSERT_EQ(lote->size(), 50u);
    EXPECT_EQ(lote->front(), "k200");
    EXPECT_TRUE(fs::exists(carpeta_bajadas() / (id + ".lista.json")));

    ASSERT_TRUE(bajar::bajada_trazas_ok(cola, id, *lote).has_value());
    EXPECT_EQ(bajar::buscar_bajada(cola, id).error(), "bajada no encontrada");
    EXPECT_FALSE(fs::exists(carpeta_bajadas() / (id + ".lista.json")));
    EXPECT_FALSE(fs::exists(carpeta_bajadas() / (id + ".estado.json")));
}

TEST_F(Cola, LasTrazasDeUnaPausadaSoloSeMarcan) {
    const auto id = terminada_sin_peticiones(2);
    fijar_res(id, RES_RENOMBRADO);
    bajada(id)->estado = "pausada";
    ASSERT_TRUE(bajar::bajada_trazas_ok(cola, id, {"k0", "k1"}).has_value());
    EXPECT_TRUE(bajar::buscar_bajada(cola, id).has_value());
    EXPECT_TRUE(bajar::bajada_trazas(cola, id)->empty());
}

TEST_F(Cola, EspacioLibre) {
    const auto libre = bajar::espacio_libre(destino.string());
    ASSERT_TRUE(libre.has_value());
    EXPECT_GT(*libre, 0u);
    EXPECT_EQ(bajar::espacio_libre((destino / "no-existe").string()).error(), "no se pudo leer el espacio libre");
}

TEST_F(Cola, EmisionesLimitadasSalvoLasForzadas) {
    const auto id = crear({});
    const auto h = bajada(id);
    auto emitidos = [&] { return app.eventos().size(); };
    emitir_progreso_bajada(cola, app, h, true);
    emitir_progreso_bajada(cola, app, h, false);
    EXPECT_EQ(emitidos(), 1u);
    avanzar(std::chrono::milliseconds(499));
    emitir_progreso_bajada(cola, app, h, false);
    EXPECT_EQ(emitidos(), 1u);
    emitir_progreso_bajada(cola, app, h, true);
    EXPECT_EQ(emitidos(), 2u);
    avanzar(std::chrono::milliseconds(500));
    emitir_progreso_bajada(cola, app, h, false);
    ASSERT_EQ(emitidos(), 3u);
    const auto e = app.eventos().back();
    EXPECT_EQ(e.evento, "bajada-progreso");
    EXPECT_FALSE(e.ventana.has_value());
    EXPECT_EQ(e.carga_json, R"({"id":")" + id + R"(","destino":")" + destino.string() +
                                R"(","estado":"listando","total":0,"hechos":0,"errores":0,"bytes_total":0,)"
                                R"("bytes_hechos":0,"primer_error":""})");
}

TEST_F(Cola, GuardadosDelEstadoCadaTresSegundos) {
    const auto id = terminada_sin_peticiones(1);
    const auto h = bajada(id);
    const auto ruta = carpeta_bajadas() / (id + ".estado.json");
    auto marcar = [&](const char* estado) {
        const std::lock_guard l(h->mutex);
        h->estado = estado;
    };
    marcar("a");
    guardar_estado_bajada(cola, h, true);
    marcar("b");
    avanzar(std::chrono::milliseconds(2500));
    guardar_estado_bajada(cola, h, false);
    EXPECT_NE(texto(ruta).find("\"a\""), std::string::npos);
    avanzar(std::chrono::milliseconds(500));
    guardar_estado_bajada(cola, h, false);
    EXPECT_NE(texto(ruta).find("\"b\""), std::string::npos);
    marcar("c");
    guardar_estado_bajada(cola, h, true);
    EXPECT_EQ(texto(ruta), R"({"estado":"c","res":"4","trz":"0","errores":{"0":"ruta no valida"},)"
                           R"("bytes_hechos":0,"parciales":{},"carpetas_creadas":{}})");
    // The record's own reader reads it, the extra key skipped.
    EXPECT_TRUE(leer_registro_de_texto<EstadoGuardado>(texto(ruta)).has_value());
    // Written whole under another name and renamed: nothing else is left in the folder.
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(carpeta_bajadas())) ++n;
    EXPECT_EQ(n, 2u);

    // A discarded download's files are gone and no later save brings them back.
    ASSERT_TRUE(bajar::bajada_descartar(cola, id).has_value());
    guardar_estado_bajada(cola, h, true);
    EXPECT_TRUE(fs::is_empty(carpeta_bajadas()));
}

TEST_F(Cola, ParcialesRegistradosIdaYVuelta) {
    const std::string texto = R"({"estado":"activa","res":"00","trz":"00","errores":{},"bytes_hechos":5,)"
                              R"("parciales":{"1":{"ruta":"/d/a.qebpart","total":10,"validador":"\"v1\""},)"
                              R"("x":{"ruta":"/d/b","total":1,"validador":""},"2":{"ruta":5},)"
                              R"("3":{"ruta":"/d/c.qebpart","total":9,"validador":"","colocado":"/d/c",)"
                              R"("asentado":9,"vaciado":true}}})";
    const auto p = leer_parciales(texto);
    ASSERT_EQ(p.size(), 2u);
    // Written before the flushed length was kept: no byte of it is known to be on the disk.
    EXPECT_EQ(p.at(1), (ParcialRegistrado{"/d/a.qebpart", 10, "\"v1\""}));
    EXPECT_EQ(p.at(3), (ParcialRegistrado{"/d/c.qebpart", 9, "", "/d/c", 9, true}));
    EXPECT_TRUE(leer_parciales("no es json").empty());
}

// The reload at start-up, one download per row.
TEST_F(Cola, RecargaAlArrancar) {
    struct Caso {
        const char* id;
        const char* estado;  // nullptr: no state file
        const char* res;
        const char* trz;
        std::int64_t edad;
        const char* resultado;  // nullptr: deleted
    };
    const std::int64_t ahora = segundos.load();
    const Caso casos[] = {
        {"activa", "activa", "10", "00", 0, "interrumpida"},
        {"pausada", "pausada", "4", "0", 99999999, "interrumpida"},
        {"sinestado", nullptr, "", "", 0, "interrumpida"},
        {"terminada-sin-trazar", "terminada", "21", "10", 1209600, "terminada"},
        {"terminada-vieja", "terminada", "21", "10", 1209601, nullptr},
        {"terminada-trazada", "terminada", "13", "10", 60, nullptr},
        {"cancelada-sin-guardados", "cancelada", "04", "00", 0, nullptr},
        {"futura", "cancelada", "1", "0", -500, "cancelada"},
    };
    fs::create_directories(carpeta_bajadas());
    for (const auto& c : casos) {
        const std::string lista = R"({"destino":"/d","servidor":")" + servidor.base() +
                                  R"(","politica":"omitir","creado":)" +
                                  std::to_string(ahora - c.edad) +
                                  R"(,"bytes_total":7,"ficheros":[["a","a",1,0],["b","b",1,0]],"carpetas":[]})";
        escribir_fichero(carpeta_bajadas() / (std::string(c.id) + ".lista.json"), lista);
        if (c.estado != nullptr) {
            escribir_fichero(carpeta_bajadas() / (std::string(c.id) + ".estado.json"),
                             std::string(R"({"estado":")") + c.estado + R"(","res":")" + c.res + R"(","trz":")" +
                                 c.trz + R"(","errores":{"0":"e","7":"x"},"bytes_hechos":3})");
        }
    }
    escribir_fichero(carpeta_bajadas() / "rota.lista.json", "{");
    // A state file that does not read says nothing of how far its download got: neither loaded (as if
    // nothing were done) nor deleted.
    for (const char* id : {"estado-roto", "estado-ilegible"}) {
        escribir_fichero(carpeta_bajadas() / (std::string(id) + ".lista.json"),
                         R"({"destino":"/d","servidor":"s","politica":"omitir","creado":)" + std::to_string(ahora) +
                             R"(,"bytes_total":7,"ficheros":[["a","a",1,0]],"carpetas":[]})");
    }
    escribir_fichero(carpeta_bajadas() / "estado-roto.estado.json", R"({"estado":"activa","res":"1")");
    fs::create_directory(carpeta_bajadas() / "estado-ilegible.estado.json");
    escribir_fichero(carpeta_bajadas() / "otra.json", "{}");
    // Temporary names of the state writes: a killed run's go; those of a run still writing here (its
    // own process alive) stay, in the stamp this version writes and in the one earlier versions did.
    const std::string muerto = std::to_string(pid_terminado());
    const std::string vivo = std::to_string(::getppid());
    const std::pair<std::string, bool> temporales[] = {
        {"activa.estado.json.tmp-" + muerto + "-3", false},
        {"pausada.lista.json.tmp-" + muerto, false},
        {"activa.estado.json.tmp-" + vivo + "-4", true},
        {"pausada.estado.json.tmp-" + vivo, true},
        {"activa.estado.json.tmp-x", true},
        {temporal_junto("activa.lista.json").string(), true},
    };
    for (const auto& [nombre, queda] : temporales) escribir_fichero(carpeta_bajadas() / nombre, "{\"a medias");

    cargar_pendientes(cola, app);
    for (const auto& [nombre, queda] : temporales) EXPECT_EQ(fs::exists(carpeta_bajadas() / nombre), queda) << nombre;
    for (const auto& c : casos) {
        const auto h = bajar::buscar_bajada(cola, c.id);
        const bool guardado = fs::exists(carpeta_bajadas() / (std::string(c.id) + ".lista.json"));
        if (c.resultado == nullptr) {
            EXPECT_FALSE(h.has_value()) << c.id;
            EXPECT_FALSE(guardado) << c.id;
            continue;
        }
        ASSERT_TRUE(h.has_value()) << c.id;
        EXPECT_TRUE(guardado) << c.id;
        const auto r = resumen(c.id);
        EXPECT_EQ(r.estado, c.resultado) << c.id;
        EXPECT_TRUE((*h)->token.empty());
        EXPECT_EQ((*h)->res.size(), 2u);
        EXPECT_EQ((*h)->politica, "omitir");
        EXPECT_EQ((*h)->errores.size(), c.estado == nullptr ? 0u : 1u) << "an index past the files is dropped";
    }
    EXPECT_TRUE(fs::exists(carpeta_bajadas() / "rota.lista.json"));
    EXPECT_FALSE(bajar::buscar_bajada(cola, "rota").has_value());
    for (const std::string id : {"estado-roto", "estado-ilegible"}) {
        EXPECT_FALSE(bajar::buscar_bajada(cola, id).has_value()) << id;
        EXPECT_TRUE(fs::exists(carpeta_bajadas() / (id + ".lista.json"))) << id;
        EXPECT_TRUE(fs::exists(carpeta_bajadas() / (id + ".estado.json"))) << id;
    }
    EXPECT_EQ(resumen("pausada").errores.valor, 1u);
    EXPECT_EQ(resumen("pausada").bytes_hechos, 3u);

    // A reloaded download needs a token to run again; an empty one does not count.
    EXPECT_EQ(bajar::bajada_reanudar(cola, app, "activa", std::nullopt, std::nullopt).error(), "falta el token");
    EXPECT_EQ(bajar::bajada_reanudar(cola, app, "activa", "", std::nullopt).error(), "falta el token");
    EXPECT_EQ(bajar::bajada_reanudar(cola, app, "activa", "t", std::nullopt).error(),
              "la carpeta de destino ya no existe");
}

// A restart within the same second as a stored download's creation: a download created then gets
// an identifier of its own, never the stored one's (whose files it would overwrite, and whose
// commands it would take).
TEST_F(Cola, TrasReiniciarEnElMismoSegundoUnaBajadaNuevaTieneSuPropioIdentificador) {
    servidor.anadir_documento("k", "de la primera");
    const std::string primera = iniciar({{"k", "a.txt", 0, 0}});
    EXPECT_EQ(esperar_fin(primera).hechos.valor, 1u);
    const std::string lista = leer_fichero(carpeta_bajadas() / (primera + ".lista.json"));

    bajar::EntornoBajadas e;
    e.segundos_unix = [this] { return segundos.load(); };
    ColaBajadas recargada(std::move(e));
    cargar_pendientes(recargada, app);
    ASSERT_TRUE(bajar::buscar_bajada(recargada, primera).has_value());
    const auto segunda = bajar::bajada_crear(recargada, app, destino.string(), servidor.base(), kTokenBajar, 0);
    ASSERT_TRUE(segunda.has_value());
    EXPECT_NE(*segunda, primera);
    ASSERT_TRUE(bajar::bajada_anadir(recargada, *segunda, {{"k", "b.txt", 0, 0}}, {}).has_value());
    ASSERT_TRUE(bajar::bajada_iniciar(recargada, app, *segunda, "copia").has_value());
    EXPECT_EQ(leer_fichero(carpeta_bajadas() / (primera + ".lista.json")), lista);
    const auto h = bajar::buscar_bajada(recargada, primera);
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ((*h)->ficheros.size(), 1u);
    EXPECT_EQ((*h)->ficheros[0].r, "a.txt");
    bajar::cerrar_cola(recargada);
}

// A cancel or a discard deletes only partial files inside the download's destination: not what a
// state file names elsewhere (the person's ~/.bashrc, a path that climbs out, a file without the
// partial suffix), nor a partial file reached through a planted folder link. And only the very file
// its record names (or, with a record that names no file, or none, the one carrying its mark): not
// another entry's saved file under the usual partial name, nor a file put since where the recorded
// one was.
TEST_F(Cola, CancelarYDescartarSoloBorranParcialesDelDestino) {
    const auto bashrc = entorno.home() / ".bashrc";
    const auto fuera = entorno.raiz() / "fuera";
    for (const bool descartar : {false, true}) {
        SCOPED_TRACE(descartar ? "descartar" : "cancelar");
        fs::remove_all(destino);
        fs::remove_all(fuera);
        escribir_fichero(bashrc, "mi bashrc");
        escribir_fichero(entorno.raiz() / "suelto.qebpart", "suelto");
        escribir_fichero(destino / "b.txt", "b");
        escribir_fichero(fuera / "x.qebpart", "x de fuera");
        fs::create_directory_symlink(fuera, destino / "sub");
        const std::string id = descartar ? "91" : "90";
        const auto marcar = [&](const fs::path& f, const std::string& marca) {
            ASSERT_EQ(::setxattr(f.c_str(), "user.quendra.bajada", marca.data(), marca.size(), 0), 0);
        };
        escribir_fichero(destino / "c.bin.qebpart", "parcial anotado");
        marcar(destino / "c.bin.qebpart", id + "/4");
        escribir_fichero(destino / "d.qebpart", "parcial habitual");
        marcar(destino / "d.qebpart", id + "/5");
        escribir_fichero(destino / "e.qebpart", "guardado de otra entrada");
        escribir_fichero(destino / "g.qebpart", "parcial anotado con su identidad");
        escribir_fichero(destino / "h.qebpart", "puesto despues");
        const auto identidad = [&](const char* nombre) {
            const Descriptor d(::open(destino.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            return bajar::identidad_en(d.fd, nombre).value_or("");
        };
        const std::string de_g = identidad("g.qebpart");
        // The recorded one went; another file has its name since.
        const std::string de_h = identidad("h.qebpart");
        fs::remove(destino / "h.qebpart");
        escribir_fichero(destino / "h.qebpart", "puesto despues");
        const auto p = [&](const fs::path& r) { return r.string(); };
        fs::create_directories(carpeta_bajadas());
        escribir_fichero(carpeta_bajadas() / (id + ".lista.json"),
                         R"({"destino":")" + destino.string() + R"(","servidor":"s","politica":"copia","creado":)" +
                             std::to_string(segundos.load()) + R"(,"bytes_total":0,"ficheros":[)" +
                             R"(["k0","a",0,0],["k1","f",0,0],["k2","b2",0,0],["k3","sub/x",0,0],)" +
                             R"(["k4","c.bin",0,0],["k5","d",0,0],["k6","e",0,0],["k7","e.qebpart",0,0],)" +
                             R"(["k8","g",0,0],["k9","h",0,0]],"carpetas":[]})");
        escribir_fichero(carpeta_bajadas() / (id + ".estado.json"),
                         R"({"estado":"activa","res":"0000000100","trz":"0000000000","errores":{},"bytes_hechos":0,)"
                         R"("parciales":{"0":{"ruta":")" + p(bashrc) + R"(","total":1,"validador":""},)" +
                             R"("1":{"ruta":")" + p(destino / "../suelto.qebpart") + R"(","total":1,"validador":""},)" +
                             R"("2":{"ruta":")" + p(destino / "b.txt") + R"(","total":1,"validador":""},)" +
                             R"("4":{"ruta":")" + p(destino / "c.bin.qebpart") + R"(","total":1,"validador":""},)" +
                             R"("8":{"ruta":")" + p(destino / "g.qebpart") + R"(","total":1,"validador":"","parcial_id":")" +
                             de_g + R"("},)" + R"("9":{"ruta":")" + p(destino / "h.qebpart") +
                             R"(","total":1,"validador":"","parcial_id":")" + de_h + R"("}}})");
        ColaBajadas recargada;
        cargar_pendientes(recargada, app);
        // The order of the changes on both folders: the state file stops naming the partial files
        // (rewritten, or deleted) before they go.
        const Descriptor avisos(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        ASSERT_GE(::inotify_add_watch(avisos.fd, carpeta_bajadas().c_str(), IN_MOVED_TO | IN_DELETE), 0);
        ASSERT_GE(::inotify_add_watch(avisos.fd, destino.c_str(), IN_DELETE), 0);
        if (descartar) {
            ASSERT_TRUE(bajar::bajada_descartar(recargada, id).has_value());
        } else {
            ASSERT_TRUE(bajar::bajada_cancelar(recargada, app, id).has_value());
        }
        std::vector<std::string> orden;
        alignas(struct inotify_event) char eventos[16384];
        for (ssize_t n; (n = ::read(avisos.fd, eventos, sizeof eventos)) > 0;) {
            for (ssize_t i = 0; i < n;) {
                const auto* e = reinterpret_cast<const struct inotify_event*>(eventos + i);
                if (e->len > 0) orden.emplace_back(e->name);
                i += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
            }
        }
        const auto primero = [&](const std::string& nombre) {
            return std::find(orden.begin(), orden.end(), nombre) - orden.begin();
        };
        EXPECT_LT(primero(id + ".estado.json"), primero("c.bin.qebpart"));
        EXPECT_LT(primero(id + ".estado.json"), primero("d.qebpart"));
        EXPECT_EQ(leer_fichero(bashrc), "mi bashrc");
        EXPECT_EQ(leer_fichero(entorno.raiz() / "suelto.qebpart"), "suelto");
        EXPECT_EQ(leer_fichero(destino / "b.txt"), "b");
        EXPECT_EQ(leer_fichero(fuera / "x.qebpart"), "x de fuera");
        EXPECT_FALSE(fs::exists(destino / "c.bin.qebpart"));
        EXPECT_FALSE(fs::exists(destino / "d.qebpart"));
        EXPECT_FALSE(fs::exists(destino / "g.qebpart"));
        EXPECT_EQ(leer_fichero(destino / "e.qebpart"), "guardado de otra entrada");
        EXPECT_EQ(leer_fichero(destino / "h.qebpart"), "puesto despues");
    }
}

}  // namespace
}  // namespace quendra::pruebas
