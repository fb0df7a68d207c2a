// Closing the real program from its tray, as a user does, while other questions are still open. The
// test plays the desktop's tray host on the program's private session bus: it owns the
// StatusNotifierWatcher, so the program's tray icon registers with it, and the test reads the icon
// and drives the icon's menu over D-Bus as a panel would. Windows are seen and keys are typed on the
// private display with xdotool.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QThread>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "plataforma/procesos.h"
#include "plataforma/rutas.h"
#include "soporte/entorno.h"
#include "soporte/pantalla.h"
#include "soporte/programa.h"
#include "servidor/servidor_prueba.h"

namespace quendra {
namespace {

// The title of a question's window (the main and notice windows bear it too; only questions take
// the focus when they appear).
constexpr const char* kTituloPregunta = "Quendra Dazo";
constexpr const char* kCerrar = "Cerrar Quendra Dazo";

QCoreApplication& aplicacion_qt() {
    static int argc = 1;
    static char nombre[] = "pruebas_cierre_proceso";
    static char* argv[] = {nombre, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// ---- the tray host ----------------------------------------------------------------------------

struct ItemBandeja {
    QString servicio;
    QString ruta;
};

const QString kInterfazVigilante = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kRutaVigilante = QStringLiteral("/StatusNotifierWatcher");
const QString kInterfazPropiedades = QStringLiteral("org.freedesktop.DBus.Properties");

// The watcher object: items register with it; it says a host is there, so that items use it.
class Vigilante final : public QDBusVirtualObject {
public:
    bool handleMessage(const QDBusMessage& m, const QDBusConnection& conexion) override {
        if (m.interface() == kInterfazVigilante && m.member() == QStringLiteral("RegisterStatusNotifierItem") &&
            m.arguments().size() == 1) {
            // An item gives either its bus name (its object at the usual path) or an object path
            // on the caller's connection.
            const QString dato = m.arguments().at(0).toString();
            ItemBandeja item = dato.startsWith(u'/') ? ItemBandeja{m.service(), dato}
                                                     : ItemBandeja{dato, QStringLiteral("/StatusNotifierItem")};
            QString nombre;
            {
                std::lock_guard l(mutex_);
                items_.push_back(item);
                nombre = item.servicio + item.ruta;
            }
            conexion.send(m.createReply());
            QDBusMessage senal = QDBusMessage::createSignal(kRutaVigilante, kInterfazVigilante,
                                                            QStringLiteral("StatusNotifierItemRegistered"));
            senal << nombre;
            conexion.send(senal);
            return true;
        }
        if (m.interface() == kInterfazVigilante && m.member() == QStringLiteral("RegisterStatusNotifierHost")) {
            conexion.send(m.createReply());
            return true;
        }
        if (m.interface() == kInterfazPropiedades && m.member() == QStringLiteral("Get") && m.arguments().size() == 2) {
            const auto todas = propiedades();
            const auto it = todas.find(m.arguments().at(1).toString());
            if (m.arguments().at(0).toString() != kInterfazVigilante || it == todas.end()) return false;
            conexion.send(m.createReply(QVariant::fromValue(QDBusVariant(*it))));
            return true;
        }
        if (m.interface() == kInterfazPropiedades && m.member() == QStringLiteral("GetAll")) {
            conexion.send(m.createReply(QVariant(propiedades())));
            return true;
        }
        return false;
    }

    QString introspect(const QString&) const override {
        return QStringLiteral(
            "<interface name=\"org.kde.StatusNotifierWatcher\">"
            "<method name=\"RegisterStatusNotifierItem\"><arg name=\"service\" type=\"s\" direction=\"in\"/></method>"
            "<method name=\"RegisterStatusNotifierHost\"><arg name=\"service\" type=\"s\" direction=\"in\"/></method>"
            "<property name=\"RegisteredStatusNotifierItems\" type=\"as\" access=\"read\"/>"
            "<property name=\"IsStatusNotifierHostRegistered\" type=\"b\" access=\"read\"/>"
            "<property name=\"ProtocolVersion\" type=\"i\" access=\"read\"/>"
            "<signal name=\"StatusNotifierItemRegistered\"><arg type=\"s\"/></signal>"
            "</interface>");
    }

    std::vector<ItemBandeja> items() const {
        std::lock_guard l(mutex_);
        return items_;
    }

private:
    QVariantMap propiedades() const {
        QStringList registrados;
        for (const auto& i : items()) registrados << i.servicio + i.ruta;
        return {{QStringLiteral("RegisteredStatusNotifierItems"), registrados},
                {QStringLiteral("IsStatusNotifierHostRegistered"), true},
                {QStringLiteral("ProtocolVersion"), 0}};
    }

    mutable std::mutex mutex_;
    std::vector<ItemBandeja> items_;
};

// The desktop's tray host on the private session bus, for as long as it lives. Its watcher answers
// from a thread of its own, so the test may block on a call to the program meanwhile.
class AnfitrionBandeja {
public:
    explicit AnfitrionBandeja(const std::string& bus) : conexion_(conectar(bus)) {
        // The watcher belongs to the thread and goes with it.
        vigilante_->moveToThread(&hilo_);
        QObject::connect(&hilo_, &QThread::finished, vigilante_, &QObject::deleteLater);
        hilo_.start();
        if (!conexion_.isConnected()) {
            error_ = "sin bus de sesion: " + conexion_.lastError().message().toStdString();
        } else if (!conexion_.registerVirtualObject(kRutaVigilante, vigilante_)) {
            error_ = "no se pudo registrar el vigilante";
        } else if (!conexion_.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"))) {
            error_ = "no se pudo tomar org.kde.StatusNotifierWatcher";
        }
    }
    ~AnfitrionBandeja() {
        conexion_.unregisterObject(kRutaVigilante);
        hilo_.quit();
        hilo_.wait();
        QDBusConnection::disconnectFromBus(QStringLiteral("anfitrion-bandeja"));
    }

    const std::string& error() const { return error_; }
    std::optional<ItemBandeja> item() const {
        const auto items = vigilante_->items();
        if (items.empty()) return std::nullopt;
        return items.back();
    }

    // A method call to the item's program; an error reply comes back as it is.
    QDBusMessage llamar(const QString& servicio, const QString& ruta, const QString& interfaz, const QString& metodo,
                        const QVariantList& argumentos) {
        QDBusMessage m = QDBusMessage::createMethodCall(servicio, ruta, interfaz, metodo);
        m.setArguments(argumentos);
        return conexion_.call(m);
    }

    QVariant propiedad(const ItemBandeja& item, const QString& nombre) {
        const QDBusMessage r = llamar(item.servicio, item.ruta, kInterfazPropiedades, QStringLiteral("Get"),
                                      {QStringLiteral("org.kde.StatusNotifierItem"), nombre});
        if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty()) return {};
        return qvariant_cast<QDBusVariant>(r.arguments().at(0)).variant();
    }

private:
    static QDBusConnection conectar(const std::string& bus) {
        aplicacion_qt();
        return QDBusConnection::connectToBus(QString::fromStdString(bus), QStringLiteral("anfitrion-bandeja"));
    }

    QDBusConnection conexion_;
    QThread hilo_;
    Vigilante* vigilante_ = new Vigilante;
    std::string error_;
};

struct Imagen {
    int ancho = 0;
    int alto = 0;
    QByteArray argb;  // ARGB32, network byte order
};

// The icon as the item hands it to hosts (a(iiay)).
std::vector<Imagen> leer_imagenes(const QVariant& valor) {
    std::vector<Imagen> imagenes;
    const QDBusArgument arg = qvariant_cast<QDBusArgument>(valor);
    arg.beginArray();
    while (!arg.atEnd()) {
        Imagen i;
        arg.beginStructure();
        arg >> i.ancho >> i.alto >> i.argb;
        arg.endStructure();
        imagenes.push_back(std::move(i));
    }
    arg.endArray();
    return imagenes;
}

// A picture one can see: whole, with some pixel not transparent and not every pixel alike.
bool se_ve(const Imagen& i) {
    if (i.ancho <= 0 || i.alto <= 0 || i.argb.size() != qsizetype(i.ancho) * i.alto * 4) return false;
    bool opaco = false;
    bool distintos = false;
    for (qsizetype p = 0; p < i.argb.size(); p += 4) {
        opaco = opaco || i.argb[p] != 0;
        distintos = distintos || i.argb.mid(p, 4) != i.argb.left(4);
    }
    return opaco && distintos;
}

// The menu's entries as (id, label), depth first, from a GetLayout node (ia{sv}av).
void leer_nodo(const QDBusArgument& arg, std::vector<std::pair<int, QString>>& entradas) {
    int id = 0;
    QVariantMap propiedades;
    arg.beginStructure();
    arg >> id >> propiedades;
    entradas.emplace_back(id, propiedades.value(QStringLiteral("label")).toString());
    arg.beginArray();
    while (!arg.atEnd()) {
        QDBusVariant hijo;
        arg >> hijo;
        leer_nodo(qvariant_cast<QDBusArgument>(hijo.variant()), entradas);
    }
    arg.endArray();
    arg.endStructure();
}

const QString kInterfazMenu = QStringLiteral("com.canonical.dbusmenu");

// The id of the menu entry with that label, as a panel finds it when it opens the menu.
std::optional<int> entrada_menu(AnfitrionBandeja& host, const ItemBandeja& item, const QString& menu,
                                const QString& etiqueta) {
    host.llamar(item.servicio, menu, kInterfazMenu, QStringLiteral("AboutToShow"), {0});
    const QDBusMessage r = host.llamar(item.servicio, menu, kInterfazMenu, QStringLiteral("GetLayout"),
                                       {0, -1, QStringList{}});
    if (r.type() != QDBusMessage::ReplyMessage || r.arguments().size() != 2) return std::nullopt;
    std::vector<std::pair<int, QString>> entradas;
    leer_nodo(qvariant_cast<QDBusArgument>(r.arguments().at(1)), entradas);
    for (const auto& [id, texto] : entradas) {
        if (texto == etiqueta) return id;
    }
    return std::nullopt;
}

bool pulsar_entrada(AnfitrionBandeja& host, const ItemBandeja& item, const QString& menu, int id) {
    const QDBusMessage r = host.llamar(item.servicio, menu, kInterfazMenu, QStringLiteral("Event"),
                                       {id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
    return r.type() == QDBusMessage::ReplyMessage;
}

// ---- the display ------------------------------------------------------------------------------

std::string correr(std::vector<std::string> args) {
    OrdenPrograma o;
    o.programa = args.front();
    o.argumentos.assign(args.begin() + 1, args.end());
    o.limite = std::chrono::seconds(30);
    const auto r = ejecutar_programa(o);
    return r ? r->salida : std::string();
}

std::set<std::string> lineas(const std::string& texto) {
    std::set<std::string> r;
    std::istringstream in(texto);
    for (std::string l; std::getline(in, l);) {
        if (!l.empty()) r.insert(l);
    }
    return r;
}

// The shown windows titled exactly `titulo`, by X id; a list read while windows came and went is
// read again, so a window missing from it is gone.
std::set<std::string> ventanas(const std::string& titulo) { return pruebas::ventanas_visibles(titulo); }

std::string ventana_activa() {
    const auto r = lineas(correr({"xdotool", "getactivewindow"}));
    return r.empty() ? std::string() : *r.begin();
}

// Notices are tool windows with the questions' title; they hide by themselves, so they are no question.
bool es_aviso(const std::string& ventana) {
    return correr({"xprop", "-id", ventana, "_NET_WM_WINDOW_TYPE"}).find("_NET_WM_WINDOW_TYPE_UTILITY") !=
           std::string::npos;
}

bool tiene_icono(const std::string& ventana) {
    return correr({"xprop", "-id", ventana, "_NET_WM_ICON"}).starts_with("_NET_WM_ICON(CARDINAL) = ");
}

// Whether the folder holds a listening socket.
bool hay_socket(const std::filesystem::path& carpeta) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(carpeta, ec)) {
        if (e.is_socket()) return true;
    }
    return false;
}

// The copy of the document a link opened (its name begins with `nombre`), once it is placed.
std::optional<std::filesystem::path> buscar_copia(const std::filesystem::path& raiz, const std::string& nombre) {
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(raiz, ec), fin; !ec && it != fin; it.increment(ec)) {
        const auto n = it->path().filename().string();
        if (it->is_regular_file(ec) && n.starts_with(nombre) && !n.ends_with(".sync") && !n.ends_with(".parcial")) {
            return it->path();
        }
    }
    return std::nullopt;
}

// An editor's save over its file in place: truncated, then written in pieces of 64 KiB 15 ms apart.
void guardar_en_el_sitio(const std::filesystem::path& ruta, std::size_t tamano) {
    std::FILE* f = std::fopen(ruta.c_str(), "r+");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(::ftruncate(::fileno(f), 0), 0);
    const std::string pieza(64u << 10, 'z');
    for (std::size_t hecho = 0; hecho < tamano; hecho += pieza.size()) {
        std::fwrite(pieza.data(), 1, pieza.size(), f);
        std::fflush(f);
        ::usleep(15 * 1000);
    }
    std::fclose(f);
}

// The program running on a private display, with the test as its desktop's tray host.
class CierreProceso : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pantalla.lista()) << pantalla.error();
        ASSERT_TRUE(host.error().empty()) << host.error();
        const auto carpeta = carpeta_instancia();
        ASSERT_TRUE(carpeta) << carpeta.error();
        carpeta_instancia_ = *carpeta;
    }

    // Starts the program and waits for its tray icon to register and for its socket to listen.
    // An earlier run's icon may still be listed: only this program's counts.
    void arrancar() {
        const auto anterior = host.item();
        programa.emplace(entorno, QUENDRA_EJECUTABLE);
        ASSERT_TRUE(programa->esperar([&] {
            const auto nuevo = host.item();
            return nuevo && (!anterior || nuevo->servicio != anterior->servicio) && hay_socket(carpeta_instancia_);
        })) << "the tray icon never registered with the host";
        item = *host.item();
        menu = qvariant_cast<QDBusObjectPath>(host.propiedad(item, QStringLiteral("Menu"))).path();
        ASSERT_FALSE(menu.isEmpty());
    }

    // Chooses "Cerrar Quendra Dazo" in the tray menu and waits for its question: the new window,
    // which takes the focus.
    std::string pedir_cierre(std::set<std::string>& conocidas) {
        const auto id = entrada_menu(host, item, menu, QString::fromUtf8(kCerrar));
        EXPECT_TRUE(id) << "no menu entry " << kCerrar;
        if (!id) return {};
        EXPECT_TRUE(pulsar_entrada(host, item, menu, *id));
        return esperar_pregunta(conocidas);
    }

    // The next new question window once it has the focus; it is added to `conocidas`.
    std::string esperar_pregunta(std::set<std::string>& conocidas) {
        std::string nueva;
        const bool vista = programa->esperar([&] {
            const auto activa = ventana_activa();
            if (conocidas.contains(activa) || !ventanas(kTituloPregunta).contains(activa) || es_aviso(activa)) {
                return false;
            }
            nueva = activa;
            return true;
        });
        EXPECT_TRUE(vista) << "no new question window took the focus";
        if (vista) conocidas.insert(nueva);
        return nueva;
    }

    // Answers the question in `ventana` with Enter, as its user would: its page focuses its accept
    // button once it has loaded. A key that comes before that is lost, so it is typed again while
    // that window is still there, and only while it has the focus, so that no other question ever
    // gets it. Between keys, the window going or the program ending is what is waited for.
    void aceptar(const std::string& ventana) {
        const auto sigue = [&] { return programa->vivo() && ventanas(kTituloPregunta).contains(ventana); };
        for (int intento = 0; intento < 20 && sigue(); ++intento) {
            if (ventana_activa() != ventana) correr({"xdotool", "windowactivate", "--sync", ventana});
            if (ventana_activa() == ventana) correr({"xdotool", "key", "Return"});
            for (int i = 0; i < 30 && sigue(); ++i) ::usleep(100 * 1000);
        }
    }

    // The configured server, and a second launch that hands the program a link opening `clave` there.
    void configurar(const pruebas::ServidorPrueba& servidor) {
        pruebas::escribir_fichero(entorno.config() / kIdentificadorAplicacion / "config.json",
                                  "{\"servidor\":\"" + servidor.base() + "/\"}");
    }
    void abrir_por_enlace(const pruebas::ServidorPrueba& servidor, const std::string& clave,
                          const std::string& extension = ".txt") {
        const std::string enlace = "quendra://abrir?clave=" + clave + "&token=token-yo&nombre=" + clave + extension +
                                   "&servidor=" +
                                   QUrl::toPercentEncoding(QString::fromStdString(servidor.base() + "/")).toStdString();
        OrdenPrograma segunda;
        segunda.programa = QUENDRA_EJECUTABLE;
        segunda.argumentos = {enlace};
        segunda.limite = std::chrono::seconds(60);
        const auto entregado = ejecutar_programa(segunda);
        ASSERT_TRUE(entregado);
        EXPECT_EQ(entregado->codigo, 0) << entregado->errores;
    }

    // The copy of `clave` once it is opened whole: placed, its lock held, "abierto" told, and the
    // open's notice gone (it is no question, but would stand beside one).
    std::optional<std::filesystem::path> esperar_abierto(pruebas::ServidorPrueba& servidor, const std::string& clave) {
        std::optional<std::filesystem::path> copia;
        const bool abierto = programa->esperar([&] {
            copia = buscar_copia(entorno.temporal(), clave);
            bool avisado = false;
            servidor.con_estado([&](pruebas::EstadoServidor& e) {
                avisado = std::find(e.acciones_atendidas.begin(), e.acciones_atendidas.end(), "abierto") !=
                          e.acciones_atendidas.end();
            });
            const auto visibles = ventanas(kTituloPregunta);
            return copia && avisado && servidor.documento(clave)->bloqueado_por == "yo" &&
                   std::none_of(visibles.begin(), visibles.end(), es_aviso);
        });
        return abierto ? copia : std::nullopt;
    }

    // The program started on `servidor` with "informe" opened to edit through a link, and the close
    // question shown: the copy and the question's window; none, with the failure reported, when a
    // step failed.
    struct CopiaYCierre {
        std::filesystem::path copia;
        std::string cierre;
    };
    std::optional<CopiaYCierre> editar_informe_y_pedir_cierre(pruebas::ServidorPrueba& servidor) {
        servidor.anadir_usuario("yo", "token-yo");
        servidor.anadir_documento("informe", "texto");
        configurar(servidor);
        arrancar();
        if (HasFatalFailure()) return std::nullopt;
        abrir_por_enlace(servidor, "informe");
        if (HasFatalFailure()) return std::nullopt;
        const auto copia = esperar_abierto(servidor, "informe");
        if (!copia) {
            ADD_FAILURE() << "the document was never opened";
            return std::nullopt;
        }
        std::set<std::string> conocidas = ventanas(kTituloPregunta);
        std::string cierre = pedir_cierre(conocidas);
        if (cierre.empty()) {
            ADD_FAILURE() << "the close question never showed";
            return std::nullopt;
        }
        return CopiaYCierre{*copia, std::move(cierre)};
    }

    // The program ends by itself, with code 0, and leaves no socket behind.
    void esperar_salida_limpia() {
        ASSERT_TRUE(programa->esperar([&] { return !programa->vivo(); }, false)) << "the program did not exit";
        const int estado = *programa->estado();
        EXPECT_TRUE(WIFEXITED(estado)) << "ended by signal " << (WIFSIGNALED(estado) ? WTERMSIG(estado) : 0);
        if (WIFEXITED(estado)) {
            EXPECT_EQ(WEXITSTATUS(estado), 0);
        }
        EXPECT_FALSE(hay_socket(carpeta_instancia_)) << "the single-instance socket outlived the program";
    }

    pruebas::EntornoAislado entorno;
    pruebas::PantallaPrivada pantalla;
    AnfitrionBandeja host{pantalla.bus()};
    std::optional<pruebas::Programa> programa;
    std::filesystem::path carpeta_instancia_;
    ItemBandeja item;
    QString menu;
};

