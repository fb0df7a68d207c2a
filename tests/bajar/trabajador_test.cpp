// Downloads against the fake document server: results, retries, the token, resuming and the name
// policies.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <set>

#include <gtest/gtest.h>

#include "acciones/bajar/carpetas.h"
#include "acciones/bajar/persistencia.h"
#include "comun.h"
#include "soporte/corte.h"

namespace quendra::pruebas {
namespace {

using namespace quendra::bajar;
namespace fs = std::filesystem;

class Trabajador : public ConCola {
public:
    void documento(const std::string& clave, std::string contenido) {
        servidor.anadir_documento(clave, std::move(contenido));
    }
    std::string cuerpo(const std::string& clave) { return servidor.documento(clave)->contenido; }
    std::vector<PeticionRecibida> pedidas(const std::string& clave) {
        return servidor.peticiones("GET", "/api/documentos/" + clave);
    }
    // Changes a document on the server to another version.
    void cambiar(const std::string& clave, std::string nuevo) {
        servidor.con_estado([&](EstadoServidor& e) {
            auto& d = e.documentos[clave];
            d.contenido = nuevo;
            d.versiones[std::to_string(++d.version)] = std::move(nuevo);
        });
    }
    bool sin_parciales() {
        for (const auto& e : fs::recursive_directory_iterator(destino)) {
            if (e.path().string().ends_with(".qebpart")) return false;
        }
        return true;
    }
    // A download of "d" (`contenido`, with or without validators) whose first answer is cut after
    // 1000 bytes; `entre_intentos` runs at the retry pause.
    ResumenBajada bajar_cortado(std::string contenido, bool sin_validador, std::function<void()> entre_intentos) {
        fs::remove_all(destino);
        fs::create_directories(destino);
        documento("d", std::move(contenido));
        servidor.con_estado([&](EstadoServidor& e) { e.documentos["d"].sin_etag = sin_validador; });
        servidor.quitar_ajustes();
        servidor.olvidar_peticiones();
        servidor.ajustar("GET", "/api/documentos/d", Ajuste{.corte = Corte::TrasCabecera, .bytes_antes = 1000, .veces = 1});
        al_pausar = std::move(entre_intentos);
        const auto r = esperar_fin(iniciar({{"d", "d.bin", 0, 0}}));
        al_pausar = nullptr;
        return r;
    }
    // Runs `accion` once the download `id` has written at least `n` bytes of the next answer to
    // `clave` (the server holds the rest back until then).
    void pausar_tras(const std::string& clave, const std::string& id, std::uint64_t n, std::function<void()> accion) {
        Ajuste a;
        a.trozo = 512;
        a.veces = 1;
        a.tras_trozo = [this, id, n, accion = std::move(accion), hecho = std::make_shared<bool>(false)](
                           std::uint64_t enviados) {
            if (enviados < n || *hecho) return;
            *hecho = true;
            EXPECT_TRUE(esperar_condicion([&] { return resumen(id).bytes_hechos >= n; }));
            accion();
        };
        servidor.ajustar("GET", "/api/documentos/" + clave, a);
    }
};

TEST_F(Trabajador, TresFicherosUnoQueYaNoExiste) {
    documento("k1", contenido_de(70000, 1));
    documento("k3", contenido_de(1234, 3));
    const auto id = iniciar({{"k1", "uno.bin", 0, 0}, {"k2", "sub/dos.bin", 0, 0}, {"k3", "sub/tres.bin", 0, 1500000000}});
    const auto r = esperar_fin(id);
    EXPECT_EQ(r.estado, "terminada");
    EXPECT_EQ(r.total.valor, 3u);
    EXPECT_EQ(r.hechos.valor, 2u);
    EXPECT_EQ(r.errores.valor, 1u);
    EXPECT_EQ(r.primer_error, "El documento ya no existe o no tienes acceso");
    EXPECT_EQ(r.bytes_hechos, 70000u + 1234u);
    EXPECT_TRUE(leer_fichero(destino / "uno.bin") == cuerpo("k1"));
    EXPECT_TRUE(leer_fichero(destino / "sub/tres.bin") == cuerpo("k3"));
    EXPECT_FALSE(fs::exists(destino / "sub/dos.bin"));
    struct stat st {};
    ASSERT_EQ(::stat((destino / "sub/tres.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1500000000);
    // Without a time of its own, a file is placed with one that any later write beats.
    ASSERT_EQ(::stat((destino / "uno.bin").c_str(), &st), 0);
    EXPECT_LE(st.st_mtim.tv_sec, std::time(nullptr) - 3);
    EXPECT_TRUE(sin_parciales());
    // No retry for a 404; each request carries the token and no Range.
    EXPECT_TRUE(pausas().empty());
    const auto p = pedidas("k1");
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].cabecera("Authorization"), "Bearer tok-ana");
    EXPECT_FALSE(p[0].cabecera("Range"));
    // The run's end is saved and emitted.
    const auto estado = leer_fichero(carpeta_bajadas() / (id + ".estado.json"));
    EXPECT_TRUE(estado.starts_with(R"({"estado":"terminada","res":"141","trz":"000","errores":{"1":)")) << estado;
    ASSERT_FALSE(app.eventos().empty());
    EXPECT_NE(app.eventos().back().carga_json.find("\"terminada\""), std::string::npos);
    // The file not saved is told in a notice too, once (it follows the last event).
    EXPECT_TRUE(esperar_condicion([&] { return !app.avisos().empty(); }));
    const auto avisos = app.avisos();
    ASSERT_EQ(avisos.size(), 1u);
    EXPECT_EQ(avisos[0].titulo, "Descarga incompleta");
    EXPECT_EQ(avisos[0].texto, "No se pudo guardar 1 fichero.");
}

TEST_F(Trabajador, UnTokenRechazadoDetieneYSeReanudaConOtro) {
    for (const char* k : {"a", "b", "c"}) documento(k, contenido_de(3000, k[0]));
    servidor.ajustar("GET", "/api/documentos/b", Ajuste{.estado = 401});
    const auto id = iniciar({{"a", "a", 0, 0}, {"b", "b", 0, 0}, {"c", "c", 0, 0}});
    auto r = esperar_fin(id);
    EXPECT_EQ(r.estado, "sin_token");
    EXPECT_EQ(r.errores.valor, 0u);
    EXPECT_EQ(bajada(id)->res[1], 0) << "a refused token fails no file";

    servidor.quitar_ajustes();
    servidor.anadir_usuario("ana", "tok-nuevo");
    ASSERT_TRUE(bajar::bajada_reanudar(cola, app, id, "tok-nuevo", std::nullopt).has_value());
    r = esperar_fin(id);
    EXPECT_EQ(r.estado, "terminada");
    EXPECT_EQ(r.hechos.valor, 3u);
    for (const char* k : {"a", "b", "c"}) EXPECT_TRUE(leer_fichero(destino / k) == cuerpo(k)) << k;
    EXPECT_EQ(pedidas("b").back().cabecera("Authorization"), "Bearer tok-nuevo");
}

// A body cut after 1000 bytes leaves a recorded partial file; the retry asks for the rest of the
// same version, and whatever the server answers, the saved file is exactly one version.
TEST_F(Trabajador, ReanudarNuncaMezclaVersiones) {
    struct Caso {
        const char* nombre;
        std::function<void(Trabajador&)> entre_intentos;
        const char* rango_segundo;  // nullptr: no Range on the second request
        int estado_segundo;
        bool nueva_version;
    };
    const Caso casos[] = {
        {"misma version: 206 anadido", [](Trabajador&) {}, "bytes=1000-", 206, false},
        {"servidor que ignora Range",
         [](Trabajador& t) { t.servidor.con_estado([](EstadoServidor& e) { e.documentos["d"].ignorar_rango = true; }); },
         "bytes=1000-", 200, false},
        {"documento cambiado: If-Range no casa",
         [](Trabajador& t) { t.cambiar("d", contenido_de(9000, 77)); }, "bytes=1000-", 200, true},
        {"cambiado y sin validador en el 206: el total no casa",
         [](Trabajador& t) {
             t.cambiar("d", contenido_de(9000, 78));
             t.servidor.con_estado([](EstadoServidor& e) { e.documentos["d"].sin_etag = true; });
         },
         "bytes=1000-", 200, true},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        const auto r = bajar_cortado(contenido_de(8000, 5), false, [this, &c] { c.entre_intentos(*this); });
        EXPECT_EQ(r.estado, "terminada");
        EXPECT_EQ(r.hechos.valor, 1u);
        EXPECT_TRUE(leer_fichero(destino / "d.bin") == cuerpo("d"));
        const auto p = pedidas("d");
        ASSERT_GE(p.size(), 2u);
        EXPECT_EQ(p[1].cabecera("Range").value_or("-"), c.rango_segundo ? c.rango_segundo : "-");
        EXPECT_TRUE(p[1].cabecera("If-Range").has_value());
        EXPECT_TRUE(sin_parciales());
        if (c.nueva_version) {
            // The changed version came whole: a second request without Range, or the first answer.
            EXPECT_EQ(cuerpo("d").size(), 9000u);
        }
    }
}

TEST_F(Trabajador, RangoNoAceptado) {
    documento("d", contenido_de(5000, 9));
    // A recorded partial file answered 416: deleted, asked again whole at once.
    servidor.ajustar("GET", "/api/documentos/d", Ajuste{.corte = Corte::TrasCabecera, .bytes_antes = 100, .veces = 1});
    servidor.ajustar("GET", "/api/documentos/d", Ajuste{.estado = 416, .veces = 1});
    auto id = iniciar({{"d", "d.bin", 0, 0}});
    auto r = esperar_fin(id);
    EXPECT_EQ(r.hechos.valor, 1u);
    EXPECT_TRUE(leer_fichero(destino / "d.bin") == cuerpo("d"));
    auto p = pedidas("d");
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[1].cabecera("Range"), "bytes=100-");
    EXPECT_FALSE(p[2].cabecera("Range"));

    // A 416 to a request without Range fails the file at once.
    servidor.olvidar_peticiones();
    servidor.ajustar("GET", "/api/documentos/d", Ajuste{.estado = 416, .veces = 1});
    id = iniciar({{"d", "otra.bin", 0, 0}});
    r = esperar_fin(id);
    EXPECT_EQ(r.primer_error, "El servidor no acepta el rango pedido");
    EXPECT_EQ(pedidas("d").size(), 1u);
}

TEST_F(Trabajador, CuatroIntentosConPausasCrecientes) {
    documento("d", "x");
    servidor.ajustar("GET", "/api/documentos/d", Ajuste{.estado = 503});
    const auto id = iniciar({{"d", "d.bin", 0, 0}});
    const auto r = esperar_fin(id);
    EXPECT_EQ(r.primer_error, "El servidor respondio 503 Service Unavailable");
    EXPECT_EQ(pedidas("d").size(), 4u);
    EXPECT_EQ(pausas(), (std::vector<std::chrono::seconds>{std::chrono::seconds(2), std::chrono::seconds(4),
                                                            std::chrono::seconds(6)}));
    EXPECT_EQ(r.bytes_hechos, 0u);
}

TEST_F(Trabajador, PoliticasDeNombre) {
    documento("n", "nuevo");
    struct Caso {
        const char* politica;
        const char* destino;
        bool carpeta;
        std::uint8_t codigo;
        const char* guardado;  // where the new content lands; nullptr: nowhere
        bool pedido;
    };
    const Caso casos[] = {
        {"copia", "a.txt", false, 2, "a (3).txt", true},
        {"sobrescribir", "a.txt", false, 1, "a.txt", true},
        {"omitir", "a.txt", false, 3, nullptr, false},
        {"copia", "libre.txt", false, 1, "libre.txt", true},
        {"sobrescribir", "c.txt", true, 4, nullptr, true},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(std::string(c.politica) + " " + c.destino);
        fs::remove_all(destino);
        escribir_fichero(destino / "a.txt", "viejo");
        escribir_fichero(destino / "a (2).txt", "viejo");
        if (c.carpeta) fs::create_directories(destino / c.destino);
        servidor.olvidar_peticiones();
        const auto id = iniciar({{"n", c.destino, 0, 0}}, c.politica);
        const auto r = esperar_fin(id);
        EXPECT_EQ(bajada(id)->res[0], c.codigo);
        if (c.guardado) {
            EXPECT_EQ(leer_fichero(destino / c.guardado), "nuevo");
        }
        if (c.codigo == 4) {
            EXPECT_TRUE(r.primer_error.starts_with("No se pudo guardar el fichero: ")) << r.primer_error;
        }
        if (c.codigo == 3) {
            EXPECT_EQ(r.bytes_hechos, 0u);
        }
        EXPECT_EQ(!pedidas("n").empty(), c.pedido);
        EXPECT_EQ(leer_fichero(destino / "a (2).txt"), "viejo");
    }
}

// A stored download whose name policy is not one the page offers (an earlier version's
// list, a damaged one) never replaces or leaves out the person's file: it goes on as "copia".
TEST_F(Trabajador, UnaPoliticaGuardadaQueNoSeConoceNuncaSobrescribeNiOmite) {
    documento("n", "nuevo");
    struct Caso {
        const char* id;
        const char* campo;  // the policy's member in the stored list, as written
    };
    const Caso casos[] = {
        {"81", R"("politica":"",)"},
        {"82", R"("politica":"Sobrescribir",)"},
        {"83", R"("politica":"sobrescribir ",)"},
        {"84", R"("politica":"OMITIR",)"},
    };
    fs::create_directories(carpeta_bajadas());
    for (const auto& c : casos) {
        const fs::path d = destino / c.id;
        fs::create_directories(d);
        escribir_fichero(d / "a.txt", "viejo");
        escribir_fichero(carpeta_bajadas() / (std::string(c.id) + ".lista.json"),
                         R"({"destino":")" + d.string() + R"(","servidor":")" + servidor.base() + R"(",)" + c.campo +
                             R"("creado":)" + std::to_string(segundos.load()) +
                             R"(,"bytes_total":5,"ficheros":[["n","a.txt",5,0]],"carpetas":[]})");
        escribir_fichero(carpeta_bajadas() / (std::string(c.id) + ".estado.json"),
                         R"({"estado":"activa","res":"0","trz":"0","errores":{},"bytes_hechos":0})");
    }
    cargar_pendientes(cola, app);
    for (const auto& c : casos) {
        SCOPED_TRACE(c.id);
        ASSERT_TRUE(bajar::bajada_reanudar(cola, app, c.id, kTokenBajar, std::nullopt).has_value());
        esperar_fin(c.id);
        EXPECT_EQ(bajada(c.id)->politica, "copia");
        EXPECT_EQ(bajada(c.id)->res[0], RES_RENOMBRADO);
        EXPECT_EQ(leer_fichero(destino / c.id / "a.txt"), "viejo");
        EXPECT_EQ(leer_fichero(destino / c.id / "a (2).txt"), "nuevo");
    }
}

// Names that clean alike, and two downloads into one folder: one partial file per writer, and no
// result is replaced by another's.
TEST_F(Trabajador, MismoNombreNuncaCompartenParcial) {
    for (int i = 0; i < 6; ++i) documento("m" + std::to_string(i), contenido_de(20000 + i, 40 + i));
    for (int i = 0; i < 6; ++i) {
        servidor.ajustar("GET", "/api/documentos/m" + std::to_string(i), Ajuste{.trozo = 1024});
    }
    const auto a = iniciar({{"m0", "x:y.txt", 0, 0}, {"m1", "x?y.txt", 0, 0}, {"m2", "x_y.txt", 0, 0}});
    const auto b = iniciar({{"m3", "x_y.txt", 0, 0}, {"m4", "x_y.txt", 0, 0}, {"m5", "x*y.txt", 0, 0}});
    EXPECT_EQ(esperar_fin(a).hechos.valor, 3u);
    EXPECT_EQ(esperar_fin(b).hechos.valor, 3u);
    std::set<std::string> vistos;
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(destino)) {
        ++n;
        vistos.insert(leer_fichero(e.path()));
    }
    EXPECT_EQ(n, 6u);
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(vistos.contains(cuerpo("m" + std::to_string(i)))) << i;
}

// Two entries of one download whose names clean alike: the name policy is the person's choice about
// files that were there, never about one this download saved. Under "sobrescribir" and "omitir"
// both are saved, neither replacing the other nor counted as left out.
TEST_F(Trabajador, LaPoliticaNuncaSeAplicaALoQueGuardoLaMismaBajada) {
    documento("m0", "primero");
    documento("m1", "segundo");
    for (const char* politica : {"sobrescribir", "omitir"}) {
        SCOPED_TRACE(politica);
        fs::remove_all(destino);
        fs::create_directories(destino);
        const auto id = iniciar({{"m0", "x:y.txt", 0, 0}, {"m1", "x?y.txt", 0, 0}}, politica);
        esperar_fin(id);
        EXPECT_NE(bajada(id)->res[0], RES_OMITIDO);
        EXPECT_NE(bajada(id)->res[1], RES_OMITIDO);
        std::multiset<std::string> guardados;
        for (const auto& e : fs::directory_iterator(destino)) guardados.insert(leer_fichero(e.path()));
        EXPECT_EQ(guardados, (std::multiset<std::string>{"primero", "segundo"}));
    }
}

TEST_F(Trabajador, PausaYReanudacionDesdeElParcial) {
    documento("p", contenido_de(40000, 11));
    const auto id = crear({{"p", "p.bin", 0, 0}});
    pausar_tras("p", id, 10000, [&] { (void)bajar::bajada_pausar(cola, id); });
    ASSERT_TRUE(bajar::bajada_iniciar(cola, app, id, "copia").has_value());
    auto r = esperar_fin(id);
    EXPECT_EQ(r.estado, "pausada");
    EXPECT_EQ(r.bytes_hechos, 0u) << "an abandoned attempt's bytes are taken back";
    const auto parcial = destino / "p.bin.qebpart";
    const auto guardados = fs::file_size(parcial);
    EXPECT_GE(guardados, 10000u);
    EXPECT_LT(guardados, 40000u);
    EXPECT_EQ(bajar::bajada_descartar(cola, "otra").error(), "bajada no encontrada");

    ASSERT_TRUE(bajar::bajada_reanudar(cola, app, id, std::nullopt, std::nullopt).has_value());
    r = esperar_fin(id);
    EXPECT_EQ(r.estado, "terminada");
    EXPECT_EQ(r.bytes_hechos, 40000u);
    EXPECT_TRUE(leer_fichero(destino / "p.bin") == cuerpo("p"));
    const auto p = pedidas("p");
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[1].cabecera("Range"), "bytes=" + std::to_string(guardados) + "-");
}

