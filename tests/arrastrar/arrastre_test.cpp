// Drag-out of server documents against the fake server, with the recording handle playing the
// shell: the checks, the downloads into the temporary folder, which files are reused, each server's
// folders, partial files, the generation, the button, the three events, and the start-up sweep of
// old folders.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "acciones/abrir/parametros.h"
#include "acciones/arrastrar/arrastre.h"
#include "acciones/estado_arrastre.h"
#include "comandos/cuerpos_propios.h"
#include "servidor/servidor_prueba.h"
#include "soporte/aplicacion_prueba.h"
#include "soporte/entorno.h"
#include "soporte/espera.h"
#include "soporte/origenes.h"

namespace quendra::pruebas {
namespace {

namespace fs = std::filesystem;

std::string fin(bool preparado, bool iniciado, bool aceptado, const std::string& error) {
    std::string s;
    escribir_json(s, EstadoArrastre{preparado, iniciado, aceptado, error});
    return s;
}

class Arrastre : public ConEntornoAislado {
protected:
    Arrastre() {
        servidor.anadir_usuario("ana", "t-ana");
        servidor.anadir_documento("1", "uno");
        servidor.anadir_documento("3", "tres!");
    }

    std::expected<void, std::string> arrastrar(const std::vector<FicheroBajada>& ficheros) {
        return arrastrar_desde(servidor, ficheros);
    }
    // A drag asked for by a page of the server `de`.
    std::expected<void, std::string> arrastrar_desde(const ServidorPrueba& de, const std::vector<FicheroBajada>& ficheros) {
        return preparar_arrastre(app, de.base() + "/", "t-ana", ficheros, admitidos, carpeta,
                                 EscritorioArrastre{[this] { return pulsado.load(); }});
    }

    std::vector<EventoEmitido> eventos() const { return app.eventos(); }
    std::vector<std::string> nombres() const {
        std::vector<std::string> r;
        for (const auto& e : app.eventos()) r.push_back(e.evento);
        return r;
    }
    std::size_t fines() const {
        std::size_t n = 0;
        for (const auto& e : app.eventos()) n += e.evento == "arrastre-fin";
        return n;
    }
    // Plays the main thread until `n` drag-outs have ended.
    bool esperar_fines(std::size_t n) {
        return esperar_condicion([&] {
            app.atender_hilo_principal();
            return fines() >= n;
        });
    }
    std::vector<std::string> pedidos() const {
        std::vector<std::string> r;
        for (const auto& p : servidor.peticiones()) r.push_back(p.metodo + " " + p.ruta);
        return r;
    }
    // Every regular file below the temporary folder, relative to it, in order: what a drag left.
    std::vector<std::string> ficheros_dejados() const {
        std::vector<std::string> r;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(carpeta, ec), fin; !ec && it != fin; it.increment(ec)) {
            std::error_code e;
            if (it->is_regular_file(e)) r.push_back(fs::relative(it->path(), carpeta).string());
        }
        std::sort(r.begin(), r.end());
        return r;
    }

    ServidorPrueba servidor;
    AplicacionPrueba app{entorno.raiz() / "app"};
    fs::path carpeta = entorno.temporal() / "quendra-arrastre";
    // The fake server plays the configured one unless a test says otherwise.
    ServidoresAdmitidos admitidos{servidor.base(), {}};
    std::atomic<bool> pulsado{true};
};

TEST_F(Arrastre, PeticionesRechazadasNoEmitenNiCreanNada) {
    const FicheroBajada bueno{"1", "a.pdf", 0, 0};
    const std::vector<FicheroBajada> veinte(20, FicheroBajada{"9", "x.pdf", 5242880, 0});
    std::vector<FicheroBajada> veinte_y_un_byte = veinte;
    veinte_y_un_byte.back().t += 1;
    struct Caso {
        const char* nombre;
        std::vector<FicheroBajada> ficheros;
        const char* error;  // nullptr: accepted
    };
    const std::vector<Caso> casos = {
        {"vacia", {}, "No hay nada que arrastrar"},
        {"veintiuno", std::vector<FicheroBajada>(21, bueno), "Demasiados ficheros para arrastrar"},
        {"veinte de 5 MiB", veinte, nullptr},
        {"un byte de mas", veinte_y_un_byte, "Los ficheros pesan demasiado para arrastrar"},
        {"tamanos que desbordarian", {{"1", "a", UINT64_MAX, 0}, {"3", "b", 2, 0}}, "Los ficheros pesan demasiado para arrastrar"},
        {"clave de 65", {{std::string(65, 'a'), "a.pdf", 0, 0}}, "clave no valida"},
        {"clave de 64 con signos", {{std::string(60, 'a') + "#-._", "a.pdf", 0, 0}}, nullptr},
        {"clave ..", {{"..", "a.pdf", 0, 0}}, "clave no valida"},
        {"clave con blanco", {{"1 2", "a.pdf", 0, 0}}, "clave no valida"},
        {"clave vacia", {{"", "a.pdf", 0, 0}}, "clave no valida"},
        {"nombre con barra", {bueno, {"3", "a/b.pdf", 0, 0}}, "nombre no valido"},
        {"nombre con barra invertida", {{"3", "a\\b.pdf", 0, 0}}, "nombre no valido"},
        {"nombre de tres puntos", {{"3", "...", 0, 0}}, "ruta no valida"},
        {"nombre vacio", {{"3", "", 0, 0}}, "ruta no valida"},
    };
    std::size_t aceptados = 0;
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        const auto generacion = contador_arrastre().load();
        const auto antes = eventos().size();
        const auto r = arrastrar(c.ficheros);
        if (c.error == nullptr) {
            ASSERT_TRUE(r.has_value()) << r.error();
            ++aceptados;
            EXPECT_EQ(contador_arrastre().load(), generacion + 1);
            ASSERT_TRUE(esperar_fines(aceptados));
            continue;
        }
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), c.error);
        EXPECT_EQ(contador_arrastre().load(), generacion);
        EXPECT_EQ(eventos().size(), antes);
        if (aceptados == 0) {
            EXPECT_FALSE(fs::exists(carpeta));
        }
    }
}

