// Closing's last upload of a copy: only a read that is whole and settled goes up, read again until
// one is, and sent again while the server refuses it for a while; a copy whose last version still
// did not go up has no marker vouching for it, does not say it is synced, and is listed for the
// next start.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "acciones/abrir/liberacion.h"
#include "acciones/abrir/marcas.h"
#include "acciones/abrir/no_subidos.h"
#include "comun.h"
#include "plataforma/ficheros.h"
#include "soporte/apagon.h"
#include "soporte/escritores_prueba.h"

namespace quendra::pruebas {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class CierreSubida : public ConDocumentos {
protected:
    // A pool of four task threads, as the application has on a two-core machine.
    CierreSubida() : ConDocumentos(OpcionesRuntime{4, 2}) {}
    ~CierreSubida() override { servidor.abrir_puertas(); }
    static OpcionesLiberarTodos opciones(std::chrono::milliseconds plazo, std::chrono::milliseconds limite) {
        return {.plazo_subidas = plazo, .limite = limite, .relojes = {}};
    }
    std::vector<NoSubido> no_subidos() const { return leer_no_subidos(app.carpeta_aplicacion()); }
    std::string estado_doc() { return documentos().at(0).estado; }
    // The next round as after an update that could not start: the lines take work again and the
    // copy holds its lock once more.
    void reanudar() {
        reanudar_documentos(estado);
        servidor.con_estado([](EstadoServidor& e) { e.documentos[kClave].bloqueado_por = "ana"; });
        std::lock_guard lock(estado.mutex_documentos);
        estado.documentos.at(0).bloqueo_activo = true;
    }
};

// An editor that saves over its file in place: truncated, then written in pieces `pausa` apart. On a
// file system of whole-second timestamps (`gruesa`) every piece leaves the time of its second, so a
// read between two pieces sees a copy whose size and time stand still.
void guardar_en_el_sitio(const fs::path& ruta, std::size_t tamano, std::size_t trozo, std::chrono::milliseconds pausa,
                         bool gruesa, char letra) {
    const int fd = ::open(ruta.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string pieza(trozo, letra);
    for (std::size_t hecho = 0; hecho < tamano; hecho += trozo) {
        const std::size_t n = std::min(trozo, tamano - hecho);
        ASSERT_EQ(::write(fd, pieza.data(), n), static_cast<ssize_t>(n));
        if (gruesa) {
            fs::last_write_time(ruta, std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now()));
        }
        std::this_thread::sleep_for(pausa);
    }
    ::close(fd);
}

// The person closes while the editor is saving in place, at several points of the save. The server
// ends with the whole save, the marker stands for it and nobody is told of anything; when the save
// goes on past closing's time, nothing torn is taken for the last version: the copy is listed, keeps
// no marker, and no longer says it is synced.
TEST_F(CierreSubida, UnGuardadoEnElSitioNuncaSubeATrozosComoUltimaVersion) {
    struct Caso {
        const char* nombre;
        std::size_t tamano;
        std::size_t trozo;
        std::chrono::milliseconds pausa;
        bool gruesa;
        std::chrono::milliseconds cierre_a;  // after the save began
        std::chrono::milliseconds plazo;     // closing's time for uploads
        bool sin_fin;                        // the editor saves again and again until the test ends
        // The loop's first upload of the save is held at the gate, and closing starts then (the loop
        // uploads nothing of a copy held open for writing until it has stood still a while).
        bool retenida = false;
        // The save starts at the end of a second: on whole seconds, that second's time then stands
        // for a write almost a second later.
        bool tarde = false;
    };
    std::mt19937 azar(std::random_device{}());
    const auto al_azar = [&](int hasta) {
        return std::chrono::milliseconds(std::uniform_int_distribution<int>(0, hasta)(azar));
    };
    const Caso casos[] = {
        {"2 MiB en trozos de 64 KiB", 2 << 20, 64 << 10, 15ms, false, 50ms, 20s, false},
        {"lo mismo con horas de segundos enteros", 2 << 20, 64 << 10, 15ms, true, 50ms, 20s, false},
        {"16 MiB a unos 30 MB/s", 16 << 20, 1 << 20, 33ms, false, al_azar(500), 20s, false},
        {"16 MiB con horas de segundos enteros", 16 << 20, 1 << 20, 33ms, true, al_azar(500), 20s, false},
        {"guardando sin parar mas alla del plazo", 2 << 20, 64 << 10, 15ms, true, 50ms, 2s, true},
        {"con la subida del bucle retenida al cerrar", 2 << 20, 64 << 10, 15ms, true, 300ms, 20s, false, true},
        // Quiet for 1.5 s between its two pieces, on whole seconds: the first piece's time is then
        // more than 2 s old well before the second comes.
        {"dos trozos 1,5 s aparte con horas de segundos enteros", 2 << 20, 1 << 20, 1500ms, true, 200ms, 20s, false,
         false, true},
    };
    const auto ruta = anadir_copia("v0", base);
    arrancar_sincronizacion();
    char letra = 'a';
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        fs::remove(app.carpeta_aplicacion() / kFicheroNoSubidos);
        ASSERT_TRUE(esperar([&] { return !lineas_cerradas(estado.lineas); }));
        const char esta = letra++;
        servidor.quitar_ajustes();
        std::jthread puerta;
        if (c.retenida) {
            servidor.ajustar("PUT", "/api/documentos/7", {.puerta = true, .veces = 1});
            // Closing waits for that upload on the document's line until the gate opens.
            puerta = std::jthread([&] {
                if (!servidor.esperar_retenidas(1)) return;
                ASSERT_TRUE(esperar([&] {
                    std::lock_guard lock(estado.lineas.mutex);
                    return estado.lineas.esperando_al_cerrar > 0;
                }));
                servidor.abrir_puertas();
            });
        }
        if (c.tarde) {
            const auto ahora = std::chrono::system_clock::now();
            const auto en_el_segundo = ahora - std::chrono::floor<std::chrono::seconds>(ahora);
            if (en_el_segundo < 900ms) std::this_thread::sleep_for(900ms - en_el_segundo);
        }
        std::atomic<bool> seguir{true};
        std::jthread editor([&] {
            do {
                guardar_en_el_sitio(ruta, c.tamano, c.trozo, c.pausa, c.gruesa, esta);
            } while (c.sin_fin && seguir);
        });
        std::this_thread::sleep_for(c.cierre_a);
        if (c.retenida) {
            ASSERT_TRUE(servidor.esperar_retenidas(1));
        }
        liberar_todos(app, estado, opciones(c.plazo, 3s));
        seguir = false;
        editor.join();
        if (puerta.joinable()) puerta.join();

        if (!c.sin_fin) {
            const std::string en_servidor = servidor.documento(kClave)->contenido;
            EXPECT_TRUE(en_servidor == std::string(c.tamano, esta))
                << en_servidor.size() << " bytes on the server, the first " << en_servidor.substr(0, 1);
            EXPECT_TRUE(copia_al_dia(ruta));
            EXPECT_TRUE(no_subidos().empty());
        } else {
            // The loop may have sent a part of a save before closing, as a version still to settle:
            // it is not taken for the copy's.
            EXPECT_FALSE(copia_al_dia(ruta));
            EXPECT_EQ(estado_doc(), kAvisoCambiosSinSubir);
            EXPECT_EQ(no_subidos(), (std::vector<NoSubido>{{kClave, "informe.txt", ruta.string()}}));
        }
        EXPECT_EQ(servidor.documento(kClave)->bloqueado_por, "");
        reanudar();
    }
}

