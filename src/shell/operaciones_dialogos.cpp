// Dialogs a page opens over its window: a message box (questions and confirmations included), and
// the choice of what to open or where to save. They are window-modal and answer when the person
// closes them, so nothing waits in between; closing the window or the application answers them as
// cancelled. A page has only a few open at once (kMaxEsperasPagina, its context menus included).

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include "shell/operaciones.h"
#include "shell/shell.h"
#include "shell/ventana.h"

namespace quendra::shell {
namespace {

using nlohmann::json;

std::string texto_o(const json& a, const char* nombre, std::string defecto = {}) {
    auto it = a.find(nombre);
    return it != a.end() && it->is_string() ? it->get<std::string>() : defecto;
}

QString q(const std::string& s) { return QString::fromStdString(s); }

// Answers the call when the dialog finishes, or with `cancelado` when it goes unanswered (its window
// destroyed, the application closing).
void esperar(const ContextoOperacion& c, QDialog* d, std::function<json(int)> resultado, json cancelado,
             RespuestaOperacion responder) {
    RegistroOperaciones* registro = c.registro;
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
    if (!registro->terminado()) d->open();
}

QWidget* ventana_de(const ContextoOperacion& c) { return c.shell->ventana(c.ventana); }

// Filters a dialog lists, and extensions one filter names: a person reads them in a short list.
constexpr std::size_t kMaxFiltros = 100;
constexpr std::size_t kMaxExtensiones = 100;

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
        if (f["extensiones"].size() > kMaxExtensiones) {
            return std::unexpected("demasiadas extensiones en un filtro: como mucho " +
                                   std::to_string(kMaxExtensiones));
        }
        QStringList patrones;
        for (const json& e : f["extensiones"]) {
            if (!e.is_string()) return std::unexpected(std::string("las extensiones deben ser textos"));
            const QString ext = q(e.get<std::string>());
            patrones << (ext == QStringLiteral("*") ? ext : QStringLiteral("*.") + ext);
        }
        r << q(texto_o(f, "nombre")) + QStringLiteral(" (") + patrones.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    return r;
}

std::expected<QFileDialog*, std::string> dialogo_fichero(const ContextoOperacion& c, const json& a,
                                                         QFileDialog::AcceptMode modo) {
    if (auto admitida = c.registro->admite_espera(c.pagina.data()); !admitida) {
        return std::unexpected(admitida.error());
    }
    auto f = filtros(a);
    if (!f) return std::unexpected(f.error());
    auto* d = new QFileDialog(ventana_de(c), q(texto_o(a, "titulo")), q(texto_o(a, "ruta_inicial")));
    d->setAcceptMode(modo);
    if (!f->isEmpty()) d->setNameFilters(*f);
    return d;
}

}  // namespace

void registrar_dialogos(RegistroOperaciones& registro) {
    // botones: "ok" (answers true), "ok_cancelar" and "si_no" (true for ok/yes), "si_no_cancelar"
    // (answers "si", "no" or "cancelar"); or {"ok": text, "cancelar": text} for two buttons of one's
    // own words.
    registro.registrar("dialogo:mensaje", [](const ContextoOperacion& c, const json& a, RespuestaOperacion responder) {
        if (auto admitida = c.registro->admite_espera(c.pagina.data()); !admitida) {
            return responder(std::unexpected(admitida.error()));
        }
        auto mensaje = arg_texto(a, "mensaje");
        if (!mensaje) return responder(std::unexpected(mensaje.error()));
        const std::string tipo = texto_o(a, "tipo", "info");
        QMessageBox::Icon icono = QMessageBox::Information;
        if (tipo == "aviso") {
            icono = QMessageBox::Warning;
        } else if (tipo == "error") {
            icono = QMessageBox::Critical;
        } else if (tipo != "info") {
            return responder(std::unexpected("tipo de mensaje desconocido: " + tipo));
        }
        auto* caja = new QMessageBox(icono, q(texto_o(a, "titulo", "Quendra Dazo")), q(*mensaje), QMessageBox::NoButton,
                                     ventana_de(c));
        std::function<json(int)> resultado;
        json cancelado = false;
        const json botones = a.contains("botones") ? a["botones"] : json("ok");
        auto boton = [caja](QMessageBox::StandardButton b, const char* texto) {
            caja->addButton(b)->setText(QString::fromUtf8(texto));
        };
        if (botones.is_object()) {
            caja->addButton(QMessageBox::Ok)->setText(q(texto_o(botones, "ok", "Aceptar")));
            caja->addButton(QMessageBox::Cancel)->setText(q(texto_o(botones, "cancelar", "Cancelar")));
            resultado = [](int r) { return json(r == QMessageBox::Ok); };
        } else if (botones == "ok") {
            boton(QMessageBox::Ok, "Aceptar");
            resultado = [](int) { return json(true); };
            cancelado = true;
        } else if (botones == "ok_cancelar") {
            boton(QMessageBox::Ok, "Aceptar");
            boton(QMessageBox::Cancel, "Cancelar");
            resultado = [](int r) { return json(r == QMessageBox::Ok); };
        } else if (botones == "si_no") {
            boton(QMessageBox::Yes, "Sí");
            boton(QMessageBox::No, "No");
            resultado = [](int r) { return json(r == QMessageBox::Yes); };
        } else if (botones == "si_no_cancelar") {
            boton(QMessageBox::Yes, "Sí");
            boton(QMessageBox::No, "No");
            boton(QMessageBox::Cancel, "Cancelar");
            resultado = [](int r) {
                return json(r == QMessageBox::Yes ? "si" : r == QMessageBox::No ? "no" : "cancelar");
            };
            cancelado = "cancelar";
        } else {
            delete caja;
            return responder(std::unexpected("botones desconocidos: " + botones.dump()));
        }
        esperar(c, caja, std::move(resultado), std::move(cancelado), std::move(responder));
    });

    // Answers a path, a list of paths (multiple) or null when cancelled.
    registro.registrar("dialogo:abrir", [](const ContextoOperacion& c, const json& a, RespuestaOperacion responder) {
        auto d = dialogo_fichero(c, a, QFileDialog::AcceptOpen);
        if (!d) return responder(std::unexpected(d.error()));
        const bool multiple = a.value("multiple", false);
        if (a.value("directorio", false)) {
            (*d)->setFileMode(QFileDialog::Directory);
            (*d)->setOption(QFileDialog::ShowDirsOnly);
        } else {
            (*d)->setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
        }
        QPointer<QFileDialog> dialogo = *d;
        RegistroOperaciones* registro_ = c.registro;
        QPointer<QObject> pagina = c.pagina;
        esperar(
            c, *d,
            [dialogo, multiple, registro_, pagina](int r) -> json {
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
        auto d = dialogo_fichero(c, a, QFileDialog::AcceptSave);
        if (!d) return responder(std::unexpected(d.error()));
        (*d)->setFileMode(QFileDialog::AnyFile);
        QPointer<QFileDialog> dialogo = *d;
        RegistroOperaciones* registro_ = c.registro;
        QPointer<QObject> pagina = c.pagina;
        esperar(
            c, *d,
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
