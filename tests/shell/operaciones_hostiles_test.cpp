// A page made hostile against the shell's own operations, with the permission table's real grants:
// what reaches the bridge as the page's message (past what JSON.stringify would write) is refused
// with an error, and the application stays alive and small. Menus that would contain
// themselves, nest past the bound or hold too many items; images past the page's budget and
// read-backs past their bound; too many dialogs, context menus, tray icons and listeners; arguments
// too deep, too long or too large; numbers no conversion can take.

#include <QApplication>
#include <QImage>
#include <QMessageBox>
#include <QSignalSpy>

#include <fstream>

#include "con_shell.h"
#include "shell/arbol_menus.h"
#include "shell/puente.h"
#include "shell/ventana.h"
#include "shell/recursos_pagina.h"

namespace quendra::pruebas::hostiles {
namespace {

using nlohmann::json;

// The bridge's own calls, made straight into it as a page's message would arrive, with whatever
// text as the arguments (past what JSON.stringify would write, or what the page interface sends).
// Their answers are kept by call id.
class CanalCrudo {
public:
    // Hostile tests push the shell's operations past their bounds and check that each is refused
    // with its exact message, that no handle or byte is left charged, and that the window still
    // answers. CanalCrudo calls PuentePagina::invocar directly under the document "crudo" with any
    // argument text, so nothing the page's own JSON.stringify would do shapes it, and it keeps the
    // answers from the respuesta signal by call id. PaginaHostil opens the main window and
    // attaches the channel; pagina() must run before any helper that uses canal_. crudo, directo
    // and llamar differ only in where the argument text comes from, and recursos and cargados read
    // the per-bridge handle count and charged bytes.
    explicit CanalCrudo(shell::PuentePagina* puente) : puente_(puente) {
        QObject::connect(puente, &shell::PuentePagina::respuesta, &contexto_,
                         [this](const QString& doc, const QString& id, bool ok, const QString&, const QString& valor) {
                             // Answers for other documents, such as those of the page's own calls,
                             // are ignored.
                             if (doc != QStringLiteral("crudo")) return;
                             respuestas_[id.toStdString()] =
                                 ok ? json{{"ok", true}, {"v", json::parse(valor.toStdString())}}
                                    : json{{"ok", false}, {"e", valor.toStdString()}};
                         });
    }
    // Sends the call and answers its id; its answer comes later.
    std::string enviar(const std::string& nombre, const std::string& texto) {
        // Ids run c1, c2, … so answers never collide in the map.
        const std::string id = "c" + std::to_string(siguiente_++);
        puente_->invocar(QStringLiteral("crudo"), QString::fromStdString(id), QString::fromStdString(nombre),
                         QStringLiteral("json"), QString::fromStdString(texto));
        return id;
    }
    bool respondida(const std::string& id) const { return respuestas_.contains(id); }
    // If the wait ends without an answer, operator[] inserts and returns a null json, and the
    // caller's comparison fails.
    json respuesta(const std::string& id) {
        esperar([&] { return respondida(id); });
        return respuestas_[id];
    }

private:
    shell::PuentePagina* puente_;
    // Used as the connection's context object: when the channel is destroyed the connection goes
    // with it, so the lambda never runs on a destroyed this.
    QObject contexto_;
    std::map<std::string, json> respuestas_;
    int siguiente_ = 1;
};

// The process's peak resident memory since reiniciar_pico(), in bytes.
void reiniciar_pico() { std::ofstream("/proc/self/clear_refs") << "5"; }
// Writing "5" to /proc/self/clear_refs resets the kernel's peak RSS (VmHWM). memoria reads a
// status field by prefix, converts its kB value to bytes, and returns 0 if the field is absent.
std::size_t memoria(const char* campo) {
    std::ifstream f("/proc/self/status");
    std::string linea;
    while (std::getline(f, linea)) {
        if (linea.rfind(campo, 0) == 0) return std::stoul(linea.substr(std::string(campo).size())) * 1024;
    }
    return 0;
}

json bien(const json& v) { return json{{"ok", true}, {"v", v}}; }
json mal(const std::string& e) { return json{{"ok", false}, {"e", e}}; }

const std::string kCiclo = "un menu no puede contenerse a si mismo";
const std::string kDemasiados = "demasiados elementos: un menu, y una llamada, admiten como mucho 10000";

class PaginaHostil : public ConShell {
protected:
    // The channel is attached only once the window exists, because it needs that window's bridge.
    QWebEnginePage* pagina() {
        QWebEnginePage* p = abrir("main", "index.html");
        if (p) canal_ = std::make_unique<CanalCrudo>(armazon().ventana("main")->puente());
        return p;
    }
    // Sends the text `texto_js` gives (a JavaScript expression the page evaluates) as the call's
    // arguments.
    json crudo(QWebEnginePage* p, const std::string& nombre, const std::string& texto_js) {
        // evaluar returns the JS string as JSON text; parsing it and taking the string leaves the
        // raw argument text, which is sent unchanged.
        return directo(nombre, json::parse(evaluar(p, texto_js)).get<std::string>());
    }
    json directo(const std::string& nombre, const std::string& texto) {
        return canal_->respuesta(canal_->enviar(nombre, texto));
    }
    // The same with arguments written here.
    json llamar(QWebEnginePage*, const std::string& nombre, const json& argumentos) {
        return directo(nombre, argumentos.dump());
    }
    // A new handle's id, or a failed test.
    json hacer(QWebEnginePage* p, const std::string& nombre, const json& argumentos) {
        // Returns the handle in "v", or null if the call failed.
        const json r = llamar(p, nombre, argumentos);
        EXPECT_EQ(r["ok"], true) << nombre << " " << r.dump();
        return r.value("v", json());
    }
    const QObject* puente() { return armazon().ventana("main")->puente(); }
    // cuantos counts handles held for this bridge; cargados counts the bytes charged to it.
    std::size_t recursos() { return armazon().operaciones().recursos().cuantos(puente()); }
    std::size_t cargados() { return armazon().operaciones().recursos().cargados(puente()); }
    std::shared_ptr<shell::NodoMenu> nodo(const json& id) {
        return armazon().operaciones().recursos().buscar<shell::NodoMenu>(puente(), id.get<shell::IdRecurso>());
    }
    // The application still answers its pages.
    void sigue_viva(QWebEnginePage* p) { EXPECT_EQ(llamar(p, "ventana:titulo", json::object()), bien("main")); }