// Two close questions open; accepting one ends the program although the other is never answered.
// The tray shows the build's icon, and the questions carry it as their window icon.
TEST_F(CierreProceso, AceptarUnaDeDosPreguntasDeCierreSaleConCeroYSueltaElSocket) {
    arrancar();
    if (HasFatalFailure()) return;

    const auto imagenes = leer_imagenes(host.propiedad(item, QStringLiteral("IconPixmap")));
    EXPECT_FALSE(imagenes.empty()) << "the tray icon hands no picture to the host";
    EXPECT_TRUE(std::any_of(imagenes.begin(), imagenes.end(), se_ve)) << "the tray icon's picture is blank";

    std::set<std::string> conocidas = ventanas(kTituloPregunta);
    const std::string primera = pedir_cierre(conocidas);
    const std::string segunda = pedir_cierre(conocidas);
    ASSERT_FALSE(primera.empty());
    ASSERT_FALSE(segunda.empty());
    EXPECT_TRUE(ventanas(kTituloPregunta).contains(primera)) << "the first question closed when the second opened";
    EXPECT_TRUE(tiene_icono(segunda)) << "the question window has no icon";

    aceptar(segunda);
    esperar_salida_limpia();
}

// The same with a one-button warning open: a link opens a document that someone else is editing,
// and its "Documento en edición" warning is still unanswered when the close question is accepted.
TEST_F(CierreProceso, AceptarElCierreConUnAvisoDeDocumentoEnEdicionAbiertoSaleConCero) {
    // Not 127.0.0.1: that is no server one may configure.
    pruebas::ServidorPrueba servidor(pruebas::OpcionesServidor{.direccion = "127.0.0.2"});
    servidor.anadir_usuario("yo", "token-yo");
    servidor.anadir_documento("informe", "texto");
    // Held by Ana, and only hers to read: the read-only copy fails and opens no program.
    servidor.con_estado([](pruebas::EstadoServidor& e) {
        e.documentos["informe"].bloqueado_por = "Ana";
        e.documentos["informe"].lectores = {"Ana"};
    });
    configurar(servidor);
    arrancar();
    if (HasFatalFailure()) return;

    std::set<std::string> conocidas = ventanas(kTituloPregunta);
    // A second launch with the link hands it to the running program and ends.
    abrir_por_enlace(servidor, "informe");
    if (HasFatalFailure()) return;

    const std::string aviso = esperar_pregunta(conocidas);
    ASSERT_FALSE(aviso.empty()) << "the warning never showed";
    EXPECT_FALSE(servidor.peticiones("POST", "/api/documentos/informe").empty());
    const std::string cierre = pedir_cierre(conocidas);
    ASSERT_FALSE(cierre.empty());
    EXPECT_TRUE(ventanas(kTituloPregunta).contains(aviso)) << "the warning closed when the close question opened";

    aceptar(cierre);
    esperar_salida_limpia();
}