// A server that stops sending mid-body holds nobody: the pause is seen while the transfer waits.
TEST_F(Trabajador, UnServidorParadoNoRetieneLaPausa) {
    documento("s", contenido_de(50000, 13));
    servidor.ajustar("GET", "/api/documentos/s", Ajuste{.estancar = true, .bytes_antes = 2000});
    const auto id = iniciar({{"s", "s.bin", 0, 0}});
    ASSERT_TRUE(esperar_condicion([&] { return resumen(id).bytes_hechos >= 2000; }));
    ASSERT_TRUE(bajar::bajada_pausar(cola, id).has_value());
    EXPECT_EQ(esperar_fin(id).estado, "pausada");
    EXPECT_EQ(fs::file_size(destino / "s.bin.qebpart"), 2000u);
}

TEST_F(Trabajador, CancelarBorraLosParcialesDeLosPendientes) {
    documento("g", "guardado");
    documento("c", contenido_de(40000, 12));
    const auto id = crear({{"g", "g.txt", 0, 0}, {"c", "c.bin", 0, 0}});
    pausar_tras("c", id, 5000, [&] {
        // The small file is saved first: a cancel leaves it in place.
        EXPECT_TRUE(esperar_condicion([&] { return resumen(id).hechos.valor == 1; }));
        (void)bajar::bajada_cancelar(cola, app, id);
    });
    ASSERT_TRUE(bajar::bajada_iniciar(cola, app, id, "copia").has_value());
    const auto r = esperar_fin(id);
    EXPECT_EQ(r.estado, "cancelada");
    EXPECT_TRUE(sin_parciales());
    EXPECT_FALSE(fs::exists(destino / "c.bin"));
    EXPECT_EQ(leer_fichero(destino / "g.txt"), "guardado");
    ASSERT_TRUE(bajar::bajada_descartar(cola, id).has_value());
    EXPECT_TRUE(bajar::bajada_estado(cola).empty());
    EXPECT_TRUE(fs::exists(destino / "g.txt")) << "a discard keeps saved files";
}

