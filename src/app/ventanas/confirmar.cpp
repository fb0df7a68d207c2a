#include "app/ventanas/confirmar.h"

#include <QCoreApplication>
#include <QThread>
#include <QWebEngineView>

#include <future>
#include <mutex>

#include "app/ventanas/consulta_confirmar.h"
#include "contexto/paginas.h"

namespace quendra {
namespace {

// The one-shot answer slot, shared by the answer listener and the window's handler.
struct Ranura {
    std::mutex mutex;
    std::function<void(bool)> fin;
    shell::IdOyente oyente = 0;
    shell::IdOyente oyente_ventana = 0;

    std::function<void(bool)> tomar() {
        std::lock_guard l(mutex);
        return std::exchange(fin, nullptr);
    }
};

std::string origen_local() { return std::string(kEsquemaLocal) + "://" + std::string(kHostLocal); }

}  // namespace

std::shared_ptr<Confirmaciones> crear_confirmaciones(shell::Shell& shell) {
    return std::shared_ptr<Confirmaciones>(new Confirmaciones{shell, {}});
}

std::uint64_t iniciar_confirmacion(const std::shared_ptr<Confirmaciones>& c, std::string titulo, std::string texto,
                                   std::string si, std::optional<std::string> no, std::function<void(bool)> fin) {
    shell::Shell& shell = c->shell;
    const std::uint64_t n = ++c->contador;
    const bool dos_botones = no.has_value();
    const std::string etiqueta = etiqueta_confirmar(n);
    auto ranura = std::make_shared<Ranura>();
    ranura->fin = [fin = std::move(fin), dos_botones](bool acepta) {
        fin(resultado_confirmar(acepta, dos_botones));
    };

    // Taking the answer ends the call: listeners go, then the window.
    auto terminar = [&shell, etiqueta, ranura](bool acepta) {
        auto fin = ranura->tomar();
        if (!fin) return;
        shell.dejar_de_escuchar(ranura->oyente);
        shell.dejar_de_escuchar_ventana(ranura->oyente_ventana);
        shell.destruir(etiqueta);
        fin(acepta);
    };

    ranura->oyente = shell.escuchar(evento_confirmar(n), [terminar, etiqueta](const shell::EventoPagina& e) {
        // Only the question's own window, on our local page, may answer it.
        if (e.ventana != etiqueta || e.origen != origen_local()) return;
        terminar(leer_acepta(e.carga_json));
    });

    shell::OpcionesVentana o;
    o.etiqueta = etiqueta;
    o.url = pagina_confirmar(n, titulo, texto, si, no);
    o.titulo = "Quendra Dazo";
    o.ancho = 440;
    o.alto = 250;
    o.centrada = true;
    o.redimensionable = false;
    o.siempre_encima = true;
    o.visible = false;
    if (auto r = shell.crear_ventana(o); !r) {
        shell.dejar_de_escuchar(ranura->oyente);
        if (auto f = ranura->tomar()) f(false);
        return n;
    }
    ranura->oyente_ventana = shell.escuchar_ventana(etiqueta, [terminar](shell::EventoVentana& e) {
        if (e.tipo == shell::TipoEventoVentana::destruida) terminar(false);
    });

    // The title bar keeps only its close button.
    shell::VentanaWeb* v = shell.ventana(etiqueta);
    v->setWindowFlags((v->windowFlags() | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) &
                      ~(Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    v->show();
    v->raise();
    v->activateWindow();
    v->vista()->setFocus();
    return n;
}

bool confirmar(const std::shared_ptr<Confirmaciones>& c, std::string titulo, std::string texto, std::string si,
               std::optional<std::string> no) {
    const bool dos_botones = no.has_value();
    // Waiting on the main thread would stop the very loop that shows the window.
    if (auto* app = QCoreApplication::instance(); app && QThread::currentThread() == app->thread()) {
        return resultado_confirmar(std::nullopt, dos_botones);
    }
    auto promesa = std::make_shared<std::promise<bool>>();
    auto futuro = promesa->get_future();
    const bool publicado = c->shell.en_hilo_principal(
        [c, promesa, titulo = std::move(titulo), texto = std::move(texto), si = std::move(si), no = std::move(no)] {
            iniciar_confirmacion(c, titulo, texto, si, no, [promesa](bool r) { promesa->set_value(r); });
        });
    if (!publicado) return resultado_confirmar(std::nullopt, dos_botones);
    try {
        return futuro.get();
    } catch (const std::future_error&) {
        // The loop ended before the window could be built: as a window that cannot be built.
        return resultado_confirmar(std::nullopt, dos_botones);
    }
}

}  // namespace quendra