// The server refuses closing's last upload for a while: it is sent again within closing's time and
// the server ends with it. A refusal that is final (403), or an upload that got no answer (which may
// still land after a later one), is not sent again: the copy is listed for the next start, and the
// next start's notice names it, once.
TEST_F(CierreSubida, UnaSubidaRechazadaAlCerrarSeReintentaSiElRechazoEsPasajero) {
    struct Caso {
        const char* nombre;
        Ajuste ajuste;
        std::size_t subidas;  // sent by closing
        bool sube;
    };
    const Caso casos[] = {
        {"409", {.estado = 409, .veces = 2}, 3, true},
        {"423", {.estado = 423, .veces = 2}, 3, true},
        {"500", {.estado = 500, .veces = 2}, 3, true},
        {"503", {.estado = 503, .veces = 2}, 3, true},
        {"403", {.estado = 403, .veces = 1}, 1, false},
        {"sin respuesta", {.corte = Corte::AntesDeResponder, .veces = 1}, 1, false},
    };
    const auto ruta = anadir_copia("v0", base);
    int n = 0;
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        fs::remove(app.carpeta_aplicacion() / kFicheroNoSubidos);
        servidor.quitar_ajustes();
        servidor.olvidar_peticiones();
        const std::string version = "v" + std::to_string(++n);
        reescribir(ruta, version, base + std::chrono::hours(n));
        servidor.ajustar("PUT", "/api/documentos/7", c.ajuste);

        liberar_todos(app, estado, opciones(20s, 3s));

        EXPECT_EQ(peticiones_documento("PUT").size(), c.subidas);
        EXPECT_EQ(servidor.documento(kClave)->contenido == version, c.sube);
        EXPECT_EQ(copia_al_dia(ruta), c.sube);
        if (c.sube) {
            EXPECT_TRUE(no_subidos().empty());
        } else {
            EXPECT_EQ(no_subidos(), (std::vector<NoSubido>{{kClave, "informe.txt", ruta.string()}}));
            // The next start tells the person, once they have read it: a window the application's
            // own end took (its answer no) leaves the list for the start after.
            const ConfirmacionPedida ventana{kAvisoCambiosSinSubir, ruta.string(), "Entendido", std::nullopt};
            AplicacionPrueba cerrada_antes(app.carpeta_aplicacion());
            avisar_no_subidos(cerrada_antes);
            EXPECT_EQ(cerrada_antes.confirmaciones(), std::vector<ConfirmacionPedida>{ventana});
            EXPECT_EQ(no_subidos(), (std::vector<NoSubido>{{kClave, "informe.txt", ruta.string()}}));
            AplicacionPrueba siguiente(app.carpeta_aplicacion());
            siguiente.fijar_respuesta_confirmar(true);
            avisar_no_subidos(siguiente);
            avisar_no_subidos(siguiente);
            EXPECT_EQ(siguiente.confirmaciones(), std::vector<ConfirmacionPedida>{ventana});
            EXPECT_TRUE(no_subidos().empty());
        }
        reanudar();
        std::lock_guard lock(estado.mutex_documentos);
        // A copy whose upload got no answer counts as changed until a later version goes up.
        estado.documentos.at(0).ultima_sin_respuesta = false;
    }
}