    std::unique_ptr<CanalCrudo> canal_;
};

const json kMenu = {{"tipo", "menu"}};

TEST_F(PaginaHostil, UnMenuNoPuedeAcabarDentroDeSiMismo) {
    QWebEnginePage* p = pagina();
    ASSERT_NE(p, nullptr);
    const json a = hacer(p, "menu:nuevo", {{"tipo", "menu"}, {"id", "a"}});
    const json b = hacer(p, "menu:nuevo", {{"tipo", "menu"}, {"id", "b"}});
    const json c = hacer(p, "menu:nuevo", {{"tipo", "submenu"}, {"id", "c"}, {"texto", "C"}});
    const json d = hacer(p, "menu:nuevo", kMenu);
    const json item = hacer(p, "menu:nuevo", {{"tipo", "normal"}, {"id", "x"}});
    std::weak_ptr<shell::NodoMenu> debil_a = nodo(a);
    std::weak_ptr<shell::NodoMenu> debil_b = nodo(b);

    struct Caso {
        json menu;
        json elementos;
        json esperado;
    };
    // A menu may sit inside only one other menu (d cannot take c while c is in a), and a cycle is
    // refused however long. An item may be in several menus, but only once in each.
    const std::vector<Caso> casos = {
        {b, json::array({a}), bien(nullptr)},  // A in B
        {a, json::array({b}), mal(kCiclo)},    // then B in A: each would hold the other
        {a, json::array({a}), mal(kCiclo)},
        {a, json::array({c}), bien(nullptr)},  // B > A > C
        {c, json::array({b}), mal(kCiclo)},    // the outermost into the innermost
        {d, json::array({c}), mal("el menu " + c.dump() + " ya esta dentro de otro menu: quitelo de alli antes")},
        {d, json::array({item, item}), mal("el elemento " + item.dump() + " ya esta en ese menu")},
        {c, json::array({item}), bien(nullptr)},
        {d, json::array({item}), bien(nullptr)},  // an item may be in several menus
        {c, json::array({item}), mal("el elemento " + item.dump() + " ya esta en ese menu")},
    };
    for (const auto& caso : casos) {
        EXPECT_EQ(llamar(p, "menu:anadir", {{"menu", caso.menu}, {"elementos", caso.elementos}}), caso.esperado)
            << caso.menu << " <- " << caso.elementos;
    }
    // A menu described around a handle of one already in a menu: refused, nothing made.
    const std::size_t antes = recursos();
    // A description that would hang c a second time is refused as a whole: not even its new item
    // is left behind as a handle.
    EXPECT_EQ(llamar(p, "menu:nuevo", {{"tipo", "menu"}, {"elementos", {{{"tipo", "normal"}}, c}}}),
              mal("el menu " + c.dump() + " ya esta dentro de otro menu: quitelo de alli antes"));
    EXPECT_EQ(recursos(), antes);

    // buscar looks through nesting: item x is found from b through a and c.
    EXPECT_EQ(llamar(p, "menu:buscar", {{"menu", b}, {"id", "x"}})["v"]["recurso"], item);
    EXPECT_EQ(llamar(p, "menu:buscar", {{"menu", b}, {"id", "nada"}}), bien(nullptr));
    // Once A is out of B, B may go into A.
    EXPECT_EQ(llamar(p, "menu:quitar", {{"menu", b}, {"elemento", a}}), bien(nullptr));
    EXPECT_EQ(llamar(p, "menu:anadir", {{"menu", a}, {"elementos", json::array({b})}}), bien(nullptr));
    EXPECT_EQ(llamar(p, "menu:buscar", {{"menu", a}, {"id", "b"}})["v"]["recurso"], b);
    sigue_viva(p);

    // Released, they go: nothing holds them in a cycle.
    for (const json& id : {a, b, c, d, item}) EXPECT_EQ(llamar(p, "recurso:cerrar", {{"id", id}}), bien(nullptr));
    EXPECT_TRUE(debil_a.expired());
    EXPECT_TRUE(debil_b.expired());
    EXPECT_EQ(cargados(), 0u);
}

// "{"tipo":"menu","elementos":[" ... levels of submenus ... "]}", written by the page's script.
std::string menu_de_niveles(int niveles, const std::string& hondo = "") {
    // Builds a JS expression: one menu, then niveles-1 submenu openers, hondo in the middle, and
    // as many closers. For 65 levels that is a menu and 64 submenus, whose JSON is only 130 levels
    // deep, so it passes the 256-level reader and meets the 64-level menu bound.
    const std::string n = std::to_string(niveles - 1);
    return "'{\"tipo\":\"menu\",\"elementos\":[' + '{\"tipo\":\"submenu\",\"elementos\":['.repeat(" + n + ") + '" +
           hondo + "' + ']}'.repeat(" + n + ") + ']}'";
}

TEST_F(PaginaHostil, UnMenuDemasiadoHondoSeRechazaAntesDeConstruirse) {
    QWebEnginePage* p = pagina();
    ASSERT_NE(p, nullptr);
    const std::string demasiado_hondos = "argumentos no validos para menu:nuevo: anidados a mas de 256 niveles";
    struct Caso {
        std::string texto_js;
        json esperado;
    };
    // 20000, 50000 and 100000 levels are refused by the argument reader, before any menu exists.
    const std::vector<Caso> casos = {
        {menu_de_niveles(20000), mal(demasiado_hondos)},
        {menu_de_niveles(50000), mal(demasiado_hondos)},
        // 100000 arrays inside one another where an element goes.
        {"'{\"tipo\":\"menu\",\"elementos\":[' + '['.repeat(100000) + ']'.repeat(100000) + ']}'",
         mal(demasiado_hondos)},
        {menu_de_niveles(65), mal("demasiados niveles de submenus: 65, como mucho 64")},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(crudo(p, "menu:nuevo", c.texto_js), c.esperado) << c.texto_js.substr(0, 80);
        EXPECT_EQ(recursos(), 0u) << "nothing was built";
        EXPECT_EQ(cargados(), 0u);
    }
    sigue_viva(p);

    // The deepest admitted; nothing deeper may be hung from it afterwards, nor it hung lower.
    const json hondo = crudo(p, "menu:nuevo", menu_de_niveles(63, "{\"tipo\":\"submenu\",\"id\":\"fondo\"}"));
    ASSERT_EQ(hondo["ok"], true) << hondo.dump();
    EXPECT_EQ(recursos(), 64u);
    const json fondo = llamar(p, "menu:buscar", {{"menu", hondo["v"]}, {"id", "fondo"}})["v"]["recurso"];
    const json otro = hacer(p, "menu:nuevo", kMenu);
    const std::string mas_hondo = "demasiados niveles de submenus: 65, como mucho 64";
    // Any menu hung under fondo, new or existing, would be level 65. Hanging the 64-level menu
    // under otro adds one above it instead, also 65. A plain item adds no level.
    EXPECT_EQ(llamar(p, "menu:anadir", {{"menu", fondo}, {"elementos", json::array({otro})}}), mal(mas_hondo));
    EXPECT_EQ(llamar(p, "menu:anadir", {{"menu", fondo}, {"elementos", json::array({{{"tipo", "submenu"}}})}}), mal(mas_hondo));
    EXPECT_EQ(llamar(p, "menu:anadir", {{"menu", otro}, {"elementos", json::array({hondo["v"]})}}),
              mal("demasiados niveles de submenus: 65, como mucho 64"));
    EXPECT_EQ(llamar(p, "menu:anadir", {{"menu", fondo}, {"elementos", json::array({{{"tipo", "normal"}, {"texto", "hoja"}}})}}),
              bien(nullptr));
    sigue_viva(p);
}

// "{"tipo":"menu","elementos":[ n items ]}", written by the page's script.
std::string menu_de_elementos(int n) {
    // The page's script builds n copies of one plain item joined by commas, so the long text never
    // travels through the test's JSON.
    return "'{\"tipo\":\"menu\",\"elementos\":[' + Array(" + std::to_string(n) +
           ").fill('{\"tipo\":\"normal\",\"texto\":\"x\"}').join(',') + ']}'";
}

TEST_F(PaginaHostil, UnMenuConDemasiadosElementosSeRechaza) {
    QWebEnginePage* p = pagina();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(crudo(p, "menu:nuevo", menu_de_elementos(10001)), mal(kDemasiados));
    EXPECT_EQ(recursos(), 0u);
    sigue_viva(p);
    // Two submenus of 5001 items each: too many for one call, though neither menu is too full.
    EXPECT_EQ(crudo(p, "menu:nuevo",
                    "'{\"tipo\":\"menu\",\"elementos\":[' + Array(2).fill((" + menu_de_elementos(5001) +
                        ").replace('menu', 'submenu')).join(',') + ']}'"),
              mal(kDemasiados));
    EXPECT_EQ(recursos(), 0u);

    const json lleno = crudo(p, "menu:nuevo", menu_de_elementos(10000));
    ASSERT_EQ(lleno["ok"], true) << lleno.dump();
    EXPECT_EQ(nodo(lleno["v"])->menu->actions().size(), 10000);
    const json uno = json::array({{{"tipo", "normal"}}});
    // A full menu refuses one more item by any of the three adding operations.
    for (const char* operacion : {"menu:anadir", "menu:anteponer"}) {
        EXPECT_EQ(llamar(p, operacion, {{"menu", lleno["v"]}, {"elementos", uno}}), mal(kDemasiados)) << operacion;
    }
    EXPECT_EQ(llamar(p, "menu:insertar", {{"menu", lleno["v"]}, {"posicion", 3}, {"elementos", uno}}),
              mal(kDemasiados));
    // One out, one in.
    EXPECT_EQ(llamar(p, "menu:quitar_en", {{"menu", lleno["v"]}, {"posicion", 0}})["ok"], true);
    EXPECT_EQ(llamar(p, "menu:insertar", {{"menu", lleno["v"]}, {"posicion", 1e300}, {"elementos", uno}}),
              bien(nullptr));
    EXPECT_EQ(nodo(lleno["v"])->menu->actions().size(), 10000);
    // As a menu bar, in one window or in all: a bar has room for a few.
    const json barra = mal("una barra de menus muestra como mucho 64 elementos, y el menu tiene 10000");
    EXPECT_EQ(llamar(p, "menu:poner_de_ventana", {{"menu", lleno["v"]}}), barra);
    EXPECT_EQ(llamar(p, "menu:poner_de_aplicacion", {{"menu", lleno["v"]}}), barra);
    const json corto = crudo(p, "menu:nuevo", menu_de_elementos(64));
    EXPECT_EQ(llamar(p, "menu:poner_de_aplicacion", {{"menu", corto["v"]}}), bien(nullptr));
    sigue_viva(p);
}

TEST_F(PaginaHostil, LasImagenesDeUnaPaginaCompartenUnPresupuestoDeMemoria) {
    QWebEnginePage* p = pagina();
    ASSERT_NE(p, nullptr);
    // The PNG's bytes are wrapped as {"bytes": …} and then written as a JS string literal, so
    // window.__grande holds the argument text that crudo sends as it is.
    ejecutar(p, "window.__grande = " + json(json{{"bytes", bytes_png(5000, 5000)}}.dump()).dump() + ";");
    // 5000 × 5000 × 4 = 100,000,000 bytes of RGBA, about 95.4 MiB, which the message rounds to 96
    // MiB. The static_assert makes the budget fit exactly two, so 2 of the 10 decodes succeed and
    // 8 are refused.
    constexpr std::size_t kPixeles = std::size_t{5000} * 5000 * 4;
    static_assert(2 * kPixeles <= shell::kPresupuestoPagina && 3 * kPixeles > shell::kPresupuestoPagina);

    reiniciar_pico();
    const std::size_t antes = memoria("VmRSS:");
    std::vector<json> hechas;
    std::size_t rechazadas = 0;
    for (int i = 0; i < 10; ++i) {
        const json r = crudo(p, "imagen:desde_bytes", "window.__grande");
        if (r["ok"] == true) {
            hechas.push_back(r["v"]);
        } else {
            ++rechazadas;
            EXPECT_TRUE(r["e"].get<std::string>().starts_with("la pagina no tiene sitio para 96 MiB mas")) << r.dump();
        }
    }
    EXPECT_EQ(hechas.size(), 2u);
    EXPECT_EQ(rechazadas, 8u);
    EXPECT_EQ(cargados(), 2 * kPixeles);
    ASSERT_FALSE(hechas.empty());
    EXPECT_EQ(llamar(p, "imagen:rgba", {{"id", hechas[0]}}),
              mal("la imagen de 5000x5000 es demasiado grande para leerla: sus bytes pasarian de 4 MiB de texto"));
    // Peak growth stays under 600 MiB across the ten attempts, so the refused decodes do not pile
    // up in memory.
    const std::size_t crecimiento = memoria("VmHWM:") - antes;
    EXPECT_LT(crecimiento, std::size_t{600} << 20) << "peak growth " << (crecimiento >> 20) << " MiB";

    // A released image gives its bytes back.
    EXPECT_EQ(llamar(p, "recurso:cerrar", {{"id", hechas[0]}}), bien(nullptr));
    EXPECT_EQ(cargados(), kPixeles);
    EXPECT_EQ(crudo(p, "imagen:desde_bytes", "window.__grande")["ok"], true);

    // A small one reads back as before: its RGBA bytes as a JSON array.
    const json pequena = hacer(p, "imagen:nueva", {{"ancho", 2}, {"alto", 1}, {"rgba", {255, 0, 7, 128, 0, 10, 100, 1}}});
    EXPECT_EQ(llamar(p, "imagen:rgba", {{"id", pequena}}), bien({255, 0, 7, 128, 0, 10, 100, 1}));
    sigue_viva(p);

    // Once the application closes, an image still to decode is answered at once, never decoded.
    const std::size_t al_cerrar = cargados();
    armazon().operaciones().terminar();
    EXPECT_EQ(llamar(p, "imagen:desde_bytes", {{"bytes", bytes_png(3, 1)}}), mal("la aplicacion se esta cerrando"));
    EXPECT_EQ(cargados(), al_cerrar);
}

TEST_F(PaginaHostil, UnIconoSeHaceUnaVezPorImagenYCuentaMientrasSeMuestra) {
    QWebEnginePage* p = pagina();
    ASSERT_NE(p, nullptr);
    const json imagen = hacer(p, "imagen:desde_bytes", {{"bytes", bytes_png(2000, 1000)}});
    constexpr std::size_t kImagen = std::size_t{2000} * 1000 * 4;
    // The icon keeps the image's 2:1 shape: kLadoIcono wide and half of that high, 4 bytes per
    // pixel.
    constexpr std::size_t kIcono = std::size_t{shell::kLadoIcono} * (shell::kLadoIcono / 2) * 4;
    json elementos = json::array();
    for (int i = 0; i < 1000; ++i) elementos.push_back({{"tipo", "normal"}, {"icono", imagen}});
    const json menu = hacer(p, "menu:nuevo", {{"tipo", "menu"}, {"elementos", elementos}});
    // What remains after the image and one icon is charged to the menu and its 1000 items; staying
    // under 1001 menu costs shows the icon was charged once, not per item.
    const std::size_t menus = cargados() - kImagen - kIcono;
    EXPECT_LT(menus, 1001 * shell::kCosteMenu) << "one icon for all the items";
    const QIcon icono = nodo(menu)->elementos.front()->accion->icon();
    EXPECT_EQ(icono.availableSizes().front(), QSize(shell::kLadoIcono, shell::kLadoIcono / 2));

    // The image goes; the icon its items show stays, and stays counted.
    EXPECT_EQ(llamar(p, "recurso:cerrar", {{"id", imagen}}), bien(nullptr));
    EXPECT_EQ(cargados(), kIcono + menus);
    EXPECT_FALSE(nodo(menu)->elementos.back()->accion->icon().isNull());
    // Every item is a handle of its own: the page's next document starts with nothing held.
    p->triggerAction(QWebEnginePage::Reload);
    ASSERT_TRUE(esperar_carga(p));
    EXPECT_EQ(cargados(), 0u);
}

TEST_F(PaginaHostil, UnaPaginaTienePocosDialogosMenusEIconosDeBandejaALaVez) {
    QWebEnginePage* p = pagina();
    ASSERT_NE(p, nullptr);
    std::vector<std::string> preguntas;
    // kMaxEsperasPagina dialogs are sent without waiting for them, so all are open at once.
    for (std::size_t i = 0; i < shell::kMaxEsperasPagina; ++i) {
        preguntas.push_back(canal_->enviar("dialogo:mensaje", R"({"mensaje":"?","botones":"si_no"})"));
    }
    // Counts the visible message boxes among the top-level widgets.
    auto cajas = [] {
        std::vector<QMessageBox*> r;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* caja = qobject_cast<QMessageBox*>(w); caja && caja->isVisible()) r.push_back(caja);
        }
        return r;
    };
    ASSERT_TRUE(esperar([&] { return cajas().size() == shell::kMaxEsperasPagina; }));
    // Dialogs, the file dialog and context menus share one bound, reached here by message dialogs
    // alone.
    const json abiertos = mal("la pagina ya tiene 4 dialogos o menus abiertos: cierre alguno antes de abrir otro");
    const json menu = hacer(p, "menu:nuevo", {{"tipo", "menu"}, {"elementos", json::array({{{"tipo", "normal"}}})}});
    EXPECT_EQ(llamar(p, "dialogo:mensaje", {{"mensaje", "otro"}}), abiertos);
    EXPECT_EQ(llamar(p, "dialogo:abrir", json::object()), abiertos);
    EXPECT_EQ(llamar(p, "menu:mostrar_contextual", {{"menu", menu}}), abiertos);
    EXPECT_EQ(cajas().size(), shell::kMaxEsperasPagina);
    // One answered: room for another.
    cajas().front()->reject();
    std::string respondida;
    ASSERT_TRUE(esperar([&] {
        for (const auto& id : preguntas) {
            if (canal_->respondida(id)) respondida = id;
        }
        return !respondida.empty();
    }));
    EXPECT_EQ(canal_->respuesta(respondida), bien(false));
    canal_->enviar("dialogo:mensaje", R"({"mensaje":"?"})");
    EXPECT_TRUE(esperar([&] { return cajas().size() == shell::kMaxEsperasPagina; }));