TEST_F(Arrastre, UnNombreSeLimpiaComoLasRutasDeLasBajadas) {
    const auto r = preparar_fichero_arrastre(carpeta, {"4711", "x:y?.txt. ", 0, -5}, std::nullopt);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, carpeta / "4711--5" / "x_y_.txt");
    EXPECT_EQ(*preparar_fichero_arrastre(carpeta, {"4711", "a.pdf", 0, 0}, std::nullopt), carpeta / "4711-0" / "a.pdf");
    // Another server's document: its folder carries the mark its opened copies carry.
    EXPECT_EQ(*preparar_fichero_arrastre(carpeta, {"4711", "a.pdf", 0, 0}, "https://otro.example/"),
              carpeta / ("4711-0" + marca_servidor("https://otro.example")) / "a.pdf");
}

TEST_F(Arrastre, ListoYArrastradoConCadaFinDelArrastre) {
    struct Caso {
        const char* nombre;
        std::expected<bool, std::string> respuesta;
        std::string fin;
    };
    const std::vector<Caso> casos = {
        {"aceptado", true, fin(true, true, true, "")},
        {"rechazado por el destino", false, fin(true, true, false, "")},
        {"sin arrastre", std::unexpected(std::string("sin ventana")),
         fin(true, true, false, "No se pudo iniciar el arrastre: sin ventana")},
    };
    std::size_t n = 0;
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        app.fijar_respuesta_arrastre(c.respuesta);
        ASSERT_TRUE(arrastrar({{"1", "uno.txt", 3, 1700000000}, {"3", "tres.txt", 0, 0}}).has_value());
        ASSERT_TRUE(esperar_fines(++n));
        const auto ev = eventos();
        ASSERT_EQ(ev.size(), 3 * n);
        EXPECT_EQ(ev[3 * n - 3], (EventoEmitido{"arrastre-preparado", "null", std::nullopt}));
        EXPECT_EQ(ev[3 * n - 2], (EventoEmitido{"arrastre-iniciado", "null", std::nullopt}));
        EXPECT_EQ(ev[3 * n - 1], (EventoEmitido{"arrastre-fin", c.fin, std::nullopt}));
    }
    EXPECT_EQ(fin(true, true, false, "x"), R"({"preparado":true,"iniciado":true,"aceptado":false,"error":"x"})");

    const fs::path uno = carpeta / "1-1700000000" / "uno.txt";
    const fs::path tres = carpeta / "3-0" / "tres.txt";
    const auto arrastres = app.arrastres();
    ASSERT_EQ(arrastres.size(), 3u);
    EXPECT_EQ(arrastres[0], (std::vector<fs::path>{uno, tres}));
    EXPECT_EQ(leer_fichero(uno), "uno");
    EXPECT_EQ(leer_fichero(tres), "tres!");
    EXPECT_EQ(fs::last_write_time(uno), fs::file_time_type::clock::from_sys(
                                            std::chrono::sys_seconds(std::chrono::seconds(1700000000))));
    EXPECT_EQ(ficheros_dejados(), (std::vector<std::string>{"1-1700000000/uno.txt", "3-0/tres.txt"}));
    // Downloaded by the first drag, the files are fetched once: with the stated size, or with the
    // size they came with when none is stated.
    EXPECT_EQ(pedidos(), (std::vector<std::string>{"GET /api/documentos/1", "GET /api/documentos/3"}));
    for (const auto& p : servidor.peticiones()) EXPECT_EQ(p.cabecera("Authorization"), "Bearer t-ana");
}

