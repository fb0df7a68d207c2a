#include "app/ventanas/confirmar.h"


#include <atomic>
#include <mutex>
#include <utility>

#include "app/ventanas/consulta_confirmar.h"
#include "app/ventanas/pasos_ventana.h"
#include "contexto/paginas.h"

namespace quendra {
namespace {

// One counter for the whole process: two callers must never want the same window label.
std::atomic<std::uint64_t> contador_confirmaciones{0};

// An answer owed exactly once: the first call answers, later ones change nothing, and when the
// last holder lets go without answering, the answer is no.
class RespuestaDebida {
public:
    explicit RespuestaDebida(std::function<void(bool)> fin) : fin_(std::move(fin)) {}
    ~RespuestaDebida() { (*this)(false); }
    RespuestaDebida(const RespuestaDebida&) = delete;
    RespuestaDebida& operator=(const RespuestaDebida&) = delete;
    void operator()(bool acepta) {
        std::function<void(bool)> fin;
        {
            std::lock_guard l(mutex_);
            fin = std::exchange(fin_, nullptr);
        }
        if (fin) fin(acepta);
    }

private:
    std::mutex mutex_;
    std::function<void(bool)> fin_;
};

// The one-shot answer slot of a window, shared by the answer listener and the window's handler.
struct Ranura {
    bool respondida = false;
    shell::IdOyente oyente = 0;
    shell::IdOyente oyente_ventana = 0;
};

std::string origen_local() { return std::string(kEsquemaLocal) + "://" + std::string(kHostLocal); }

}  // namespace

std::shared_ptr<Confirmaciones> crear_confirmaciones(shell::Shell& shell) {
    auto c = std::shared_ptr<Confirmaciones>(new Confirmaciones{shell, {}});
    // Before the application's end takes their windows: a window it closes is no answer of the person's.
    const auto todas_no = [debil = std::weak_ptr<Confirmaciones>(c)] {
        if (auto c = debil.lock()) responder_no_a_todas(*c);
    };
    QObject::connect(&shell, &shell::Shell::paginas_cerrandose, &shell, todas_no);
    return c;
}

std::uint64_t iniciar_confirmacion(const std::shared_ptr<Confirmaciones>& c, std::string titulo, std::string texto,
                                   std::string si, std::optional<std::string> no, std::function<void(bool)> fin) {
    shell::Shell& shell = c->shell;
    const std::uint64_t n = ++contador_confirmaciones;
    const bool dos_botones = no.has_value();
    const std::string etiqueta = etiqueta_confirmar(n);
    auto ranura = std::make_shared<Ranura>();
    auto debida = std::make_shared<RespuestaDebida>(std::move(fin));

    // Taking the answer ends the call: listeners go, then the window. Everything here runs on the
    // main thread, so the first taker is the only one.
    std::weak_ptr<Confirmaciones> debil = c;
    auto terminar = [&shell, debil, n, etiqueta, ranura, debida, dos_botones](std::optional<bool> respuesta,
                                                                             bool cerrando) {
        if (std::exchange(ranura->respondida, true)) return;
        if (auto c = debil.lock()) c->abiertas.erase(n);
        shell.dejar_de_escuchar(ranura->oyente);
        shell.dejar_de_escuchar_ventana(ranura->oyente_ventana);
        shell.destruir(etiqueta);
        (*debida)(cerrando ? false : resultado_confirmar(respuesta, dos_botones));
    };
    ranura->oyente = shell.escuchar(evento_confirmar(n), [terminar, etiqueta](const shell::EventoPagina& e) {
        // Only the question's own window, on our local page, may answer it.
        if (e.ventana != etiqueta || e.origen != origen_local()) return;
        terminar(leer_acepta(e.carga_json), false);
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
        // Nobody saw it: no, whatever its buttons (a one-button window's yes says it was read).
        terminar(std::nullopt, true);
        return n;
    }
    c->abiertas.emplace(n, [terminar] { terminar(std::nullopt, true); });
    ranura->oyente_ventana = shell.escuchar_ventana(etiqueta, [terminar](shell::EventoVentana& e) {
        if (e.tipo == shell::TipoEventoVentana::destruida) terminar(std::nullopt, false);
    });

    mostrar_dialogo(*shell.ventana(etiqueta));
    return n;
}

void confirmar(const std::shared_ptr<Confirmaciones>& c, std::string titulo, std::string texto, std::string si,
               std::optional<std::string> no, std::function<void(bool)> fin) {
    // Dropped unrun (the loop ended first), the posted step lets go of the answer, which is then no.
    auto debida = std::make_shared<RespuestaDebida>(std::move(fin));
    (void)c->shell.en_hilo_principal(
        [c, debida, titulo = std::move(titulo), texto = std::move(texto), si = std::move(si), no = std::move(no)] {
            iniciar_confirmacion(c, titulo, texto, si, no, [debida](bool r) { (*debida)(r); });
        });
}

void responder_no_a_todas(Confirmaciones& c) {
    auto abiertas = std::move(c.abiertas);
    c.abiertas.clear();
    for (auto& [n, terminar] : abiertas) terminar();
}

}  // namespace quendra