    std::vector<json> bandejas;
    // Tray icons have their own bound. A slot frees up by removing the icon by its id (answer
    // true) or by closing its handle.
    for (std::size_t i = 0; i < shell::kMaxBandejasPagina; ++i) {
        bandejas.push_back(hacer(p, "bandeja:nueva", {{"id", "b" + std::to_string(i)}}));
    }
    const json llena = mal("la pagina ya tiene 4 iconos de bandeja: quite alguno antes de poner otro");
    EXPECT_EQ(llamar(p, "bandeja:nueva", json::object()), llena);
    EXPECT_EQ(llamar(p, "bandeja:quitar", {{"id", "b0"}}), bien(true));
    EXPECT_EQ(llamar(p, "bandeja:nueva", {{"id", "b0"}})["ok"], true);
    EXPECT_EQ(llamar(p, "recurso:cerrar", {{"id", bandejas[1]}}), bien(nullptr));
    EXPECT_EQ(llamar(p, "bandeja:nueva", {{"id", "b1"}})["ok"], true);
    EXPECT_EQ(llamar(p, "bandeja:nueva", json::object()), llena);
    // The remaining boxes are closed so none stays open after the test.
    for (QMessageBox* caja : cajas()) caja->reject();
}

TEST_F(PaginaHostil, NumerosQueNingunaConversionAdmite) {
    QWebEnginePage* p = pagina();
    ASSERT_NE(p, nullptr);
    struct Caso {
        std::string nombre;
        json argumentos;
        json esperado;
    };
    const json menu = hacer(p, "menu:nuevo", kMenu);
    // Coordinates must lie within ±1048576; 1e300 and -1e19 are refused. Image sizes must be whole
    // numbers in range. An insert or removal at 1e300 is taken as the end and succeeds even on an
    // empty menu, while a negative position is refused.
    const std::vector<Caso> casos = {
        {"ventana:monitor_en_punto", {{"x", 1e300}, {"y", 0}},
         mal("argumento x ausente o no valido: se espera un numero de -1048576 a 1048576")},
        {"ventana:monitor_en_punto", {{"x", 0}, {"y", -1e19}},
         mal("argumento y ausente o no valido: se espera un numero de -1048576 a 1048576")},
        {"imagen:nueva", {{"ancho", 1e300}, {"alto", 1}, {"rgba", json::array()}}, mal("tamano de imagen no valido")},
        {"imagen:nueva", {{"ancho", 2.5}, {"alto", 1}, {"rgba", json::array()}}, mal("tamano de imagen no valido")},
        {"menu:insertar", {{"menu", menu}, {"posicion", 1e300}, {"elementos", json::array()}}, bien(nullptr)},
        {"menu:quitar_en", {{"menu", menu}, {"posicion", 1e300}}, bien(nullptr)},
        {"menu:quitar_en", {{"menu", menu}, {"posicion", -1e300}}, mal("posicion no valida")},
        {"menu:mostrar_contextual", {{"menu", menu}, {"x", -1e300}, {"y", 0}},
         mal("argumento x ausente o no valido: se espera un numero de -1048576 a 1048576")},
    };
    for (const auto& c : casos) EXPECT_EQ(llamar(p, c.nombre, c.argumentos), c.esperado) << c.nombre << c.argumentos;
    sigue_viva(p);
}