// A copy that is there but cannot be looked at at closing may hold a save that nothing can send: it
// is listed for the next start and no longer says it is synced, while its lock is given back as
// closing gives every lock back. A copy that is gone holds nothing and is not listed.
TEST_F(CierreSubida, UnaCopiaIlegibleAlCerrarSeNombraParaElSiguienteArranque) {
    struct Caso {
        const char* nombre;
        std::function<void(const fs::path&)> dejar;
        bool nombrada;
    };
    const Caso casos[] = {
        // A link to itself: every look at it fails.
        {"ilegible", [](const fs::path& r) { fs::remove(r); fs::create_symlink(r.filename(), r); }, true},
        {"borrada", [](const fs::path& r) { fs::remove(r); }, false},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        const auto ruta = anadir_copia("v1", base);
        c.dejar(ruta);

        liberar_todos(app, estado, opciones(5s, 3s));

        EXPECT_TRUE(peticiones_documento("PUT").empty());
        EXPECT_EQ(acciones(), std::vector<std::string>{"liberar"});
        EXPECT_EQ(servidor.documento(kClave)->bloqueado_por, "");
        if (c.nombrada) {
            EXPECT_EQ(no_subidos(), (std::vector<NoSubido>{{kClave, "informe.txt", ruta.string()}}));
            EXPECT_EQ(estado_doc(), kAvisoCambiosSinSubir);
        } else {
            EXPECT_TRUE(no_subidos().empty());
            EXPECT_EQ(estado_doc(), "Abierto");
        }
        fs::remove(ruta);
        fs::remove(app.carpeta_aplicacion() / kFicheroNoSubidos);
        servidor.olvidar_peticiones();
        reanudar_documentos(estado);
        std::lock_guard lock(estado.mutex_documentos);
        estado.documentos.clear();
        estado.copias_colocadas.clear();
    }
}