// An entry whose name is another entry's name with the partial files' suffix: its saved file is not
// the other's partial file, so a cancel of the other (in the middle of its transfer) and a discard
// leave it whole, whichever of the two is listed first.
TEST_F(Trabajador, CancelarNoBorraElFicheroDeOtraEntradaConNombreDeParcial) {
    documento("b", "el documento b");
    documento("a", contenido_de(40000, 14));
    const FicheroBajada a{"a", "a.txt", 0, 0};
    const FicheroBajada b{"b", "a.txt.qebpart", 0, 0};
    for (const auto& lista : {std::vector{b, a}, std::vector{a, b}}) {
        SCOPED_TRACE(lista[0].r);
        fs::remove_all(destino);
        fs::create_directories(destino);
        const auto id = crear(lista);
        pausar_tras("a", id, 5000, [&] {
            EXPECT_TRUE(esperar_condicion([&] { return resumen(id).hechos.valor == 1; }));
            (void)bajar::bajada_cancelar(cola, app, id);
        });
        ASSERT_TRUE(bajar::bajada_iniciar(cola, app, id, "copia").has_value());
        EXPECT_EQ(esperar_fin(id).estado, "cancelada");
        EXPECT_EQ(leer_fichero(destino / "a.txt.qebpart"), "el documento b");
        ASSERT_TRUE(bajar::bajada_descartar(cola, id).has_value());
        EXPECT_EQ(leer_fichero(destino / "a.txt.qebpart"), "el documento b");
        std::set<std::string> nombres;
        for (const auto& e : fs::directory_iterator(destino)) nombres.insert(e.path().filename().string());
        EXPECT_EQ(nombres, std::set<std::string>{"a.txt.qebpart"}) << "no partial file of a.txt is left";
    }
}