TEST(ArgumentosDeOperaciones, SeAcotanAlLeerlos) {
    // An object holding niveles-1 nested arrays is niveles levels deep: 256 is read, 257 is
    // refused.
    const auto hondo = [](int niveles) {
        return "{\"a\":" + std::string(static_cast<std::size_t>(niveles - 1), '[') +
               std::string(static_cast<std::size_t>(niveles - 1), ']') + "}";
    };
    // largo is exactly kMaxTextoArgumento bytes. One more byte is refused, whether it is in a
    // value or in a key.
    const std::string largo(shell::kMaxTextoArgumento, 'x');
    // A million and one zeros make about 2,000,007 bytes, under the 2 MiB text bound, so it is the
    // estimate of memory once read that refuses them.
    std::string muchos = "{\"a\":[0";
    for (int i = 0; i < 1'000'000; ++i) muchos += ",0";
    muchos += "]}";
    struct Caso {
        std::string texto;
        std::expected<json, std::string> esperado;
    };
    // Empty text and null become an empty object, and a repeated key keeps its last value. An
    // array, truncated text and 1e400, which no double holds, all give "se espera un objeto".
    const std::vector<Caso> casos = {
        {"", json::object()},
        {"null", json::object()},
        {R"({"a":1,"a":2})", json{{"a", 2}}},
        {"[1]", std::unexpected("se espera un objeto")},
        {"{\"a\":", std::unexpected("se espera un objeto")},
        {R"({"a":1e400})", std::unexpected("se espera un objeto")},
        {hondo(256), json::parse(hondo(256))},
        {hondo(257), std::unexpected("anidados a mas de 256 niveles")},
        {"{\"a\":\"" + largo + "\"}", json{{"a", largo}}},
        {"{\"a\":\"" + largo + "x\"}", std::unexpected("un texto pasa de 65536 bytes")},
        {"{\"" + largo + "x\":1}", std::unexpected("un texto pasa de 65536 bytes")},
        {muchos, std::unexpected("ocuparian mas de 32 MiB al leerlos")},
        {std::string(shell::kMaxTextoArgumentos + 1, ' '), std::unexpected("pasan de 2 MiB")},
    };
    for (const auto& c : casos) EXPECT_EQ(shell::leer_argumentos(c.texto), c.esperado) << c.texto.substr(0, 60);
}