TEST_F(Arrastre, SoloSeReutilizaLoQueBajoEsteArranqueDeEseServidorSinCambios) {
    servidor.anadir_documento("0", "");
    // How the file got there before the second drag.
    enum class Antes {
        bajado,      // a drag of this run downloaded it
        puesto,      // put there by anything else (an earlier run, an older version, another program)
        reescrito,   // downloaded, then edited where it lies (by a program it was dropped on, say)
    };
    struct Caso {
        const char* nombre;
        Antes antes;
        std::string clave;
        std::uint64_t t_antes;  // the first drag's stated size
        std::uint64_t t;        // the second drag's
        bool pedido;
    };
    const std::vector<Caso> casos = {
        {"bajado con el tamano dicho", Antes::bajado, "1", 3, 3, false},
        {"bajado sin tamano dicho", Antes::bajado, "1", 0, 0, false},
        {"bajado, con otro tamano dicho", Antes::bajado, "1", 3, 4, true},
        {"bajado vacio", Antes::bajado, "0", 0, 0, true},
        {"puesto con el tamano dicho", Antes::puesto, "1", 0, 3, true},
        {"puesto sin tamano dicho", Antes::puesto, "1", 0, 0, true},
        {"reescrito", Antes::reescrito, "1", 3, 3, true},
    };
    const auto hora = [](std::int64_t m) {
        return fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(m)));
    };
    std::size_t n = 0;
    std::int64_t m = 1000;
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        ++m;  // a folder of its own
        const fs::path destino = carpeta / (c.clave + "-" + std::to_string(m)) / "doc.txt";
        if (c.antes == Antes::puesto) {
            escribir_fichero(destino, "UNO");
            fs::last_write_time(destino, hora(m));
        } else {
            ASSERT_TRUE(arrastrar({{c.clave, "doc.txt", c.t_antes, m}}).has_value());
            ASSERT_TRUE(esperar_fines(++n));
        }
        if (c.antes == Antes::reescrito) escribir_fichero(destino, "UNO");
        const std::string antes = leer_fichero(destino);

        servidor.olvidar_peticiones();
        ASSERT_TRUE(arrastrar({{c.clave, "doc.txt", c.t, m}}).has_value());
        ASSERT_TRUE(esperar_fines(++n));
        EXPECT_EQ(eventos().back().carga_json, fin(true, true, false, ""));
        EXPECT_EQ(servidor.peticiones().size(), c.pedido ? 1u : 0u);
        EXPECT_EQ(leer_fichero(destino), c.pedido ? (c.clave == "1" ? "uno" : "") : antes);
        EXPECT_EQ(app.arrastres().back(), std::vector<fs::path>{destino});
    }
}

TEST_F(Arrastre, CadaServidorArrastraDeSusCarpetasSusFicheros) {
    // A page of another admitted server has its own document 1, of the same size, name and time.
    ServidorPrueba otro({.direccion = "127.0.0.2"});
    otro.anadir_usuario("ana", "t-ana");
    otro.anadir_documento("1", "mal");
    admitidos.origenes.push_back(origen_admitido(otro.base()));
    const std::vector<FicheroBajada> uno{{"1", "uno.txt", 3, 5}};
    const fs::path llano = carpeta / "1-5" / "uno.txt";
    const fs::path marcado = carpeta / ("1-5" + marca_servidor(otro.base())) / "uno.txt";
    struct Caso {
        const char* nombre;
        bool del_otro;                 // the drag is the other server's page's
        bool otro_es_el_configurado;   // the user has configured the other server meanwhile
        fs::path ruta;
        const char* contenido;
        bool pedido;
    };
    const std::vector<Caso> casos = {
        {"el otro primero, a su carpeta", true, false, marcado, "mal", true},
        {"el configurado no toma lo del otro", false, false, llano, "uno", true},
        {"el otro reutiliza lo suyo", true, false, marcado, "mal", false},
        {"el configurado reutiliza lo suyo", false, false, llano, "uno", false},
        {"configurado el otro, no toma lo del primero", true, true, llano, "mal", true},
        {"configurado de nuevo el primero", false, false, llano, "uno", true},
    };
    std::size_t n = 0;
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        admitidos.configurado = c.otro_es_el_configurado ? otro.base() : servidor.base();
        servidor.olvidar_peticiones();
        otro.olvidar_peticiones();
        ASSERT_TRUE((c.del_otro ? arrastrar_desde(otro, uno) : arrastrar(uno)).has_value());
        ASSERT_TRUE(esperar_fines(++n));
        EXPECT_EQ(eventos().back().carga_json, fin(true, true, false, ""));
        EXPECT_EQ(app.arrastres().back(), std::vector<fs::path>{c.ruta});
        EXPECT_EQ(leer_fichero(c.ruta), c.contenido);
        EXPECT_EQ(otro.peticiones().size(), c.del_otro && c.pedido ? 1u : 0u);
        EXPECT_EQ(servidor.peticiones().size(), !c.del_otro && c.pedido ? 1u : 0u);
    }
    // Without a configured server every server is another one.
    admitidos = ServidoresAdmitidos{std::nullopt, {origen_admitido(servidor.base())}};
    ASSERT_TRUE(arrastrar(uno).has_value());
    ASSERT_TRUE(esperar_fines(++n));
    EXPECT_EQ(app.arrastres().back(),
              std::vector<fs::path>{carpeta / ("1-5" + marca_servidor(servidor.base())) / "uno.txt"});
}