// Two downloads into one folder: the second, started while the first one's partial file of a.txt is
// being written, lists a.txt.qebpart. That name holds nobody's file yet: under every policy the
// entry is saved beside it under a copy name, and the first download still saves its own bytes.
TEST_F(Trabajador, UnParcialDeOtraBajadaNoEsElFicheroDeLaPersona) {
    documento("a", contenido_de(40000, 15));
    documento("b", "el documento b");
    for (const char* politica : {"copia", "omitir", "sobrescribir"}) {
        SCOPED_TRACE(politica);
        fs::remove_all(destino);
        fs::create_directories(destino);
        std::atomic<bool> suelto{false};
        Ajuste retener;
        retener.trozo = 4096;
        retener.veces = 1;
        retener.tras_trozo = [&](std::uint64_t enviados) {
            if (enviados <= 4096) (void)esperar_condicion([&] { return suelto.load(); }, std::chrono::seconds(20));
        };
        servidor.ajustar("GET", "/api/documentos/a", retener);
        const auto primera = iniciar({{"a", "a.txt", 0, 0}}, politica);
        ASSERT_TRUE(esperar_condicion([&] { return fs::exists(destino / "a.txt.qebpart"); }));
        const auto segunda = iniciar({{"b", "a.txt.qebpart", 0, 0}}, politica);
        EXPECT_EQ(esperar_fin(segunda).estado, "terminada");
        suelto = true;
        EXPECT_EQ(esperar_fin(primera).estado, "terminada");
        EXPECT_EQ(bajada(segunda)->res[0], RES_RENOMBRADO);
        EXPECT_EQ(bajada(primera)->res[0], RES_GUARDADO);
        EXPECT_TRUE(leer_fichero(destino / "a.txt") == cuerpo("a"));
        EXPECT_EQ(leer_fichero(destino / "a.txt (2).qebpart"), "el documento b");
        std::set<std::string> nombres;
        for (const auto& e : fs::directory_iterator(destino)) nombres.insert(e.path().filename().string());
        EXPECT_EQ(nombres, (std::set<std::string>{"a.txt", "a.txt (2).qebpart"}));
        servidor.quitar_ajustes();
        for (const auto& id : {primera, segunda}) ASSERT_TRUE(bajar::bajada_descartar(cola, id).has_value());
    }
}

