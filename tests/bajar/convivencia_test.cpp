// Running downloads next to the rest of the application's work: sixteen downloads (sixty-four
// transfers) held by a server that stalls, while a text extraction, an OCR zone read and a lock
// upkeep pass, which all use the runtime's blocking pool, still run to their end; closing then ends
// every transfer.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "acciones/abrir/estado.h"
#include "acciones/abrir/mantenimiento.h"
#include "acciones/bajar/comandos.h"
#include "acciones/ultimo_destino.h"
#include "comandos/llamar.h"
#include "plataforma/rutas.h"
#include "servidor/servidor_prueba.h"
#include "soporte/aplicacion_prueba.h"
#include "soporte/entorno.h"
#include "soporte/escucha.h"
#include "soporte/espera.h"
#include "soporte/origenes.h"

namespace quendra::pruebas {
namespace {

namespace fs = std::filesystem;

// Answers every document with its head and 1 KiB of a 1 MiB body, then sends nothing more until it
// stops. Enough threads for every transfer at once.
class ServidorParado {
public:
    ServidorParado() {
        http_.new_task_queue = [] { return new httplib::ThreadPool(96); };
        http_.Get(R"(/api/documentos/.*)", [this](const httplib::Request&, httplib::Response& r) {
            r.set_content_provider(1u << 20, "application/octet-stream", [this](size_t, size_t, httplib::DataSink& s) {
                const std::string trozo(1024, 'x');
                if (!s.write(trozo.data(), trozo.size())) return false;
                std::unique_lock l(m_);
                ++detenidas_;
                cv_.notify_all();
                cv_.wait(l, [this] { return parando_; });
                return false;
            });
        });
        puerto_ = http_.bind_to_any_port("127.0.0.1");
        hilo_ = escuchar_en_hilo(http_);
    }
    ~ServidorParado() {
        {
            const std::lock_guard l(m_);
            parando_ = true;
        }
        cv_.notify_all();
        http_.stop();
        hilo_.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(puerto_); }
    // Transfers held right now (each has had its first kilobyte).
    bool esperar_detenidas(std::size_t n) {
        std::unique_lock l(m_);
        return cv_.wait_for(l, std::chrono::seconds(60), [&] { return detenidas_ >= n; });
    }

private:
    httplib::Server http_;
    int puerto_ = 0;
    std::thread hilo_;
    std::mutex m_;
    std::condition_variable cv_;
    std::size_t detenidas_ = 0;
    bool parando_ = false;
};

// Runs `trabajo` on a thread of its own (each of them waits for the blocking pool) and tells when
// it is over.
class EnMarcha {
public:
    explicit EnMarcha(std::function<void()> trabajo)
        : hilo_([this, trabajo = std::move(trabajo)] {
              trabajo();
              hecho_ = true;
          }) {}
    ~EnMarcha() { hilo_.join(); }
    bool hecho() const { return hecho_; }

private:
    std::atomic<bool> hecho_{false};
    std::thread hilo_;
};

class Convivencia : public ConEntornoAislado {
protected:
    Convivencia() {
        for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
            entorno.poner(v, std::nullopt);
        }
        documentos.anadir_usuario("ana", "tok");
        anadir_rutas_contenido(documentos);
        documentos.anadir_documento("20240102030405", "hola mundo");
        fs::create_directories(destino);
        ultimo_destino().recordar(destino.string(), std::chrono::steady_clock::now());
        admitir_origenes(estado_abrir, {documentos.base(), parado.base()});
        app.fijar_estados(&estado_abrir, nullptr, nullptr);
    }
    static bajar::EntornoBajadas sin_limite_de_parada() {
        bajar::EntornoBajadas e;
        // The stalled transfers stay as they are for the whole test.
        e.limites.ventana_lenta = std::chrono::hours(1);
        return e;
    }

    ServidorPrueba documentos;
    ServidorParado parado;
    fs::path destino = entorno.raiz() / "destino";
    // Where the application keeps the origins a page may name: both servers' are among them.
    EstadoAbrir estado_abrir;
    // The application's own pool sizes.
    AplicacionPrueba app{entorno.raiz() / "app", OpcionesRuntime{}};
    bajar::ColaBajadas cola{sin_limite_de_parada()};
};

TEST_F(Convivencia, DieciseisBajadasParadasNoDetienenElRestoYCerrarLasTermina) {
    std::vector<std::string> ids;
    for (int d = 0; d < 16; ++d) {
        std::vector<FicheroBajada> ficheros;
        for (int f = 0; f < 4; ++f) {
            ficheros.push_back({"k" + std::to_string(d) + "-" + std::to_string(f),
                                "b" + std::to_string(d) + "/f" + std::to_string(f), 0, 0});
        }
        const auto id = bajar::bajada_crear(cola, app, destino.string(), parado.base(), "tok", 0);
        ASSERT_TRUE(id.has_value()) << id.error();
        ASSERT_TRUE(bajar::bajada_anadir(cola, *id, ficheros, {}).has_value());
        ASSERT_TRUE(bajar::bajada_iniciar(cola, app, *id, "copia").has_value());
        ids.push_back(*id);
    }
    EXPECT_TRUE(parado.esperar_detenidas(64)) << "not every download is transferring";

    const std::string carga_texto = R"({"p":{"clave":"20240102030405","nombre":"nota.txt","servidor":")" + documentos.base() +
                                    R"(/","token":"tok"}})";
    // A page reads by path only what the application may read: its own working folder among them.
    const auto base = base_temporal();
    ASSERT_TRUE(base.has_value()) << base.error();
    const fs::path imagen = *base / "nino.png";
    fs::copy_file(fs::path(QUENDRA_DIR_PRUEBAS) / "../ocr/fixtures/nino.png", imagen,
                  fs::copy_options::overwrite_existing);
    const std::string carga_ocr =
        R"({"ruta":")" + imagen.string() +
        R"(","zonas":[{"id":"n","area":"600x200+0+0","pagina":1,"psm":8}],"config":{"idioma":"spa"}})";
    std::string texto;
    std::string ocr;
    std::atomic<bool> deteccion{false};
    {
        EnMarcha extraccion([&] { texto = llamar(app, "contenido_extraer", carga_texto).respuesta.value_or(""); });
        EnMarcha lectura([&] { ocr = llamar(app, "lectura_ocr_zonas", carga_ocr).respuesta.value_or(""); });
        EnMarcha mantenimiento([&] {
            EstadoAbrir estado;
            OpcionesMantenimiento o;
            o.clasificar = [&](std::vector<DocumentoAbierto>) {
                deteccion = true;
                return std::vector<UsoClasificado>{};
            };
            pasada_mantenimiento(app, estado, o);
        });
        EXPECT_TRUE(esperar_condicion([&] { return extraccion.hecho() && lectura.hecho() && mantenimiento.hecho(); }))
            << "the blocking pool is held by the downloads";
        // All that while the downloads were held.
        for (const auto& r : bajar::bajada_estado(cola)) EXPECT_EQ(r.estado, "activa") << r.id;
        // Whatever is still waiting ends when the downloads do.
        bajar::cerrar_cola(cola);
    }
    EXPECT_EQ(texto, R"(ok:{"estado":"guardado","detalle":""})");
    EXPECT_EQ(ocr, R"(ok:[{"id":"n","texto":"niño","error":""}])");
    EXPECT_TRUE(deteccion);
    for (const auto& id : ids) EXPECT_EQ((*bajar::buscar_bajada(cola, id))->trabajadores.load(), 0u) << id;
}

}  // namespace
}  // namespace quendra::pruebas