// A link opens a document to edit; its editor saves it in place, in pieces, just as the person
// accepts closing. The program ends with code 0 once the whole save is on the server and the lock
// is given back; no part of the save was taken for the last version.
TEST_F(CierreProceso, CerrarMientrasSeGuardaEnElSitioSubeElGuardadoEntero) {
    pruebas::ServidorPrueba servidor(pruebas::OpcionesServidor{.direccion = "127.0.0.2"});
    const auto abierta = editar_informe_y_pedir_cierre(servidor);
    ASSERT_TRUE(abierta);
    const std::filesystem::path copia = abierta->copia;
    const std::string cierre = abierta->cierre;
    const std::size_t tamano = 2u << 20;
    std::jthread editor([&] { guardar_en_el_sitio(copia, tamano); });
    ::usleep(50 * 1000);
    aceptar(cierre);
    editor.join();
    esperar_salida_limpia();
    EXPECT_EQ(servidor.documento("informe")->contenido, std::string(tamano, 'z'));
    EXPECT_EQ(servidor.documento("informe")->bloqueado_por, "");
    EXPECT_FALSE(std::filesystem::exists(entorno.config() / kIdentificadorAplicacion / "sin-subir-al-cerrar.json"));
}

// The editor saves again and again while the person closes, past closing's time for uploads: the
// program still ends with code 0 and gives the lock back; it names the copy in its log and its list,
// and the next start shows a question naming it; once it is read, the list is gone.
TEST_F(CierreProceso, LoQueNoSubioAlCerrarSeDiceAlArrancarDeNuevo) {
    pruebas::ServidorPrueba servidor(pruebas::OpcionesServidor{.direccion = "127.0.0.2"});
    const auto abierta = editar_informe_y_pedir_cierre(servidor);
    ASSERT_TRUE(abierta);
    const std::filesystem::path copia = abierta->copia;
    const std::string cierre = abierta->cierre;
    std::atomic<bool> seguir{true};
    std::jthread editor([&] {
        while (seguir) guardar_en_el_sitio(copia, 1u << 20);
    });
    aceptar(cierre);
    esperar_salida_limpia();
    seguir = false;
    editor.join();
    const auto carpeta = entorno.config() / kIdentificadorAplicacion;
    EXPECT_EQ(servidor.documento("informe")->bloqueado_por, "");
    EXPECT_NE(pruebas::leer_fichero(carpeta / "sin-subir-al-cerrar.json").find(copia.filename().string()),
              std::string::npos);
    EXPECT_NE(pruebas::leer_fichero(carpeta / "arranque.log").find("cierre: cambios sin subir"), std::string::npos);

    std::set<std::string> conocidas = ventanas(kTituloPregunta);
    arrancar();
    if (HasFatalFailure()) return;
    const std::string pregunta = esperar_pregunta(conocidas);
    ASSERT_FALSE(pregunta.empty()) << "the next start did not name the copy";
    EXPECT_TRUE(std::filesystem::exists(carpeta / "sin-subir-al-cerrar.json")) << "the list went before it was read";
    aceptar(pregunta);
    EXPECT_TRUE(programa->esperar([&] { return !std::filesystem::exists(carpeta / "sin-subir-al-cerrar.json"); }));
}

