// Drag-out of server documents against the fake server, with the recording handle playing the
// shell: the checks, the downloads into the temporary folder, the generation, the button, the three
// events, and the start-up sweep of old folders.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "acciones/arrastrar/arrastre.h"
#include "acciones/estado_arrastre.h"
#include "comandos/cuerpos_propios.h"
#include "servidor/servidor_prueba.h"
#include "soporte/aplicacion_prueba.h"
#include "soporte/entorno.h"
#include "soporte/espera.h"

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
        return preparar_arrastre(app, servidor.base() + "/", "t-ana", ficheros, carpeta,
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

    ServidorPrueba servidor;
    AplicacionPrueba app;
    fs::path carpeta = entorno.temporal() / "quendra-arrastre";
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
    const auto r = preparar_fichero_arrastre(carpeta, {"4711", "x:y?.txt. ", 0, -5});
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, carpeta / "4711--5" / "x_y_.txt");
    EXPECT_EQ(*preparar_fichero_arrastre(carpeta, {"4711", "a.pdf", 0, 0}), carpeta / "4711-0" / "a.pdf");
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
    EXPECT_FALSE(fs::exists(carpeta / "1-1700000000" / "uno.txt.qebpart"));
    // Found on disk with the stated size (or any size when none is stated), the files are fetched once.
    EXPECT_EQ(pedidos(), (std::vector<std::string>{"GET /api/documentos/1", "GET /api/documentos/3"}));
    for (const auto& p : servidor.peticiones()) EXPECT_EQ(p.cabecera("Authorization"), "Bearer t-ana");
}

TEST_F(Arrastre, UnFicheroPresenteSeReutilizaSoloConSuTamano) {
    struct Caso {
        const char* nombre;
        std::string presente;
        std::uint64_t t;
        bool pedido;
    };
    const std::vector<Caso> casos = {
        {"tamano dicho", "abc", 3, false},
        {"sin tamano dicho", "abcdef", 0, false},
        {"otro tamano", "abcd", 3, true},
        {"vacio", "", 0, true},
    };
    std::size_t n = 0;
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        servidor.olvidar_peticiones();
        const fs::path destino = carpeta / "1-0" / "uno.txt";
        escribir_fichero(destino, c.presente);
        ASSERT_TRUE(arrastrar({{"1", "uno.txt", c.t, 0}}).has_value());
        ASSERT_TRUE(esperar_fines(++n));
        EXPECT_EQ(servidor.peticiones().size(), c.pedido ? 1u : 0u);
        EXPECT_EQ(leer_fichero(destino), c.pedido ? "uno" : c.presente);
        EXPECT_EQ(eventos().back().carga_json, fin(true, true, false, ""));
    }
}

TEST_F(Arrastre, UnFalloParaElArrastreSinTocarLosSiguientes) {
    // The second of three is gone: the first stays downloaded, the third is never asked for.
    ASSERT_TRUE(arrastrar({{"1", "uno.txt", 0, 0}, {"2", "dos.txt", 0, 0}, {"3", "tres.txt", 0, 0}}).has_value());
    ASSERT_TRUE(esperar_fines(1));
    EXPECT_EQ(nombres(), (std::vector<std::string>{"arrastre-fin"}));
    EXPECT_EQ(eventos().back().carga_json, fin(false, false, false, "El documento ya no existe o no tienes acceso"));
    EXPECT_EQ(pedidos(), (std::vector<std::string>{"GET /api/documentos/1", "GET /api/documentos/2"}));
    EXPECT_EQ(leer_fichero(carpeta / "1-0" / "uno.txt"), "uno");
    EXPECT_FALSE(fs::exists(carpeta / "2-0" / "dos.txt"));
    EXPECT_FALSE(fs::exists(carpeta / "3-0"));
    EXPECT_TRUE(app.arrastres().empty());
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
        EXPECT_FALSE(fs::exists(carpeta / "1-0" / "uno.txt"));
        EXPECT_FALSE(fs::exists(carpeta / "1-0" / "uno.txt.qebpart"));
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
        EXPECT_FALSE(fs::exists(fs::path(destino.string() + ".qebpart")));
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

TEST_F(Arrastre, SinHiloPrincipalElFinLoDice) {
    app.cerrar_hilo_principal();
    ASSERT_TRUE(arrastrar({{"1", "uno.txt", 0, 0}}).has_value());
    ASSERT_TRUE(esperar_fines(1));
    EXPECT_EQ(eventos().back().carga_json,
              fin(true, false, false, "No se pudo iniciar el arrastre: la aplicación se está cerrando"));
}

TEST_F(Arrastre, ElComandoBajaALaCarpetaTemporalYSinBotonNoArrastra) {
    // The command's own folder and desktop: without a display no button is down.
    entorno.poner("DISPLAY", std::nullopt);
    ASSERT_TRUE(preparar_arrastre(app, servidor.base(), "t-ana", {{"1", "uno.txt", 0, 0}}).has_value());
    ASSERT_TRUE(esperar_fines(1));
    const auto base = carpeta_arrastre();
    ASSERT_TRUE(base.has_value()) << base.error();
    EXPECT_EQ(leer_fichero(*base / "1-0" / "uno.txt"), "uno");
    EXPECT_EQ(nombres(), (std::vector<std::string>{"arrastre-preparado", "arrastre-fin"}));
    EXPECT_EQ(eventos().back().carga_json, fin(true, false, false, ""));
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