// A program has the copy mapped for writing at closing (closing asked for, as the application does
// before its last uploads). Rewriting it half a version at a time all through closing's time (writes
// that change no time while the pages they dirty stay in memory): nothing torn goes up as the last
// version, and the copy is listed as not uploaded and no longer says it is synced. Merely keeping it
// open, as many editors do: its last version goes up whole and nothing is listed.
TEST_F(CierreSubida, UnaCopiaEscritaPorUnMapeoNoSubeAMediasAlCerrar) {
    constexpr std::size_t kTamano = 4u << 20;
    struct Caso {
        const char* nombre;
        bool escribiendo;
        std::chrono::milliseconds plazo;  // closing's time for uploads
    };
    const Caso casos[] = {
        {"reescrita sin parar", true, 3s},
        {"abierta sin escribir", false, 20s},
    };
    const auto ruta = anadir_copia(std::string(kTamano, 'a'), base);
    EscritorMapeado escritor(ruta, kTamano);
    ASSERT_TRUE(escritor.listo());
    app.pedir_cierre();
    int version = 0;
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        fs::remove(app.carpeta_aplicacion() / kFicheroNoSubidos);
        servidor.olvidar_peticiones();
        // A time the copy's entry does not have: it changed since its last upload.
        escritor.envejecer();
        std::atomic<bool> seguir{c.escribiendo};
        std::jthread programa([&] {
            while (seguir) {
                ++version;
                escritor.escribir(version, 0, kTamano / 2);
                std::this_thread::sleep_for(1ms);
                escritor.escribir(version, kTamano / 2, kTamano);
                std::this_thread::sleep_for(1ms);
            }
        });
        liberar_todos(app, estado, opciones(c.plazo, 3s));
        seguir = false;
        programa.join();

        for (const auto& p : peticiones_documento("PUT")) EXPECT_NE(resumen_cuerpo(p.cuerpo).back(), '?');
        if (c.escribiendo) {
            EXPECT_EQ(no_subidos(), (std::vector<NoSubido>{{kClave, "informe.txt", ruta.string()}}));
            EXPECT_EQ(estado_doc(), kAvisoCambiosSinSubir);
            EXPECT_FALSE(copia_al_dia(ruta));
        } else {
            EXPECT_EQ(servidor.documento(kClave)->contenido, std::string(kTamano, static_cast<char>('a' + version)));
            EXPECT_TRUE(no_subidos().empty());
            EXPECT_TRUE(copia_al_dia(ruta));
        }
        reanudar();
    }
}

// A list that is there but cannot be read is no empty list: the next start still tells the person
// that some copy did not go up, and where each was named, before it goes; a closing adds its copies
// to a readable list in its place. With no list at all, nothing is shown.
TEST(ListaNoSubidos, IlegibleNoCallaQueHuboCopiasSinSubir) {
    EntornoAislado entorno;
    const fs::path carpeta = entorno.raiz() / "aplicacion";
    fs::create_directories(carpeta);
    const std::vector<NoSubido> lista{{"7", "informe.txt", "/tmp/sesion/informe.txt"}};
    struct Caso {
        const char* nombre;
        std::function<void()> preparar;
        bool aviso;
    };
    const Caso casos[] = {
        {"sin lista", [] {}, false},
        {"texto roto", [&] { escribir_fichero(carpeta / kFicheroNoSubidos, "[{\"clave\":"); }, true},
        {"una carpeta en su lugar", [&] { fs::create_directory(carpeta / kFicheroNoSubidos); }, true},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        c.preparar();
        EXPECT_EQ(leer_lista_no_subidos(carpeta).has_value(), !c.aviso);
        AplicacionPrueba siguiente(carpeta);
        avisar_no_subidos(siguiente);
        const auto ventanas = siguiente.confirmaciones();
        ASSERT_EQ(ventanas.size(), c.aviso ? 1u : 0u);
        if (c.aviso) {
            EXPECT_EQ(ventanas[0].titulo, kAvisoCambiosSinSubir);
            EXPECT_TRUE(ventanas[0].texto.starts_with("No se pudo leer la lista de copias (")) << ventanas[0].texto;
            EXPECT_TRUE(ventanas[0].texto.ends_with((carpeta / "arranque.log").string())) << ventanas[0].texto;
        }
        std::error_code ec;
        fs::remove_all(carpeta / kFicheroNoSubidos, ec);
    }

    escribir_fichero(carpeta / kFicheroNoSubidos, "no es json");
    anotar_no_subidos(carpeta, lista);
    EXPECT_EQ(leer_lista_no_subidos(carpeta), (std::expected<std::vector<NoSubido>, std::string>(lista)));
}