// The server's page, which sets a cookie meant to last (a login's, say).
constexpr const char* kPaginaConCookie = "<!doctype html><title>Quendra</title><p>servidor</p>";
constexpr const char* kCookieDuradera = "sesion=viva-7; Max-Age=86400; Path=/";

// Whether the program's start-up log says it ended without its orderly exit (the exit's bound ran
// out, or a job was left running).
bool salida_forzada(const std::filesystem::path& log) {
    return pruebas::leer_fichero(log).find("salida: ") != std::string::npos;
}

// Two closes chosen in the tray and both accepted while a document's release is held at the server:
// the second joins the first, and the program ends through its orderly exit (its log says nothing of
// a forced end), leaves no socket behind and keeps the lasting cookie the server's page set, which
// the next start sends again.
TEST_F(CierreProceso, DosCierresAceptadosSonUnCierreQueSaleEnOrdenYGuardaLasCookies) {
    pruebas::ServidorPrueba servidor(pruebas::OpcionesServidor{.direccion = "127.0.0.2"});
    servidor.anadir_usuario("yo", "token-yo");
    servidor.anadir_documento("informe", "texto");
    servidor.ajustar("GET", "/", pruebas::Ajuste{.estado = 200, .cuerpo = kPaginaConCookie, .tipo = "text/html",
                                                 .cabeceras = {{"Set-Cookie", kCookieDuradera}}});
    configurar(servidor);
    arrancar();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(programa->esperar([&] { return !servidor.peticiones("GET", "/").empty(); }))
        << "the main window never asked for the server's page";
    // An extension no program opens: the copy stays listed with its lock held.
    abrir_por_enlace(servidor, "informe", ".qzx");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(programa->esperar([&] { return servidor.documento("informe")->bloqueado_por == "yo"; }))
        << "the document was never locked";
    // From now on its release takes a while at the server, and with it the closing.
    servidor.ajustar("POST", "/api/documentos/informe", pruebas::Ajuste{.retraso = std::chrono::milliseconds(2500)});

    std::set<std::string> conocidas = ventanas(kTituloPregunta);
    const std::string primera = pedir_cierre(conocidas);
    const std::string segunda = pedir_cierre(conocidas);
    ASSERT_FALSE(primera.empty());
    ASSERT_FALSE(segunda.empty());
    aceptar(primera);
    aceptar(segunda);
    esperar_salida_limpia();
    const auto log = entorno.config() / kIdentificadorAplicacion / "arranque.log";
    EXPECT_FALSE(salida_forzada(log)) << pruebas::leer_fichero(log);
    EXPECT_EQ(servidor.documento("informe")->bloqueado_por, "");

    servidor.olvidar_peticiones();
    programa.emplace(entorno, QUENDRA_EJECUTABLE);
    std::optional<std::string> cookie;
    ASSERT_TRUE(programa->esperar([&] {
        const auto pedidas = servidor.peticiones("GET", "/");
        if (pedidas.empty()) return false;
        cookie = pedidas.front().cabecera("Cookie");
        return true;
    })) << "the next start never asked for the server's page";
    EXPECT_NE(cookie.value_or("").find("sesion=viva-7"), std::string::npos) << "the lasting cookie was lost";
}

