// Dialogs a page opens over its window: a message box (questions and confirmations included), and
// the choice of what to open or where to save. They are window-modal and answer when the person
// closes them, so nothing waits in between; closing the window or the application answers them as
// cancelled. A page has only a few open at once (kMaxEsperasPagina, its context menus included).

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include <memory>

#include "shell/operaciones.h"
#include "shell/shell.h"
#include "shell/ventana.h"

namespace quendra::shell {
namespace {

using nlohmann::json;

QString q(const std::string& s) { return QString::fromStdString(s); }
// A title or a button's text, as short as a person reads it.
QString mostrado(const std::string& s) { return q(texto_mostrado(s)); }

// Answers the call when the dialog finishes, or with `cancelado` when it goes unanswered (its window
// destroyed, its page gone, the application closing). It owns the dialog until then.
void esperar(const ContextoOperacion& c, std::unique_ptr<QDialog> dialogo, std::function<json(int)> resultado,
             json cancelado, RespuestaOperacion responder) {
    RegistroOperaciones* registro = c.registro;
    QDialog* d = dialogo.release();
    auto espera = std::make_shared<IdEspera>(0);
    auto una = [registro, espera, responder](json valor) {
        registro->fin_espera(*espera);
        responder(std::move(valor));
    };
    QObject::connect(d, &QDialog::finished, d, [una, resultado](int r) { una(resultado(r)); });
    QObject::connect(d, &QObject::destroyed, registro, [una, cancelado] { una(cancelado); });
    d->setAttribute(Qt::WA_DeleteOnClose);
    *espera = registro->esperar(c.pagina.data(), [d = QPointer<QDialog>(d)] {
        if (d) d->reject();
    });
    if (registro->terminado()) {
        delete d;
        return;
    }
    d->open();
}

QWidget* ventana_de(const ContextoOperacion& c) { return c.shell->ventana(c.ventana); }

// Filters a dialog lists, extensions one filter names, and an extension's length: a person reads
// them in a short list, and each is laid out as the list is shown.
constexpr std::size_t kMaxFiltros = 100;
constexpr std::size_t kMaxExtensiones = 100;
constexpr std::size_t kMaxExtension = 64;

// "Imágenes (*.png *.jpg)" lines from [{nombre, extensiones}].
std::expected<QStringList, std::string> filtros(const json& a) {
    QStringList r;
    auto it = a.find("filtros");
    if (it == a.end() || it->is_null()) return r;
    if (!it->is_array()) return std::unexpected(std::string("filtros debe ser una lista"));
    if (it->size() > kMaxFiltros) {
        return std::unexpected("demasiados filtros: como mucho " + std::to_string(kMaxFiltros));
    }
    for (const json& f : *it) {
        if (!f.is_object() || !f.contains("extensiones") || !f["extensiones"].is_array()) {
            return std::unexpected(std::string("cada filtro necesita nombre y extensiones"));
        }
        auto nombre = arg_texto_o(f, "nombre", "");
        if (!nombre) return std::unexpected(nombre.error());
        if (f["extensiones"].size() > kMaxExtensiones) {
            return std::unexpected("demasiadas extensiones en un filtro: como mucho " +
                                   std::to_string(kMaxExtensiones));
        }
        QStringList patrones;
        for (const json& e : f["extensiones"]) {
            if (!e.is_string()) return std::unexpected(std::string("las extensiones deben ser textos"));
            if (e.get_ref<const std::string&>().size() > kMaxExtension) {
                return std::unexpected("una extension pasa de " + std::to_string(kMaxExtension) + " bytes");
            }
            const QString ext = q(e.get<std::string>());
            patrones << (ext == QStringLiteral("*") ? ext : QStringLiteral("*.") + ext);
        }
        r << mostrado(*nombre) + QStringLiteral(" (") + patrones.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    return r;
}

// What a message box shows of its message: room for a few paragraphs, laid out at once.
constexpr std::size_t kMaxMensaje = 2048;

// What an open or save dialog is asked for, read and checked whole before anything is made.
struct PeticionFichero {
    std::string titulo;
    std::string ruta_inicial;
    QStringList filtros;
    bool multiple = false;
    bool directorio = false;
};

std::expected<PeticionFichero, std::string> peticion_fichero(const ContextoOperacion& c, const json& a,
                                                             QFileDialog::AcceptMode modo) {
    PeticionFichero p;
    auto titulo = arg_texto_o(a, "titulo", "");
    if (!titulo) return std::unexpected(titulo.error());
    p.titulo = std::move(*titulo);
    auto ruta = arg_texto_o(a, "ruta_inicial", "");
    if (!ruta) return std::unexpected(ruta.error());
    p.ruta_inicial = std::move(*ruta);
    auto f = filtros(a);
    if (!f) return std::unexpected(f.error());
    p.filtros = std::move(*f);
    if (modo == QFileDialog::AcceptOpen) {
        auto multiple = arg_bool_o(a, "multiple", false);
        if (!multiple) return std::unexpected(multiple.error());
        auto directorio = arg_bool_o(a, "directorio", false);
        if (!directorio) return std::unexpected(directorio.error());
        p.multiple = *multiple;
        p.directorio = *directorio;
    }
    if (auto admitida = c.registro->admite_espera(c.pagina.data()); !admitida) {
        return std::unexpected(admitida.error());
    }
    return p;
}

std::unique_ptr<QFileDialog> dialogo_fichero(const ContextoOperacion& c, const PeticionFichero& p,
                                             QFileDialog::AcceptMode modo) {
    auto d = std::make_unique<QFileDialog>(ventana_de(c), mostrado(p.titulo), q(p.ruta_inicial));
    d->setAcceptMode(modo);
    if (!p.filtros.isEmpty()) d->setNameFilters(p.filtros);
    if (modo == QFileDialog::AcceptSave) {
        d->setFileMode(QFileDialog::AnyFile);
    } else if (p.directorio) {
        d->setFileMode(QFileDialog::Directory);
        d->setOption(QFileDialog::ShowDirsOnly);
    } else {
        d->setFileMode(p.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    }
    return d;
}

// The buttons of a message box: a kind ("ok", "ok_cancelar", "si_no", "si_no_cancelar") or two
// texts of the page's own, and what the box answers for each.
struct Botones {
    std::vector<std::pair<QMessageBox::StandardButton, QString>> lista;
    std::function<json(int)> resultado;
    json cancelado = false;
};

std::expected<Botones, std::string> botones_de(const json& a) {
    Botones b;
    const json botones = a.contains("botones") && !a["botones"].is_null() ? a["botones"] : json("ok");
    auto propio = [&](QMessageBox::StandardButton boton, const char* clave, const char* defecto)
        -> std::expected<void, std::string> {
        auto texto = arg_texto_o(botones, clave, defecto);
        if (!texto) return std::unexpected(texto.error());
        b.lista.emplace_back(boton, mostrado(*texto));
        return {};
    };
    auto fijo = [&](QMessageBox::StandardButton boton, const char* texto) {
        b.lista.emplace_back(boton, QString::fromUtf8(texto));
    };
    if (botones.is_object()) {
        if (auto r = propio(QMessageBox::Ok, "ok", "Aceptar"); !r) return std::unexpected(r.error());
        if (auto r = propio(QMessageBox::Cancel, "cancelar", "Cancelar"); !r) return std::unexpected(r.error());
        b.resultado = [](int r) { return json(r == QMessageBox::Ok); };
    } else if (botones == "ok") {
        fijo(QMessageBox::Ok, "Aceptar");
        b.resultado = [](int) { return json(true); };
        b.cancelado = true;
    } else if (botones == "ok_cancelar") {
        fijo(QMessageBox::Ok, "Aceptar");
        fijo(QMessageBox::Cancel, "Cancelar");
        b.resultado = [](int r) { return json(r == QMessageBox::Ok); };
    } else if (botones == "si_no") {
        fijo(QMessageBox::Yes, "Sí");
        fijo(QMessageBox::No, "No");
        b.resultado = [](int r) { return json(r == QMessageBox::Yes); };
    } else if (botones == "si_no_cancelar") {
        fijo(QMessageBox::Yes, "Sí");
        fijo(QMessageBox::No, "No");
        fijo(QMessageBox::Cancel, "Cancelar");
        b.resultado = [](int r) {
            return json(r == QMessageBox::Yes ? "si" : r == QMessageBox::No ? "no" : "cancelar");
        };
        b.cancelado = "cancelar";
    } else {
        return std::unexpected("botones desconocidos: " + botones.dump());
    }
    return b;
}

}  // namespace

void registrar_dialogos(RegistroOperaciones& registro) {
    // botones: "ok" (answers true), "ok_cancelar" and "si_no" (true for ok/yes), "si_no_cancelar"
    // (answers "si", "no" or "cancelar"); or {"ok": text, "cancelar": text} for two buttons of one's
    // own words.
    registro.registrar("dialogo:mensaje", [](const ContextoOperacion& c, const json& a, RespuestaOperacion responder) {
        auto mensaje = arg_texto(a, "mensaje");
        if (!mensaje) return responder(std::unexpected(mensaje.error()));
        auto titulo = arg_texto_o(a, "titulo", "Quendra Dazo");
        if (!titulo) return responder(std::unexpected(titulo.error()));
        auto tipo = arg_texto_o(a, "tipo", "info");
        if (!tipo) return responder(std::unexpected(tipo.error()));
        QMessageBox::Icon icono = QMessageBox::Information;
        if (*tipo == "aviso") {
            icono = QMessageBox::Warning;
        } else if (*tipo == "error") {
            icono = QMessageBox::Critical;
        } else if (*tipo != "info") {
            return responder(std::unexpected("tipo de mensaje desconocido: " + texto_mostrado(*tipo)));
        }
        auto botones = botones_de(a);
        if (!botones) return responder(std::unexpected(botones.error()));
        if (auto admitida = c.registro->admite_espera(c.pagina.data()); !admitida) {
            return responder(std::unexpected(admitida.error()));
        }
        auto caja = std::make_unique<QMessageBox>(icono, mostrado(*titulo), q(texto_mostrado(*mensaje, kMaxMensaje)),
                                                  QMessageBox::NoButton,
                                                  ventana_de(c));
        for (const auto& [boton, texto] : botones->lista) caja->addButton(boton)->setText(texto);
        esperar(c, std::move(caja), std::move(botones->resultado), std::move(botones->cancelado), std::move(responder));
    });

    // Answers a path, a list of paths (multiple) or null when cancelled.
    registro.registrar("dialogo:abrir", [](const ContextoOperacion& c, const json& a, RespuestaOperacion responder) {
        auto p = peticion_fichero(c, a, QFileDialog::AcceptOpen);
        if (!p) return responder(std::unexpected(p.error()));
        auto d = dialogo_fichero(c, *p, QFileDialog::AcceptOpen);
        QPointer<QFileDialog> dialogo = d.get();
        RegistroOperaciones* registro_ = c.registro;
        QPointer<QObject> pagina = c.pagina;
        esperar(
            c, std::move(d),
            [dialogo, multiple = p->multiple, registro_, pagina](int r) -> json {
                if (r != QDialog::Accepted || !dialogo) return nullptr;
                json rutas = json::array();
                for (const QString& f : dialogo->selectedFiles()) {
                    rutas.push_back(f.toStdString());
                    if (pagina) registro_->ruta_elegida(pagina.data(), f.toStdString());
                }
                if (rutas.empty()) return nullptr;
                return multiple ? rutas : rutas[0];
            },
            nullptr, std::move(responder));
    });

    registro.registrar("dialogo:guardar", [](const ContextoOperacion& c, const json& a, RespuestaOperacion responder) {
        auto p = peticion_fichero(c, a, QFileDialog::AcceptSave);
        if (!p) return responder(std::unexpected(p.error()));
        auto d = dialogo_fichero(c, *p, QFileDialog::AcceptSave);
        QPointer<QFileDialog> dialogo = d.get();
        RegistroOperaciones* registro_ = c.registro;
        QPointer<QObject> pagina = c.pagina;
        esperar(
            c, std::move(d),
            [dialogo, registro_, pagina](int r) -> json {
                if (r != QDialog::Accepted || !dialogo || dialogo->selectedFiles().isEmpty()) return nullptr;
                const std::string ruta = dialogo->selectedFiles().front().toStdString();
                if (pagina) registro_->ruta_elegida(pagina.data(), ruta);
                return ruta;
            },
            nullptr, std::move(responder));
    });
}

}  // namespace quendra::shell