// A server that sends neither ETag nor Last-Modified: a cut answer is resumed from the partial
// file's size, and the 206 is taken only when it starts there and names the first answer's total.
TEST_F(Trabajador, SinValidadorTambienSeReanuda) {
    struct Caso {
        const char* nombre;
        std::function<void(Trabajador&)> entre_intentos;
        std::size_t peticiones;
        std::size_t tamano_final;
    };
    const Caso casos[] = {
        {"el mismo documento: 206 anadido", [](Trabajador&) {}, 2, 8000},
        {"otro tamano: el 206 no casa, se empieza de cero",
         [](Trabajador& t) {
             t.cambiar("d", contenido_de(9000, 79));
             t.servidor.con_estado([](EstadoServidor& e) { e.documentos["d"].sin_etag = true; });
         },
         3, 9000},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        const auto r = bajar_cortado(contenido_de(8000, 6), true, [this, &c] { c.entre_intentos(*this); });
        EXPECT_EQ(r.estado, "terminada");
        EXPECT_EQ(r.hechos.valor, 1u);
        EXPECT_EQ(r.bytes_hechos, c.tamano_final);
        EXPECT_TRUE(leer_fichero(destino / "d.bin") == cuerpo("d"));
        const auto p = pedidas("d");
        ASSERT_EQ(p.size(), c.peticiones);
        EXPECT_FALSE(p[0].cabecera("Range"));
        EXPECT_EQ(p[1].cabecera("Range").value_or("-"), "bytes=1000-");
        EXPECT_FALSE(p[1].cabecera("If-Range")) << "no validator to send";
        if (c.peticiones > 2) {
            EXPECT_FALSE(p[2].cabecera("Range"));
        }
        EXPECT_TRUE(sin_parciales());
    }
}