// The list of copies a closing could not upload stays until the person has read its window: a kill
// while the window is up, or the application's own closing taking it, leaves the list for the next
// start; the person's "Entendido" ends it.
TEST_F(CierreProceso, LaListaDeLoNoSubidoQuedaHastaQueSeLee) {
    const auto carpeta = entorno.config() / kIdentificadorAplicacion;
    const auto lista = carpeta / "sin-subir-al-cerrar.json";
    const auto copia = entorno.temporal() / "informe-copia.txt";
    pruebas::escribir_fichero(copia, "cambios");
    pruebas::escribir_fichero(lista, nlohmann::json::array({{{"clave", "7"}, {"nombre", "informe.txt"},
                                                               {"ruta", copia.string()}}}).dump());
    const auto mostrar_lista = [&] {
        std::set<std::string> conocidas = ventanas(kTituloPregunta);
        arrancar();
        if (HasFatalFailure()) return std::string();
        return esperar_pregunta(conocidas);
    };

    // Killed with the window up.
    std::string ventana = mostrar_lista();
    ASSERT_FALSE(ventana.empty());
    ::kill(programa->pid(), SIGKILL);
    ASSERT_TRUE(programa->esperar([&] { return !programa->vivo(); }, false));
    EXPECT_TRUE(std::filesystem::exists(lista)) << "a kill lost the list";

    // Closed from the tray with the window up.
    ventana = mostrar_lista();
    ASSERT_FALSE(ventana.empty());
    std::set<std::string> conocidas = ventanas(kTituloPregunta);
    aceptar(pedir_cierre(conocidas));
    esperar_salida_limpia();
    EXPECT_TRUE(std::filesystem::exists(lista)) << "the application's own closing took the list";

    // Read.
    ventana = mostrar_lista();
    ASSERT_FALSE(ventana.empty());
    aceptar(ventana);
    EXPECT_TRUE(programa->esperar([&] { return !std::filesystem::exists(lista); })) << "the list outlived its reading";
}

