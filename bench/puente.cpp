// What a hostile page costs the application through its bridge, in a real web engine on a private
// display: the longest the main thread was held, how much the process grew, and the dialogs and
// threads a case leaves behind. Each case prints one line; nothing is asserted (a busy machine must
// not turn a measurement into a failure).
//
//   banco_puente [--gtest_filter=Puente.<case>]
//
// Cases: 1000 refused file dialogs; calls whose id is 200 million characters long (from a second
// channel client, as far as a page can make one; through the page interface; straight into the
// bridge); one menu of 480 items of 64 KiB text, built and shown; the biggest menu admitted, shown; a
// message box of 64 KiB; reading back the pixels of a 2000x1000 image; an image made from about
// 31 MiB of arguments.

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>
#include <fstream>

#include "con_shell.h"
#include "shell/puente.h"
#include "shell/ventana.h"

namespace quendra::pruebas {
namespace {

using nlohmann::json;

// The longest the main thread went without running a 5 ms timer.
class Bloqueo {
public:
    Bloqueo() {
        temporizador_.setInterval(5);
        QObject::connect(&temporizador_, &QTimer::timeout, &temporizador_, [this] { marcar(); });
        reloj_.start();
        temporizador_.start();
    }
    void reiniciar() {
        ultimo_ = reloj_.elapsed();
        maximo_ = 0;
    }
    qint64 maximo() {
        marcar();
        return maximo_;
    }

private:
    void marcar() {
        const qint64 ahora = reloj_.elapsed();
        maximo_ = std::max(maximo_, ahora - ultimo_);
        ultimo_ = ahora;
    }
    QTimer temporizador_;
    QElapsedTimer reloj_;
    qint64 ultimo_ = 0;
    qint64 maximo_ = 0;
};

std::size_t estado(const char* campo) {
    std::ifstream f("/proc/self/status");
    std::string linea;
    while (std::getline(f, linea)) {
        if (linea.rfind(campo, 0) == 0) return std::stoul(linea.substr(std::string(campo).size()));
    }
    return 0;
}
std::size_t mib(std::size_t kib) { return kib >> 10; }

std::size_t dialogos() {
    std::size_t n = 0;
    for (QWidget* w : QApplication::allWidgets()) n += qobject_cast<QFileDialog*>(w) ? 1 : 0;
    return n;
}

class Puente : public ConShell {
protected:
    QWebEnginePage* pagina() { return abrir("main", "index.html"); }
    void empezar() {
        std::ofstream("/proc/self/clear_refs") << "5";
        rss_ = estado("VmRSS:");
        hilos_ = estado("Threads:");
        dialogos_ = dialogos();
        bloqueo_.reiniciar();
    }
    void informar(const std::string& caso, const std::string& mas = {}) {
        const qint64 ms = bloqueo_.maximo();
        std::printf("%-44s main thread held %6lld ms, peak +%5zu MiB, now +%5zd MiB, threads %+zd, dialogs %+zd %s\n",
                    caso.c_str(), static_cast<long long>(ms), mib(estado("VmHWM:") - rss_),
                    static_cast<std::ptrdiff_t>(mib(estado("VmRSS:"))) - static_cast<std::ptrdiff_t>(mib(rss_)),
                    static_cast<std::ptrdiff_t>(estado("Threads:")) - static_cast<std::ptrdiff_t>(hilos_),
                    static_cast<std::ptrdiff_t>(dialogos()) - static_cast<std::ptrdiff_t>(dialogos_), mas.c_str());
        std::fflush(stdout);
    }
    // Runs a promise expression in the page and answers its outcome's JSON.
    json llamar(QWebEnginePage* p, const std::string& llamada) {
        return json::parse(resultado(p, "c" + std::to_string(siguiente_++), llamada));
    }

    Bloqueo bloqueo_;

private:
    std::size_t rss_ = 0;
    std::size_t hilos_ = 0;
    std::size_t dialogos_ = 0;
    int siguiente_ = 1;
};

TEST_F(Puente, DialogosRechazados) {
    QWebEnginePage* p = pagina();
    ASSERT_NE(p, nullptr);
    for (const char* argumento : {"multiple", "directorio"}) {
        empezar();
        const json r = llamar(p, std::string(R"((async () => { let ultimo; for (let i = 0; i < 1000; i++) {
            ultimo = await quendra.dialogo.abrir({)") + argumento + R"(: 'x'}).catch(e => e); } return ultimo; })())");
        informar(std::string("1000 refused dialogo:abrir ") + argumento, r.dump().substr(0, 90));
    }
}

// A second client on the page's own transport, as a page script would make it, when it can.
const char* const kSegundoCliente = R"js(
window.__segundo = new Promise(function (listo, fallo) {
  try {
    new QWebChannel(qt.webChannelTransport, function (c) { listo(c.objects.quendra); });
    setTimeout(function () { fallo('sin canal'); }, 5000);
  } catch (e) { fallo(String(e)); }
});
)js";