// An update whose new version could not start lets this run's copies go back to syncing: only what
// this run listed leaves the list; an earlier run's copies, which the person may not have read yet,
// stay named for the next start; the list goes once nothing is left in it.
TEST(ListaNoSubidos, UnaActualizacionQueNoArrancaSoloRetiraLoQueAnotoEstaEjecucion) {
    EntornoAislado entorno;
    const fs::path carpeta = entorno.raiz() / "aplicacion";
    fs::create_directories(carpeta);
    const std::vector<NoSubido> anterior{{"3", "acta.odt", "/tmp/sesion-1/acta.odt"}};
    const NoSubido propia{"7", "informe.txt", "/tmp/sesion-2/informe.txt"};

    escribir_fichero(carpeta / kFicheroNoSubidos, a_json(anterior));  // an earlier run's closing
    anotar_no_subidos(carpeta, {propia, anterior[0]});
    EXPECT_EQ(leer_no_subidos(carpeta), (std::vector<NoSubido>{anterior[0], propia}));
    olvidar_no_subidos(carpeta);
    EXPECT_EQ(leer_no_subidos(carpeta), anterior);

    // Nothing of an earlier run: the list goes whole.
    fs::remove(carpeta / kFicheroNoSubidos);
    anotar_no_subidos(carpeta, {propia});
    olvidar_no_subidos(carpeta);
    EXPECT_FALSE(fs::exists(carpeta / kFicheroNoSubidos));

    // Unreadable: what it names is not known, so it stays for the next start to say so.
    escribir_fichero(carpeta / kFicheroNoSubidos, "[{\"clave\":");
    olvidar_no_subidos(carpeta);
    EXPECT_TRUE(fs::exists(carpeta / kFicheroNoSubidos));
}

// A power cut never makes the list say what is not so: a list closing wrote is there after it, and
// one the next start (or an update whose new version could not start) let go does not come back.
TEST(ListaNoSubidos, UnCorteDeCorrienteNoLaDevuelveNiLaPierde) {
    if (const auto motivo = DiscoApagable::no_disponible()) GTEST_SKIP() << "no loop image here: " << *motivo;
    EntornoAislado entorno;
    DiscoApagable disco(entorno.raiz(), 32);
    ASSERT_TRUE(disco.listo());
    const fs::path carpeta = disco.raiz() / "aplicacion";
    fs::create_directories(carpeta);
    ASSERT_TRUE(escribir_fichero_atomico(carpeta / "config.json", "{}"));  // the folder itself on the disk
    const std::vector<NoSubido> lista{{"7", "informe.txt", "/tmp/sesion/informe.txt"}};
    struct Caso {
        const char* nombre;
        std::function<void()> paso;
        std::vector<NoSubido> queda;
    };
    const Caso casos[] = {
        {"escrita al cerrar", [&] { anotar_no_subidos(carpeta, lista); }, lista},
        {"leida al arrancar",
         [&] {
             AplicacionPrueba siguiente(carpeta);
             siguiente.fijar_respuesta_confirmar(true);  // the person pressed "Entendido"
             avisar_no_subidos(siguiente);
         },
         {}},
        {"escrita y olvidada tras una actualizacion que no arranco",
         [&] {
             anotar_no_subidos(carpeta, lista);
             olvidar_no_subidos(carpeta);
         },
         {}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        if (c.queda.empty()) {
            anotar_no_subidos(carpeta, lista);
            // Long enough on the disk that a cut cannot take the write back, only the removal.
            ::sync();
        }
        c.paso();
        std::string error;
        ASSERT_TRUE(disco.cortar(&error)) << error;
        EXPECT_EQ(leer_no_subidos(carpeta), c.queda);
    }
}

}  // namespace
}  // namespace quendra::pruebas