// Whether the process holds a whole-file lock: a later launch holds the single instance's turn while
// it asks the instance.
bool tiene_cerrojo(pid_t pid) {
    std::istringstream tabla(pruebas::leer_fichero("/proc/locks"));
    for (std::string linea; std::getline(tabla, linea);) {
        std::istringstream campos(linea);
        std::string num, clase, modo, acceso, dueno;
        campos >> num >> clase >> modo >> acceso >> dueno;
        if (clase == "FLOCK" && dueno == std::to_string(pid)) return true;
    }
    return false;
}

// How many runs the program's start-up log says began.
std::size_t arranques(const std::filesystem::path& log) {
    const std::string texto = pruebas::leer_fichero(log);
    std::size_t n = 0;
    for (auto p = texto.find("---- nuevo arranque"); p != std::string::npos; p = texto.find("---- nuevo arranque", p + 1)) ++n;
    return n;
}

// A launch just after the first start's configuration window was closed (which ends the program)
// is not handed to the ending program, which would say it took it and then show nothing: it waits
// for that program to end and starts as the instance, with its configuration window. The launch
// comes 50 or 200 ms after the close, or while the ending program is held still (as on a busy
// machine) so that it surely meets the program's end.
TEST_F(CierreProceso, UnArranqueTrasCerrarLaVentanaDePrimerArranqueQuedaComoInstancia) {
    const auto log = entorno.config() / kIdentificadorAplicacion / "arranque.log";
    const std::string titulo = "Quendra Dazo - Configuración";
    for (const int pausa_ms : {50, 200, -1}) {
        SCOPED_TRACE(pausa_ms);
        pruebas::Programa primera(entorno, QUENDRA_EJECUTABLE);
        std::string ventana;
        ASSERT_TRUE(primera.esperar([&] {
            const auto v = ventanas(titulo);
            if (v.empty() || pruebas::leer_fichero(log).find("setup: bandeja creada") == std::string::npos) return false;
            ventana = *v.begin();
            return true;
        })) << pruebas::leer_fichero(log);
        const std::size_t antes = arranques(log);
        // Closed as its user closes it: the window manager's close key.
        correr({"xdotool", "windowactivate", "--sync", ventana});
        correr({"xdotool", "key", "alt+F4"});
        if (pausa_ms >= 0) {
            ::usleep(pausa_ms * 1000);
        } else {
            ASSERT_TRUE(primera.esperar([&] { return ventanas(titulo).empty(); }));
            ::kill(primera.pid(), SIGSTOP);
        }
        pruebas::Programa segunda(entorno, QUENDRA_EJECUTABLE);
        if (pausa_ms < 0) {
            // Until the later launch is asking (it holds the turn), and a little more for its
            // request to be at the socket.
            segunda.esperar([&] { return tiene_cerrojo(segunda.pid()); });
            ::usleep(300 * 1000);
            ::kill(primera.pid(), SIGCONT);
        }
        ASSERT_TRUE(primera.esperar([&] { return !primera.vivo(); }, false)) << "the first program did not end";
        EXPECT_TRUE(WIFEXITED(*primera.estado()) && WEXITSTATUS(*primera.estado()) == 0);
        ASSERT_TRUE(segunda.esperar([&] { return !ventanas(titulo).empty() && arranques(log) > antes; }))
            << (segunda.vivo() ? "" : "the later launch ended without starting\n") << pruebas::leer_fichero(log);
        EXPECT_TRUE(segunda.vivo());
    }
}