TEST_F(Arrastre, NingunFicheroParcialEsElFicheroDeOtraEntrada) {
    // One document under two names, one of them the other's partial name as the download queue
    // writes it, in one drag in either order or in two drags.
    struct Caso {
        const char* nombre;
        std::int64_t m;
        std::vector<std::vector<const char*>> arrastres;
    };
    const std::vector<Caso> casos = {
        {"el nombre parcial primero", 5, {{"x.docx.qebpart", "x.docx"}}},
        {"el nombre final primero", 6, {{"x.docx", "x.docx.qebpart"}}},
        {"en dos arrastres", 7, {{"x.docx.qebpart"}, {"x.docx"}}},
    };
    std::size_t n = 0;
    std::vector<std::string> dejados;
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        const fs::path documento = carpeta / ("1-" + std::to_string(c.m));
        for (const auto& nombres_arrastre : c.arrastres) {
            std::vector<FicheroBajada> ficheros;
            std::vector<fs::path> rutas;
            for (const char* nombre : nombres_arrastre) {
                ficheros.push_back({"1", nombre, 3, c.m});
                rutas.push_back(documento / nombre);
            }
            ASSERT_TRUE(arrastrar(ficheros).has_value());
            ASSERT_TRUE(esperar_fines(++n));
            EXPECT_EQ(eventos().back().carga_json, fin(true, true, false, ""));
            EXPECT_EQ(app.arrastres().back(), rutas);
        }
        for (const char* nombre : {"x.docx", "x.docx.qebpart"}) {
            EXPECT_EQ(leer_fichero(documento / nombre), "uno") << nombre;
            dejados.push_back(fs::relative(documento / nombre, carpeta).string());
        }
        // Only the documents' files: no partial file stays behind.
        std::sort(dejados.begin(), dejados.end());
        EXPECT_EQ(ficheros_dejados(), dejados);
    }
    // Each name kept its whole file: both are reused.
    servidor.olvidar_peticiones();
    ASSERT_TRUE(arrastrar({{"1", "x.docx", 3, 7}, {"1", "x.docx.qebpart", 3, 7}}).has_value());
    ASSERT_TRUE(esperar_fines(++n));
    EXPECT_TRUE(servidor.peticiones().empty());
}

TEST_F(Arrastre, DosArrastresDelMismoDocumentoALaVezLoDejanEntero) {
    // A person drags, lets go and drags the same document again while the first download is
    // still running: the first is held after its first piece until the second is done and dragged.
    std::string contenido;
    for (int i = 0; contenido.size() < 65536; ++i) contenido += std::to_string(i) + ",";
    servidor.anadir_documento("8", contenido);
    std::promise<void> seguir;
    const std::shared_future<void> seguido = seguir.get_future().share();
    constexpr std::size_t kTrozo = 4096;
    servidor.ajustar("GET", "/api/documentos/8",
                     Ajuste{.veces = 1, .trozo = kTrozo, .tras_trozo = [seguido](std::uint64_t enviados) {
                                if (enviados == kTrozo) (void)seguido.wait_for(std::chrono::seconds(60));
                            }});
    const fs::path destino = carpeta / "8-0" / "ocho.txt";
    ASSERT_TRUE(arrastrar({{"8", "ocho.txt", 0, 0}}).has_value());
    // The first piece is on disk in the first download's partial file.
    ASSERT_TRUE(esperar_condicion([&] {
        std::error_code ec;
        for (fs::recursive_directory_iterator it(carpeta, ec), fin; !ec && it != fin; it.increment(ec)) {
            std::error_code e;
            const auto tamano = it->file_size(e);
            if (!e && tamano >= kTrozo) return true;
        }
        return false;
    }));
    ASSERT_TRUE(arrastrar({{"8", "ocho.txt", 0, 0}}).has_value());
    ASSERT_TRUE(esperar_fines(1));
    EXPECT_EQ(eventos().back().carga_json, fin(true, true, false, ""));
    EXPECT_EQ(app.arrastres(), (std::vector<std::vector<fs::path>>{{destino}}));
    EXPECT_TRUE(leer_fichero(destino) == contenido) << "no es el documento entero";

    seguir.set_value();
    ASSERT_TRUE(esperar_fines(2));
    // The first, superseded, ends ready without a drag; the file is whole and alone.
    EXPECT_EQ(eventos().back().carga_json, fin(true, false, false, ""));
    EXPECT_TRUE(leer_fichero(destino) == contenido) << "no es el documento entero";
    EXPECT_EQ(ficheros_dejados(), std::vector<std::string>{"8-0/ocho.txt"});
    EXPECT_EQ(servidor.peticiones().size(), 2u);
}