TEST_F(PaginaHostil, LosOyentesYLosEventosDeUnaPaginaEstanAcotados) {
    QWebEnginePage* p = abrir("main", "index.html");
    ASSERT_NE(p, nullptr);
    auto* puente = armazon().ventana("main")->puente();
    // This test calls the bridge directly with no CanalCrudo; the spy keeps every answer, and
    // takeLast pops the latest one, whose arguments 2 and 4 are ok and the value.
    QSignalSpy respuestas(puente, &shell::PuentePagina::respuesta);
    // The last answer: {ok, valor}.
    auto ultima = [&] {
        const auto r = respuestas.takeLast();
        return std::pair{r.at(2).toBool(), r.at(4).toString().toStdString()};
    };
    const QString doc = QStringLiteral("d");
    // Fills the page's listeners to the bound with distinct event names; each registration answers
    // null.
    for (std::size_t i = 0; i < shell::kMaxOyentesPagina; ++i) {
        puente->escuchar(doc, QStringLiteral("e"), QStringLiteral("evento-%1").arg(i), QStringLiteral("o"));
    }
    EXPECT_EQ(ultima(), std::pair(true, std::string("null")));
    puente->escuchar(doc, QStringLiteral("e"), QStringLiteral("otro"), QStringLiteral("o"));
    EXPECT_EQ(ultima(), std::pair(false, shell::texto_demasiados_oyentes()));
    // Removing one listener makes room for the one refused before.
    puente->dejar_de_escuchar(doc, QStringLiteral("e"), QStringLiteral("evento-0"), QStringLiteral("o"));
    puente->escuchar(doc, QStringLiteral("e"), QStringLiteral("otro"), QStringLiteral("o"));
    EXPECT_EQ(ultima(), std::pair(true, std::string("null")));

    puente->escuchar(doc, QStringLiteral("e"), QString(1025, QLatin1Char('x')), QStringLiteral("o"));
    EXPECT_EQ(ultima(), std::pair(false, std::string("nombre de evento u oyente demasiado largo")));
    // The quotes plus (16 << 20) - 1 characters make 16 MiB + 1, one more than the payload bound.
    puente->emitir(doc, QStringLiteral("e"), QStringLiteral("x"),
                   QLatin1Char('"') + QString((16 << 20) - 1, QLatin1Char('a')) + QLatin1Char('"'), QString());
    EXPECT_EQ(ultima(), std::pair(false, std::string("el evento es demasiado grande: como mucho 16 MiB de carga")));
    // 100000 nested arrays exceed the 256-level bound. "[1" is not JSON, while "[1]" is accepted
    // and answered with null.
    puente->emitir(doc, QStringLiteral("e"), QStringLiteral("x"),
                   QString(100000, QLatin1Char('[')) + QString(100000, QLatin1Char(']')), QString());
    EXPECT_EQ(ultima(), std::pair(false, std::string("la carga del evento x pasa de 256 niveles de anidamiento")));
    puente->emitir(doc, QStringLiteral("e"), QStringLiteral("x"), QStringLiteral("[1"), QString());
    EXPECT_EQ(ultima(), std::pair(false, std::string("la carga del evento x no es JSON")));
    puente->emitir(doc, QStringLiteral("e"), QStringLiteral("x"), QStringLiteral("[1]"), QString());
    EXPECT_EQ(ultima(), std::pair(true, std::string("null")));
}

}  // namespace
}  // namespace quendra::pruebas::hostiles