// A link opened while the tray's close is under way (a document's release keeps it going) is not
// handed to the closing program, which would drop it: the launch waits for that program to end,
// starts as the instance and opens the document.
TEST_F(CierreProceso, UnEnlaceDuranteElCierreDesdeLaBandejaSeAbreEnLaSiguiente) {
    pruebas::ServidorPrueba servidor(pruebas::OpcionesServidor{.direccion = "127.0.0.2"});
    servidor.anadir_usuario("yo", "token-yo");
    servidor.anadir_documento("informe", "texto");
    servidor.anadir_documento("otro", "mas texto");
    pruebas::escribir_fichero(entorno.config() / kIdentificadorAplicacion / "config.json",
                              "{\"servidor\":\"" + servidor.base() + "/\"}");
    const auto enlace = [&](const std::string& clave) {
        // An extension no program opens: the copy stays listed with its lock held.
        return "quendra://abrir?clave=" + clave + "&token=token-yo&nombre=" + clave + ".qzx&servidor=" +
               QUrl::toPercentEncoding(QString::fromStdString(servidor.base() + "/")).toStdString();
    };
    arrancar();
    if (HasFatalFailure()) return;

    OrdenPrograma abrir;
    abrir.programa = QUENDRA_EJECUTABLE;
    abrir.argumentos = {enlace("informe")};
    abrir.limite = std::chrono::seconds(60);
    const auto abierto = ejecutar_programa(abrir);
    ASSERT_TRUE(abierto);
    EXPECT_EQ(abierto->codigo, 0) << abierto->errores;
    ASSERT_TRUE(programa->esperar([&] { return !servidor.peticiones("GET", "/api/documentos/informe").empty(); }))
        << "the document was never fetched";
    // From now on the document's release waits at the server, and with it the closing.
    servidor.ajustar("POST", "/api/documentos/informe", pruebas::Ajuste{.puerta = true});

    std::set<std::string> conocidas = ventanas(kTituloPregunta);
    const std::string cierre = pedir_cierre(conocidas);
    ASSERT_FALSE(cierre.empty());
    aceptar(cierre);
    ASSERT_TRUE(servidor.esperar_retenidas(1, std::chrono::seconds(60))) << "the closing sent no release";

    const auto log = entorno.config() / kIdentificadorAplicacion / "arranque.log";
    const std::size_t antes = arranques(log);
    pruebas::Programa segunda(entorno, QUENDRA_EJECUTABLE, {enlace("otro")});
    // Long enough for a launch that was taken by the closing program to have ended.
    for (int i = 0; i < 20 && segunda.vivo(); ++i) ::usleep(100 * 1000);
    EXPECT_TRUE(segunda.vivo()) << "the link was handed to the closing program";
    EXPECT_TRUE(servidor.peticiones("POST", "/api/documentos/otro").empty()) << "the closing program took the link";

    servidor.abrir_puertas();
    servidor.quitar_ajustes();
    ASSERT_TRUE(programa->esperar([&] { return !programa->vivo(); }, false)) << "the program did not exit";
    EXPECT_TRUE(WIFEXITED(*programa->estado()) && WEXITSTATUS(*programa->estado()) == 0);
    ASSERT_TRUE(segunda.esperar([&] { return !servidor.peticiones("POST", "/api/documentos/otro").empty(); }))
        << (segunda.vivo() ? "" : "the later launch ended\n") << pruebas::leer_fichero(log);
    EXPECT_GT(arranques(log), antes);
    EXPECT_TRUE(segunda.vivo());
}