TEST_F(Arrastre, UnFalloParaElArrastreYQuitaLoQueBajo) {
    // The second of three is gone: the first, already placed, goes with the failure; the third is
    // never asked for. A file an earlier drag placed, reused here, stays.
    ASSERT_TRUE(arrastrar({{"3", "tres.txt", 0, 0}}).has_value());
    ASSERT_TRUE(esperar_fines(1));
    ASSERT_TRUE(arrastrar({{"1", "uno.txt", 0, 0}, {"3", "tres.txt", 0, 0}, {"2", "dos.txt", 0, 0}}).has_value());
    ASSERT_TRUE(esperar_fines(2));
    EXPECT_EQ(eventos().back().carga_json, fin(false, false, false, "El documento ya no existe o no tienes acceso"));
    EXPECT_EQ(pedidos(), (std::vector<std::string>{"GET /api/documentos/3", "GET /api/documentos/1", "GET /api/documentos/2"}));
    EXPECT_EQ(ficheros_dejados(), std::vector<std::string>{"3-0/tres.txt"});
    EXPECT_FALSE(fs::exists(carpeta / "1-0"));
    EXPECT_FALSE(fs::exists(carpeta / "2-0"));
    EXPECT_EQ(app.arrastres().size(), 1u);  // the first drag's alone
}

// The cap counts what the whole drag receives, whatever sizes the page states: two bodies sent in
// chunks with no length, stated as 0, that together pass it.
TEST_F(Arrastre, ElTopeCuentaTodoElArrastre) {
    constexpr std::uint64_t kMitad = kMaxBytesArrastre / 2 + 1;
    std::atomic<std::uint64_t> pico{0};
    const auto medir = [&](std::uint64_t) {
        std::uint64_t total = 0;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(carpeta, ec), fin; !ec && it != fin; it.increment(ec)) {
            std::error_code e;
            if (it->is_regular_file(e)) total += it->file_size(e);
        }
        if (total > pico) pico = total;
    };
    for (const char* ruta : {"/api/documentos/1", "/api/documentos/3"}) {
        servidor.ajustar("GET", ruta, Ajuste{.tras_trozo = medir, .cuerpo_generado = kMitad, .sin_longitud = true});
    }
    ASSERT_TRUE(arrastrar({{"1", "uno.bin", 0, 0}, {"3", "tres.bin", 0, 0}}).has_value());
    ASSERT_TRUE(esperar_fines(1));
    EXPECT_EQ(eventos().back().carga_json, fin(false, false, false, "Los ficheros pesan demasiado para arrastrar"));
    EXPECT_EQ(ficheros_dejados(), std::vector<std::string>{});
    EXPECT_LE(pico.load(), kMaxBytesArrastre);
}

// A bounded number of drags download at once; once one ends, another may start.
TEST_F(Arrastre, PocosArrastresALaVez) {
    servidor.ajustar("GET", "/api/documentos/1", Ajuste{.puerta = true});
    for (std::size_t i = 0; i < kMaxArrastresEnCurso; ++i) {
        ASSERT_TRUE(arrastrar({{"1", "uno.txt", 0, static_cast<std::int64_t>(i + 1)}}).has_value());
    }
    // Each holds its place from the command on, whether its download has started or not.
    const auto generacion = contador_arrastre().load();
    EXPECT_EQ(arrastrar({{"3", "tres.txt", 0, 0}}), std::unexpected(std::string(kDemasiadosArrastres)));
    EXPECT_EQ(contador_arrastre().load(), generacion);
    servidor.quitar_ajustes();
    servidor.abrir_puertas();
    ASSERT_TRUE(esperar_fines(kMaxArrastresEnCurso));
    ASSERT_TRUE(esperar_condicion([] { return arrastres_en_marcha() == 0; }));
    EXPECT_TRUE(arrastrar({{"3", "tres.txt", 0, 0}}).has_value());
    ASSERT_TRUE(esperar_fines(kMaxArrastresEnCurso + 1));
}