// Links planted in the destination: the partial file's name pointing at the person's ~/.bashrc, a
// sub-folder pointing outside, the destination's own name pointing at ~/.bashrc. Nothing outside the
// destination is written.
TEST_F(Trabajador, LosEnlacesPlantadosNoSacanNadaDelDestino) {
    const auto bashrc = entorno.home() / ".bashrc";
    const auto fuera = entorno.raiz() / "fuera";
    struct Caso {
        const char* nombre;
        const char* ruta;           // the file's path in the download
        const char* enlace;         // planted under the destination
        fs::path apunta;            // where the link leads
        const char* politica;
        std::uint8_t codigo;
    };
    const Caso casos[] = {
        {"parcial enlazado", "informe.pdf", "informe.pdf.qebpart", bashrc, "copia", 1},
        {"carpeta enlazada", "sub/a.txt", "sub", fuera, "copia", 4},
        {"destino enlazado, sobrescribir", "perfil", "perfil", bashrc, "sobrescribir", 1},
    };
    documento("doc", "documento del servidor");
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        fs::remove_all(destino);
        fs::remove_all(fuera);
        fs::create_directories(destino);
        fs::create_directories(fuera);
        escribir_fichero(bashrc, "mi bashrc");
        fs::create_symlink(c.apunta, destino / c.enlace);
        const auto id = iniciar({{"doc", c.ruta, 0, 0}}, c.politica);
        const auto r = esperar_fin(id);
        EXPECT_EQ(bajada(id)->res[0], c.codigo);
        EXPECT_EQ(leer_fichero(bashrc), "mi bashrc");
        EXPECT_TRUE(fs::is_empty(fuera));
        if (c.codigo == 1) {
            EXPECT_FALSE(fs::is_symlink(destino / c.ruta));
            EXPECT_EQ(leer_fichero(destino / c.ruta), "documento del servidor");
        } else {
            EXPECT_TRUE(r.primer_error.starts_with("No se pudo crear la carpeta: ")) << r.primer_error;
        }
    }

    // A paused download's partial file swapped for a link before the resume.
    fs::remove_all(destino);
    fs::create_directories(destino);
    documento("p", contenido_de(40000, 21));
    const auto id = crear({{"p", "p.bin", 0, 0}});
    pausar_tras("p", id, 10000, [&] { (void)bajar::bajada_pausar(cola, id); });
    ASSERT_TRUE(bajar::bajada_iniciar(cola, app, id, "copia").has_value());
    ASSERT_EQ(esperar_fin(id).estado, "pausada");
    fs::remove(destino / "p.bin.qebpart");
    fs::create_symlink(bashrc, destino / "p.bin.qebpart");
    ASSERT_TRUE(bajar::bajada_reanudar(cola, app, id, std::nullopt, std::nullopt).has_value());
    EXPECT_EQ(esperar_fin(id).estado, "terminada");
    EXPECT_EQ(leer_fichero(bashrc), "mi bashrc");
    EXPECT_TRUE(leer_fichero(destino / "p.bin") == cuerpo("p"));
}