TEST_F(Puente, IdsLargos) {
    QWebEnginePage* p = pagina();
    ASSERT_NE(p, nullptr);
    const json menu = llamar(p, "quendra.menu.nuevo({tipo: 'menu', elementos: [{tipo: 'normal', texto: 'x'}]})");
    ejecutar(p, "window.__menu = " + menu["v"].dump() + ";");

    empezar();
    ejecutar(p, cliente_canal() + kSegundoCliente);
    const json segundo = json::parse(resultado(p, "segundo", R"(window.__segundo.then(function (q) {
        var id = 'x'.repeat(200000000);
        for (var i = 0; i < 4; i++) q.invocar('crudo', id, 'menu:mostrar_contextual', 'json', '{"menu":' + window.__menu + '}');
        return 'enviadas';
    }))"));
    esperar([] { return false; }, std::chrono::seconds(5));
    informar("4 ids of 200M chars, second client", segundo.dump().substr(0, 80));
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* m = qobject_cast<QMenu*>(w)) m->hide();
    }

    empezar();
    const json interfaz = llamar(p, "quendra.invoke('ventana:titulo', {x: 'x'.repeat(200000000)})");
    informar("200M chars through the page interface", interfaz.dump().substr(0, 80));

    empezar();
    const json estirado = llamar(p, R"((function () {
        var original = JSON.stringify;
        JSON.stringify = function (v) {
            var t = original(v);
            return t.indexOf('ventana:titulo') < 0 ? t : t.replace(/("args":\["[^"]*",")[^"]*"/, '$1' + 'x'.repeat(200000000) + '"');
        };
        return quendra.ventana.titulo().finally(function () { JSON.stringify = original; });
    })())");
    informar("200M chars through a hooked stringify", estirado.dump().substr(0, 80));

    auto* puente = armazon().ventana("main")->puente();
    const QString largo(200'000'000, QLatin1Char('x'));
    empezar();
    for (int i = 0; i < 4; ++i) {
        puente->invocar(QStringLiteral("d"), largo, QStringLiteral("menu:mostrar_contextual"), QStringLiteral("json"),
                        QStringLiteral("{\"menu\":%1}").arg(QString::fromStdString(menu["v"].dump())));
    }
    esperar([] { return false; }, std::chrono::seconds(2));
    informar("4 ids of 200M chars straight into the bridge");
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* m = qobject_cast<QMenu*>(w)) m->hide();
    }
}

TEST_F(Puente, MenuGrande) {
    QWebEnginePage* p = pagina();
    ASSERT_NE(p, nullptr);
    struct Caso {
        std::string nombre;
        int elementos;
        int largo;
    };
    for (const Caso& c : {Caso{"menu of 480 items of 64 KiB", 480, 65536}, Caso{"menu of 10000 items of 256 chars", 10000, 256},
                          Caso{"menu of 10000 items of 10 chars", 10000, 10}}) {
        empezar();
        const json m = llamar(p, "quendra.menu.nuevo({tipo: 'menu', elementos: Array(" + std::to_string(c.elementos) +
                                     ").fill({tipo: 'normal', texto: 'x'.repeat(" + std::to_string(c.largo) + ")})})");
        informar(c.nombre + ", built", m.dump().substr(0, 80));
        if (m["ok"] != true) continue;
        empezar();
        ejecutar(p, "window.__m = quendra.menu.mostrar_contextual({menu: " + m["v"].dump() + ", x: 10, y: 10});");
        esperar([] { return QApplication::activePopupWidget() != nullptr; }, std::chrono::seconds(30));
        esperar([] { return false; }, std::chrono::milliseconds(500));
        informar(c.nombre + ", shown");
        if (auto* w = QApplication::activePopupWidget()) w->hide();
        llamar(p, "window.__m");
        llamar(p, "quendra.recurso.cerrar({id: " + m["v"].dump() + "})");
    }
}

// What the arguments' text alone costs: an operation that reads none of it, with texts and numbers.
TEST_F(Puente, Argumentos) {
    QWebEnginePage* p = pagina();
    ASSERT_NE(p, nullptr);
    for (int mib : {1, 2, 4, 8, 31}) {
        for (const char* forma : {"texts", "numbers"}) {
            const std::string n = std::to_string(mib);
            const std::string relleno = std::string(forma) == "texts"
                                            ? "Array(" + n + " * 16).fill('x'.repeat(65500))"
                                            : "Array(" + n + " * 262144).fill(255)";
            empezar();
            const json r = llamar(p, "quendra.ventana.titulo({relleno: " + relleno + "}).catch(e => 'error: ' + e)");
            informar(n + " MiB of arguments, " + forma, r.dump().substr(0, 90));
        }
    }
}

TEST_F(Puente, MensajeLargo) {
    QWebEnginePage* p = pagina();
    ASSERT_NE(p, nullptr);
    empezar();
    ejecutar(p, "window.__m = quendra.dialogo.mensaje({mensaje: 'palabra '.repeat(8192), titulo: 'x'.repeat(65536), "
                "botones: {ok: 'y'.repeat(65536), cancelar: 'z'.repeat(65536)}});");
    QMessageBox* caja = nullptr;
    esperar([&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* c = qobject_cast<QMessageBox*>(w); c && c->isVisible()) caja = c;
        }
        return caja != nullptr;
    });
    esperar([] { return false; }, std::chrono::milliseconds(500));
    informar("message box of 64 KiB texts, shown");
    if (caja) caja->reject();
    llamar(p, "window.__m");
}

TEST_F(Puente, Imagenes) {
    QWebEnginePage* p = pagina();
    ASSERT_NE(p, nullptr);
    ejecutar(p, "window.__png = " + json(bytes_png(2000, 1000)).dump() + ";");
    const json imagen = llamar(p, "quendra.imagen.desde_bytes({bytes: window.__png})");
    empezar();
    const json rgba = llamar(p, "quendra.imagen.rgba({id: " + imagen["v"].dump() +
                                    "}).then(v => v.length, e => 'error: ' + e)");
    informar("imagen:rgba of 2000x1000", rgba.dump().substr(0, 90));

    empezar();
    const json nueva = llamar(p, "quendra.imagen.nueva({ancho: 2000, alto: 1000, rgba: new Array(8000000).fill(255)})"
                                 ".then(v => 'hecha', e => 'error: ' + e)");
    informar("imagen:nueva of 2000x1000 (~31 MiB)", nueva.dump().substr(0, 90));
}

}  // namespace
}  // namespace quendra::pruebas