// The folder keeps what no drag uses within its bound, the newest first; a drag's own folders stay.
TEST_F(Arrastre, LaCarpetaSeRecortaPorLoMasViejo) {
    const auto ahora = fs::file_time_type::clock::now();
    const auto plantar = [&](const std::string& nombre, std::uint64_t bytes, int hace_segundos) {
        fs::create_directories(carpeta / nombre);
        { std::ofstream f(carpeta / nombre / "f.bin", std::ios::binary); }
        fs::resize_file(carpeta / nombre / "f.bin", bytes);  // sparse: its size counts, not its blocks
        fs::last_write_time(carpeta / nombre, ahora - std::chrono::seconds(hace_segundos));
    };
    constexpr std::uint64_t kMiB = 1 << 20;
    plantar("1-1", 60 * kMiB, 400);
    plantar("1-2", 60 * kMiB, 300);  // in use by a drag under way
    plantar("1-3", 60 * kMiB, 200);
    plantar("1-4", 30 * kMiB, 100);
    const auto plaza = tomar_plaza_arrastre({carpeta / "1-2" / "f.bin"});
    ASSERT_TRUE(plaza.has_value());
    acotar_carpeta_arrastre(carpeta);
    EXPECT_FALSE(fs::exists(carpeta / "1-1"));
    EXPECT_TRUE(fs::exists(carpeta / "1-2" / "f.bin"));
    EXPECT_TRUE(fs::exists(carpeta / "1-3" / "f.bin"));
    EXPECT_TRUE(fs::exists(carpeta / "1-4" / "f.bin"));
}

TEST_F(Arrastre, CadaFalloDeLaDescargaConSuTexto) {
    struct Caso {
        const char* nombre;
        Ajuste ajuste;
        std::string error;  // the message, or its beginning when it ends with ": "
        bool parcial_queda;
    };
    const std::vector<Caso> casos = {
        {"401", Ajuste{.estado = 401}, "Sin permiso para bajar el documento", false},
        {"403", Ajuste{.estado = 403}, "Sin permiso para bajar el documento", false},
        {"500", Ajuste{.estado = 500}, "El servidor respondio 500 Internal Server Error", false},
        {"cuerpo cortado", Ajuste{.cuerpo = std::string(1000, 'a'), .corte = Corte::TrasCabecera, .bytes_antes = 10},
         "Error leyendo la descarga: ", false},
        {"sin respuesta", Ajuste{.corte = Corte::AntesDeResponder}, "No se pudo conectar: ", false},
    };
    std::size_t n = 0;
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        servidor.quitar_ajustes();
        servidor.ajustar("GET", "/api/documentos/1", c.ajuste);
        ASSERT_TRUE(arrastrar({{"1", "uno.txt", 0, 0}}).has_value());
        ASSERT_TRUE(esperar_fines(++n));
        const auto ev = eventos();
        ASSERT_EQ(ev.back().evento, "arrastre-fin");
        if (c.error.ends_with(": ")) {
            EXPECT_TRUE(ev.back().carga_json.starts_with(R"({"preparado":false,"iniciado":false,"aceptado":false,"error":")" + c.error))
                << ev.back().carga_json;
        } else {
            EXPECT_EQ(ev.back().carga_json, fin(false, false, false, c.error));
        }
        EXPECT_EQ(ficheros_dejados(), std::vector<std::string>{});
    }
}

TEST_F(Arrastre, ElTopeDeUnDocumentoAlByte) {
    struct Caso {
        std::uint64_t bytes;
        bool cabe;
    };
    std::size_t n = 0;
    for (const auto c : {Caso{kMaxBytesArrastre, true}, Caso{kMaxBytesArrastre + 1, false}}) {
        SCOPED_TRACE(c.bytes);
        servidor.quitar_ajustes();
        servidor.ajustar("GET", "/api/documentos/1", Ajuste{.cuerpo_generado = c.bytes});
        const fs::path destino = carpeta / ("1-" + std::to_string(n + 1)) / "grande.bin";
        ASSERT_TRUE(arrastrar({{"1", "grande.bin", 0, static_cast<std::int64_t>(n + 1)}}).has_value());
        ASSERT_TRUE(esperar_fines(++n));
        if (c.cabe) {
            EXPECT_EQ(eventos().back().carga_json, fin(true, true, false, ""));
            EXPECT_EQ(fs::file_size(destino), kMaxBytesArrastre);
        } else {
            EXPECT_EQ(eventos().back().carga_json, fin(false, false, false, "El documento pesa demasiado para arrastrar"));
            EXPECT_FALSE(fs::exists(destino));
        }
        EXPECT_EQ(ficheros_dejados(), std::vector<std::string>{"1-1/grande.bin"});
    }
}