// With "omitir", a file that a killed run had saved is this download's own: saved, offered for its
// trace, and not asked for again, but only when it is known whole: its mark vouches for its size
// (written once its data was on the disk), or the name was put on record, with what the file was,
// once its data was there. A bare mark, an earlier version's size mark, or a name record whose data
// was not flushed first only say it is ours (a power cut may have left it its full size with
// zeros): it is fetched again, and replaces it. A name on record is the download's file only while
// the very file renamed there is under it: an earlier version's record, which does not say what the
// file was, or a file put there since, is the person's, and skipped.
TEST_F(Trabajador, LoGuardadoPorUnaEjecucionMuertaNoSeOmite) {
    const std::string contenido = contenido_de(5000, 31);
    documento("k", contenido);
    enum class Prueba { Marca, MarcaConTamano, MarcaAvalada, NombreAnotado, NombreAnotadoVaciado };
    enum class Identidad { Ninguna, Suya, DeOtro };  // what the name record says the file was
    struct Caso {
        const char* id;
        Prueba prueba;
        bool total_anotado;    // the partial file's record, with its total, is in the state file
        std::size_t en_disco;  // bytes of the file under its name
        bool pedido;           // fetched again
        Identidad identidad = Identidad::Suya;
        std::uint8_t res = 1;
    };
    const Caso casos[] = {
        {"77", Prueba::Marca, false, 5000, true},
        {"78", Prueba::NombreAnotado, true, 5000, true},
        {"79", Prueba::MarcaConTamano, false, 5000, true},
        {"80", Prueba::MarcaConTamano, false, 0, true},
        {"81", Prueba::MarcaConTamano, true, 4096, true},
        {"82", Prueba::Marca, true, 4096, true},
        {"83", Prueba::MarcaAvalada, false, 5000, false},
        {"84", Prueba::MarcaAvalada, true, 5000, false},
        {"85", Prueba::MarcaAvalada, true, 4096, true},
        {"86", Prueba::NombreAnotadoVaciado, true, 5000, false},
        {"87", Prueba::NombreAnotado, true, 4096, true},
        {"88", Prueba::NombreAnotado, true, 5000, false, Identidad::Ninguna, 3},
        {"89", Prueba::NombreAnotadoVaciado, true, 5000, false, Identidad::Ninguna, 3},
        {"90", Prueba::NombreAnotadoVaciado, true, 5000, false, Identidad::DeOtro, 3},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.id);
        servidor.olvidar_peticiones();
        fs::remove_all(destino);
        const auto guardado = destino / "a.txt";
        escribir_fichero(guardado, contenido.substr(0, c.en_disco));
        std::string marca = std::string(c.id) + "/0";
        if (c.prueba == Prueba::MarcaConTamano) marca += ":5000";
        if (c.prueba == Prueba::MarcaAvalada) marca += ":5000:v";
        const bool anotado = c.prueba == Prueba::NombreAnotado || c.prueba == Prueba::NombreAnotadoVaciado;
        if (!anotado) {
            ASSERT_EQ(::setxattr(guardado.c_str(), "user.quendra.bajada", marca.data(), marca.size(), 0), 0);
        }
        std::string parciales = "{}";
        if (c.total_anotado) {
            std::string colocado = anotado ? R"(,"colocado":")" + guardado.string() + "\"" : "";
            if (c.prueba == Prueba::NombreAnotadoVaciado) colocado += R"(,"asentado":5000,"vaciado":true)";
            if (anotado && c.identidad != Identidad::Ninguna) {
                const Descriptor d(::open(destino.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                colocado += R"(,"colocado_id":")" + bajar::identidad_en(d.fd, "a.txt").value_or("") + "\"";
            }
            if (c.identidad == Identidad::DeOtro) {
                // The person's own file in its place since, the renamed one moved away.
                fs::rename(guardado, destino / "movido");
                escribir_fichero(guardado, contenido.substr(0, c.en_disco));
                fs::remove(destino / "movido");
            }
            parciales = R"({"0":{"ruta":")" + (destino / "a.txt.qebpart").string() + R"(","total":5000,)" +
                        R"("validador":"")" + colocado + "}}";
        }
        fs::create_directories(carpeta_bajadas());
        escribir_fichero(carpeta_bajadas() / (std::string(c.id) + ".lista.json"),
                         R"({"destino":")" + destino.string() + R"(","servidor":")" + servidor.base() +
                             R"(","politica":"omitir","creado":)" + std::to_string(segundos.load()) +
                             R"(,"bytes_total":5000,"ficheros":[["k","a.txt",5000,0]],"carpetas":[]})");
        escribir_fichero(carpeta_bajadas() / (std::string(c.id) + ".estado.json"),
                         R"({"estado":"activa","res":"0","trz":"0","errores":{},"bytes_hechos":0,"parciales":)" +
                             parciales + "}");
        ColaBajadas recargada;
        cargar_pendientes(recargada, app);
        ASSERT_TRUE(bajar::bajada_reanudar(recargada, app, c.id, kTokenBajar, std::nullopt).has_value());
        const auto h = *bajar::buscar_bajada(recargada, c.id);
        ASSERT_TRUE(esperar_condicion([&] {
            const std::lock_guard l(h->mutex);
            return h->estado == "terminada" && h->trabajadores == 0;
        }));
        EXPECT_EQ(h->res[0], c.res);
        EXPECT_EQ(bajar::bajada_trazas(recargada, c.id).value(),
                  c.res == 1 ? std::vector<std::string>{"k"} : std::vector<std::string>{});
        EXPECT_EQ(bajar::resumenes_de_bajadas(recargada).at(0).bytes_hechos, c.res == 1 ? 5000u : 0u);
        EXPECT_EQ(pedidas("k").size(), c.pedido ? 1u : 0u);
        EXPECT_TRUE(leer_fichero(guardado) == contenido);
        EXPECT_EQ(arbol_de(destino).size(), 1u);
        bajar::cerrar_cola(recargada);
    }
}

}  // namespace
}  // namespace quendra::pruebas