// A server page whose file field fills its window.
constexpr const char* kPaginaConSelector =
    "<!doctype html><title>Quendra</title><input type=file style='position:fixed;inset:0;width:100%;height:100%'>";

// A message box of the server's page (alert, confirm) comes up while an accepted closing gives a
// document back: the box runs in a call of that page, so the page goes only once the box is
// answered. The program ends with code 0 through its orderly exit, the document released. The box
// must come up within the release's own time at the server; on a machine too loaded to draw it by
// then, closing goes on without it (still a clean exit), and the case is tried again.
TEST_F(CierreProceso, UnMensajeDeLaPaginaDuranteElCierreNoLoTumba) {
    for (const std::string dialogo : {"alert", "confirm", "input"}) {
        SCOPED_TRACE(dialogo);
        bool visto = false;
        for (int intento = 0; intento < 3 && !visto; ++intento) {
            pruebas::ServidorPrueba servidor(pruebas::OpcionesServidor{.direccion = "127.0.0.2"});
            servidor.anadir_usuario("yo", "token-yo");
            servidor.anadir_documento("informe", "texto");
            // The page opens its box once the server says so (the route answers only from then on).
            servidor.ajustar("GET", "/", pruebas::Ajuste{.estado = 200,
                                                         .cuerpo = dialogo == "input" ? kPaginaConSelector
                                                                   : "<!doctype html><title>Quendra</title><script>"
                                                                   "const t=setInterval(async()=>{const r=await fetch('/ya');"
                                                                   "if(r.ok){clearInterval(t);" + dialogo + "('hola');}},200);"
                                                                   "</script>",
                                                         .tipo = "text/html"});
            configurar(servidor);
            arrancar();
            if (HasFatalFailure()) return;
            abrir_por_enlace(servidor, "informe", ".qzx");
            if (HasFatalFailure()) return;
            ASSERT_TRUE(programa->esperar([&] { return servidor.documento("informe")->bloqueado_por == "yo"; }))
                << "the document was never locked";
            // The release waits at the server until the box is up.
            servidor.ajustar("POST", "/api/documentos/informe", pruebas::Ajuste{.puerta = true, .veces = 1});
            std::set<std::string> conocidas = ventanas(kTituloPregunta);
            const std::string cierre = pedir_cierre(conocidas);
            ASSERT_FALSE(cierre.empty());
            aceptar(cierre);
            ASSERT_TRUE(servidor.esperar_retenidas(1, std::chrono::seconds(60))) << "the closing sent no release";
            servidor.ajustar("GET", "/ya", pruebas::Ajuste{.estado = 200, .cuerpo = "", .tipo = "text/plain"});
            // A file chooser opens only at the person's click; the page's field fills the window.
            if (dialogo == "input") correr({"xdotool", "mousemove", "400", "400", "click", "1"});
            visto = programa->esperar([&] {
                return !pruebas::buscar_ventanas({"--onlyvisible", "--name", dialogo == "input" ? "^Open" : "^Javascript "}).empty();
            });
            servidor.abrir_puertas();
            esperar_salida_limpia();
            if (HasFatalFailure()) return;
            const auto log = entorno.config() / kIdentificadorAplicacion / "arranque.log";
            EXPECT_FALSE(salida_forzada(log)) << pruebas::leer_fichero(log);
            if (visto) {
                EXPECT_EQ(servidor.documento("informe")->bloqueado_por, "");
            }
        }
        EXPECT_TRUE(visto) << "the page's box never showed in 3 tries";
    }
}

}  // namespace
}  // namespace quendra