TEST_F(Arrastre, SoltarCancelarOUnArrastreNuevoCallanAlAnterior) {
    enum class Que { soltar, cancelar, otro_arrastre };
    std::size_t n = 0;
    for (const auto que : {Que::soltar, Que::cancelar, Que::otro_arrastre}) {
        SCOPED_TRACE(static_cast<int>(que));
        pulsado = true;
        servidor.quitar_ajustes();
        servidor.olvidar_peticiones();
        servidor.ajustar("GET", "/api/documentos/1", Ajuste{.puerta = true});
        fs::remove_all(carpeta);
        const auto eventos_antes = eventos().size();
        ASSERT_TRUE(arrastrar({{"1", "uno.txt", 0, 0}}).has_value());
        ASSERT_TRUE(servidor.esperar_retenidas(1));
        if (que == Que::soltar) pulsado = false;
        if (que == Que::cancelar) {
            ASSERT_TRUE(arrastre_cancelar().has_value());
        }
        if (que == Que::otro_arrastre) {
            ASSERT_TRUE(arrastrar({{"3", "tres.txt", 0, 0}}).has_value());
            ASSERT_TRUE(esperar_fines(++n));  // the newer one drags meanwhile
        }
        servidor.abrir_puertas();
        ASSERT_TRUE(esperar_fines(++n));

        // The held download ran to its end, and its drag-out ended without a drag.
        EXPECT_EQ(leer_fichero(carpeta / "1-0" / "uno.txt"), "uno");
        std::vector<EventoEmitido> del_retenido;
        const auto ev = eventos();
        for (std::size_t i = eventos_antes; i < ev.size(); ++i) del_retenido.push_back(ev[i]);
        if (que == Que::otro_arrastre) {
            ASSERT_EQ(del_retenido.size(), 5u);
            EXPECT_EQ(del_retenido[2].carga_json, fin(true, true, false, ""));  // the newer one's drag
            del_retenido.erase(del_retenido.begin(), del_retenido.begin() + 3);
        }
        EXPECT_EQ(del_retenido, (std::vector<EventoEmitido>{{"arrastre-preparado", "null", std::nullopt},
                                                            {"arrastre-fin", fin(true, false, false, ""), std::nullopt}}));
    }
    // Only the newer drag-out of the third round reached the drag.
    const auto arrastres = app.arrastres();
    ASSERT_EQ(arrastres.size(), 1u);
    EXPECT_EQ(arrastres[0], (std::vector<fs::path>{carpeta / "3-0" / "tres.txt"}));
}

// Closing ends a drag-out's transfer that the server holds: its end says why, nothing is left of it.
TEST_F(Arrastre, ElCierreTerminaLaDescargaRetenida) {
    servidor.ajustar("GET", "/api/documentos/1", Ajuste{.puerta = true});
    ASSERT_TRUE(arrastrar({{"1", "uno.txt", 0, 0}}).has_value());
    ASSERT_TRUE(servidor.esperar_retenidas(1));
    app.pedir_cierre();
    ASSERT_TRUE(esperar_fines(1));
    EXPECT_EQ(eventos().back().carga_json,
              fin(false, false, false, "No se pudo bajar el documento: la aplicación se está cerrando"));
    EXPECT_TRUE(ficheros_dejados().empty());
    servidor.abrir_puertas();
}

TEST_F(Arrastre, SinHiloPrincipalElFinLoDice) {
    app.cerrar_hilo_principal();
    ASSERT_TRUE(arrastrar({{"1", "uno.txt", 0, 0}}).has_value());
    ASSERT_TRUE(esperar_fines(1));
    EXPECT_EQ(eventos().back().carga_json,
              fin(true, false, false, "No se pudo iniciar el arrastre: la aplicación se está cerrando"));
}

// The command asks only servers of ours for anything: the configured one, or an origin admitted for
// opening documents, at the address as the admission writes it. Any other address a page names (a
// service on this machine or the intranet, or one of ours dressed with a query, a fragment or a user)
// is refused with the open's text: nothing is sent, emitted or left on disk.
TEST_F(Arrastre, ElComandoSoloPideAServidoresAdmitidos) {
    // Without a display no button is down: the files are made ready and not dragged.
    entorno.poner("DISPLAY", std::nullopt);
    // `servidor` plays a private service of the intranet that answers anyone's token.
    servidor.anadir_documento("1", "secreto");
    ServidorPrueba configurado({.direccion = "127.0.0.2"});
    ServidorPrueba admitido({.direccion = "127.0.0.3"});
    for (auto* s : {&configurado, &admitido}) s->anadir_usuario("ana", "t-ana");
    configurado.anadir_documento("1", "del configurado");
    admitido.anadir_documento("1", "del admitido");
    escribir_fichero(app.carpeta_aplicacion() / "config.json", R"({"servidor":")" + configurado.base() + R"(/"})");
    EstadoAbrir estado;
    admitir_origenes(estado, {admitido.base()});
    app.fijar_estados(&estado, nullptr, nullptr);
    const auto base = carpeta_arrastre();
    ASSERT_TRUE(base.has_value()) << base.error();
    const std::string puerto_admitido = admitido.base().substr(admitido.base().rfind(':') + 1);

    struct Caso {
        std::string nombre;
        std::string servidor;               // as the page names it
        const ServidorPrueba* pedido;       // none: refused
        std::string carpeta_documento = {};
        std::string contenido = {};
    };
    const std::vector<Caso> casos = {
        {"el configurado", configurado.base() + "/", &configurado, "1-0", "del configurado"},
        {"un origen admitido, escrito a su manera", "HTTP://127.0.0.3:" + puerto_admitido + "/./", &admitido,
         "1-0" + marca_servidor(admitido.base()), "del admitido"},
        {"un servicio de la intranet", servidor.base() + "/interno/informe.pdf?", nullptr},
        {"el mismo servicio sin rodeos", servidor.base(), nullptr},
        {"el configurado con una consulta", configurado.base() + "/?x=1", nullptr},
        {"el configurado con un fragmento", configurado.base() + "/#x", nullptr},
        {"el configurado con un usuario", "http://ana@" + configurado.base().substr(7) + "/", nullptr},
    };
    std::size_t fines_esperados = 0;
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        fs::remove_all(*base);
        for (auto* s : {&servidor, &configurado, &admitido}) s->olvidar_peticiones();
        const auto generacion = contador_arrastre().load();
        const auto antes = eventos().size();
        const auto r = preparar_arrastre(app, c.servidor, "t-ana", {{"1", "uno.txt", 0, 0}});
        if (c.pedido == nullptr) {
            EXPECT_EQ(r, std::unexpected("El servidor \"" + c.servidor +
                                         "\" no es el servidor configurado en Quendra Dazo: el documento no se abre."));
            EXPECT_EQ(contador_arrastre().load(), generacion);
            EXPECT_EQ(eventos().size(), antes);
            EXPECT_FALSE(fs::exists(*base));
        } else {
            ASSERT_TRUE(r.has_value()) << r.error();
            ASSERT_TRUE(esperar_fines(++fines_esperados));
            EXPECT_EQ(leer_fichero(*base / c.carpeta_documento / "uno.txt"), c.contenido);
            const auto ev = eventos();
            ASSERT_EQ(ev.size(), antes + 2);
            EXPECT_EQ(ev[antes].evento, "arrastre-preparado");
            EXPECT_EQ(ev[antes + 1].carga_json, fin(true, false, false, ""));
            const auto pedidas = c.pedido->peticiones();
            ASSERT_EQ(pedidas.size(), 1u);
            EXPECT_EQ(pedidas[0].ruta, "/api/documentos/1");
            EXPECT_EQ(pedidas[0].cabecera("Authorization"), "Bearer t-ana");
        }
        // The intranet service never hears of the token.
        EXPECT_TRUE(servidor.peticiones().empty());
    }
    EXPECT_TRUE(app.arrastres().empty());
}

TEST_F(Arrastre, LaLimpiezaQuitaLasCarpetasDeUnDiaOMas) {
    const auto ahora = fs::file_time_type::clock::now();
    const auto hace = [&](int segundos) { return ahora - std::chrono::seconds(segundos); };
    escribir_fichero(carpeta / "joven" / "a.txt", "a");
    escribir_fichero(carpeta / "de_un_dia" / "sub" / "b.txt", "b");
    escribir_fichero(carpeta / "suelto.txt", "c");
    fs::create_directories(entorno.temporal() / "ajena");
    fs::create_symlink(entorno.temporal() / "ajena", carpeta / "enlace");
    fs::last_write_time(carpeta / "joven", hace(86399));
    fs::last_write_time(carpeta / "de_un_dia", hace(86400));
    fs::last_write_time(carpeta / "suelto.txt", hace(90000));
    fs::last_write_time(entorno.temporal() / "ajena", hace(90000));

    limpiar_carpeta_arrastre(carpeta, ahora);
    EXPECT_TRUE(fs::exists(carpeta / "joven" / "a.txt"));
    EXPECT_FALSE(fs::exists(carpeta / "de_un_dia"));
    EXPECT_TRUE(fs::exists(carpeta / "suelto.txt"));
    EXPECT_TRUE(fs::is_symlink(carpeta / "enlace"));
    EXPECT_TRUE(fs::exists(entorno.temporal() / "ajena"));

    limpiar_carpeta_arrastre(entorno.temporal() / "no-existe", ahora);  // nothing to list: nothing happens
}

}  // namespace
}  // namespace quendra::pruebas
