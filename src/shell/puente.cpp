#include "shell/puente.h"

#include <QPointer>
#include <QThread>
#include <QUrl>

#include <atomic>
#include <memory>
#include <utility>

#include <nlohmann/json.hpp>

#include "contexto/permisos.h"
#include "shell/operaciones.h"
#include "shell/shell.h"
#include "shell/ventana.h"

namespace quendra::shell {
namespace {

const QString kTipoJson = QStringLiteral("json");
const QString kTipoBytes = QStringLiteral("bytes");
const QString kNulo = QStringLiteral("null");

// The shell's own operations, named in the permission table as "<family>:<operation>".
constexpr std::string_view kEscuchar = "evento:escuchar";
constexpr std::string_view kDejarDeEscuchar = "evento:dejar_de_escuchar";
constexpr std::string_view kEmitir = "evento:emitir";
constexpr std::string_view kEmitirA = "evento:emitir_a";

std::string texto(const QString& s) { return s.toStdString(); }

std::string texto_terminada(std::string_view nombre) {
    return "la orden " + std::string(nombre) + " termino sin respuesta: la pagina cambio";
}

// Refusals of fields past their bounds; the page interface answers the same before it sends.
const std::string kMalFormada = "llamada mal formada";
const std::string kNombreLargo = "nombre de orden demasiado largo";
const std::string kOyenteLargo = "nombre de evento u oyente demasiado largo";
const std::string kDestinoLargo = "nombre de ventana demasiado largo";
const std::string kEventoGrande =
    "el evento es demasiado grande: como mucho " + std::to_string(kMaxCargaEvento >> 20) + " MiB de carga";

// The arguments' bound by the name called: an operation's ("<family>:<operation>") are parsed on
// the main thread and kept small; a command's are parsed by the dispatcher, off it when large.
bool es_operacion(const QString& nombre) { return nombre.contains(QLatin1Char(':')); }
std::string medida_orden() { return std::to_string(kLimiteCargaComando >> 20) + " MiB"; }
qsizetype limite_argumentos(const QString& nombre) {
    return static_cast<qsizetype>(es_operacion(nombre) ? kMaxTextoArgumentos : kLimiteCargaComando);
}
std::string texto_argumentos(const QString& nombre) {
    return "argumentos no validos para " + texto(nombre) + ": " +
           (es_operacion(nombre) ? texto_argumentos_largos() : "pasan de " + medida_orden());
}

// A dropped message is logged while they are few; then once every time their count doubles, so that
// a page that keeps sending them cannot fill the log.
bool anotar_descarte(std::uint64_t cuenta) { return cuenta <= 8 || (cuenta & (cuenta - 1)) == 0; }

}  // namespace

QString limites_para_pagina() {
    const std::string operacion = texto_argumentos_largos();
    const nlohmann::json limites = {
        {"id", kMaxIdMensaje},
        {"nombre", kMaxNombreLlamada},
        {"evento", kMaxNombreEvento},
        {"oyente", kMaxIdOyente},
        {"destino", kMaxEtiquetaDestino},
        {"carga_evento", kMaxCargaEvento},
        {"argumentos_operacion", kMaxTextoArgumentos},
        {"argumentos_orden", kLimiteCargaComando},
        {"medida_operacion", operacion.substr(operacion.find_first_of("0123456789"))},
        {"medida_orden", medida_orden()},
        {"texto_nombre", kNombreLargo},
        {"texto_oyente", kOyenteLargo},
        {"texto_evento", kEventoGrande},
        {"texto_destino", kDestinoLargo},
    };
    return QString::fromStdString(limites.dump());
}

PuentePagina::PuentePagina(Shell& shell, PaginaWeb& pagina, std::string etiqueta, QObject* padre)
    : QObject(padre), shell_(shell), pagina_(pagina), etiqueta_(std::move(etiqueta)) {
    // Listeners belong to a document of one origin; a page that moves to another origin starts over.
    connect(&pagina_, &QWebEnginePage::urlChanged, this, [this] {
        if (QString::fromStdString(origen_actual()) != origen_oyentes_) oyentes_.clear();
    });
    // The engine signals this for every new document of the main frame, reloads included, before the
    // old one goes: its pending calls are answered while it is still the one listening. Moves within
    // a document (history.pushState, fragments) and frames do not signal it.
    connect(&pagina_, &QWebEnginePage::loadStarted, this, &PuentePagina::terminar_pendientes);
}

// The page's handles (tray icons, menus) go with it. What its dialogs and menus answer as they
// close finds no call waiting: nothing reaches a page that is going.
PuentePagina::~PuentePagina() {
    pendientes_.clear();
    shell_.operaciones().pagina_terminada(this);
}

std::string PuentePagina::direccion_actual() const { return texto(pagina_.url().toString(QUrl::FullyEncoded)); }

std::string PuentePagina::origen_actual() const {
    const QUrl url = pagina_.url();
    return texto(url.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
                     .toString(QUrl::FullyEncoded));
}

bool PuentePagina::entrada(std::string_view metodo, const QString& documento, const QString& id,
                           std::initializer_list<Campo> campos) {
    if (documento.size() > kMaxIdMensaje || id.size() > kMaxIdMensaje) {
        if (anotar_descarte(++descartados_)) {
            shell_.anotar("puente: mensaje descartado (" + std::string(metodo) + ", ventana " + etiqueta_ +
                          ", " + std::to_string(descartados_) + " en esta pagina): documento de " +
                          std::to_string(documento.size()) + " caracteres e id de " + std::to_string(id.size()) +
                          ", como mucho " + std::to_string(kMaxIdMensaje));
        }
        return false;
    }
    for (const Campo& c : campos) {
        if (!c.cabe) {
            responder_error(documento, id, std::string(c.rechazo));
            return false;
        }
    }
    return true;
}

bool PuentePagina::admitido(std::string_view nombre, std::string* error) const {
    auto r = admitir(shell_.contexto().permisos, nombre, etiqueta_, etiqueta_, origen_de_direccion(direccion_actual()));
    if (!r && error) *error = r.error();
    return r.has_value();
}

void PuentePagina::nuevo_documento(const QString& documento) {
    if (documento == documento_) return;
    documento_ = documento;
    oyentes_.clear();
    origen_oyentes_ = QString::fromStdString(origen_actual());
}

void PuentePagina::responder_error(const QString& documento, const QString& id, const std::string& texto_error) {
    Q_EMIT respuesta(documento, id, false, kTipoJson, QString::fromStdString(texto_error));
}

void PuentePagina::invocar(const QString& documento, const QString& id, const QString& nombre, const QString& tipo,
                           const QString& carga) {
    const bool caben = carga.size() <= limite_argumentos(nombre);
    const std::string argumentos = caben ? std::string() : texto_argumentos(nombre);
    if (!entrada("invocar", documento, id,
                 {{nombre.size() <= kMaxNombreLlamada, kNombreLargo},
                  {tipo == kTipoJson || tipo == kTipoBytes, kMalFormada},
                  {caben, argumentos}})) {
        return;
    }
    nuevo_documento(documento);
    const std::string nombre_texto = texto(nombre);
    std::string error;
    // Admission comes first: a refused call decodes nothing and runs nothing.
    if (!admitido(nombre_texto, &error)) {
        responder_error(documento, id, error);
        return;
    }
    if (ejecutar_operacion(documento, id, nombre_texto, tipo, carga)) return;
    LlamadaComando llamada;
    llamada.nombre = nombre_texto;
    if (tipo == kTipoBytes) {
        const QByteArray bytes = QByteArray::fromBase64(carga.toLatin1());
        llamada.carga = std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    } else {
        llamada.carga = texto(carga);
    }
    llamada.ventana = etiqueta_;
    llamada.origen = origen_actual();

    const std::uint64_t numero = siguiente_llamada_++;
    pendientes_.emplace(numero, Pendiente{documento, id, nombre_texto, llamada.origen});

    // The reply may come from any thread and only once; it reaches the page on the main thread, if
    // the document that made the call is still there.
    auto respondida = std::make_shared<std::atomic<bool>>(false);
    QPointer<PuentePagina> yo(this);
    auto publicar = shell_.publicador();
    llamada.responder = [yo, publicar, respondida, numero](RespuestaComando r) {
        if (respondida->exchange(true)) return;
        bool ok = true;
        QString tipo_respuesta = kTipoJson;
        QString valor;
        if (auto* exito = std::get_if<RespuestaExito>(&r)) {
            valor = QString::fromStdString(exito->json);
        } else if (auto* bytes = std::get_if<RespuestaBytes>(&r)) {
            tipo_respuesta = kTipoBytes;
            valor = QString::fromLatin1(
                QByteArray(reinterpret_cast<const char*>(bytes->bytes.data()), static_cast<qsizetype>(bytes->bytes.size()))
                    .toBase64());
        } else {
            ok = false;
            valor = QString::fromStdString(std::get<RespuestaError>(r).texto);
        }
        publicar([yo, numero, ok, tipo_respuesta, valor] {
            if (yo) yo->responder_pendiente(numero, ok, tipo_respuesta, valor);
        });
    };
    if (!shell_.despachar(std::move(llamada))) {
        pendientes_.erase(numero);
        responder_error(documento, id, texto_no_encontrado(nombre_texto));
    }
}

bool PuentePagina::ejecutar_operacion(const QString& documento, const QString& id, const std::string& nombre,
                                      const QString& tipo, const QString& carga) {
    RegistroOperaciones& registro = shell_.operaciones();
    if (!registro.tiene(nombre)) return false;
    if (tipo == kTipoBytes) {
        responder_error(documento, id, "argumentos no validos para " + nombre + ": se espera un objeto");
        return true;
    }
    ContextoOperacion contexto;
    contexto.shell = &shell_;
    contexto.registro = &registro;
    contexto.ventana = etiqueta_;
    contexto.origen = origen_actual();
    contexto.pagina = this;
    QPointer<PuentePagina> yo(this);
    // Notices reach only the document that gave the callback.
    contexto.avisar = [yo, documento](std::string canal, nlohmann::json carga_aviso) {
        if (yo && yo->documento_ == documento) {
            Q_EMIT yo->aviso(documento, QString::fromStdString(canal), QString::fromStdString(carga_aviso.dump()));
        }
    };
    const std::uint64_t numero = siguiente_llamada_++;
    pendientes_.emplace(numero, Pendiente{documento, id, nombre, contexto.origen});
    auto publicar = shell_.publicador();
    QThread* hilo = thread();
    registro.ejecutar(contexto, nombre, texto(carga), [yo, publicar, numero, hilo](ResultadoOperacion r) {
        const bool ok = r.has_value();
        const QString valor = QString::fromStdString(ok ? texto_json(*r) : r.error());
        auto entregar = [yo, numero, ok, valor] {
            if (yo) yo->responder_pendiente(numero, ok, kTipoJson, valor);
        };
        // Most answer at once on the main thread; anything else goes through it.
        if (QThread::currentThread() == hilo) {
            entregar();
        } else {
            publicar(entregar);
        }
    });
    return true;
}

void PuentePagina::responder_pendiente(std::uint64_t numero, bool ok, const QString& tipo, const QString& valor) {
    auto it = pendientes_.find(numero);
    if (it == pendientes_.end()) return;  // ended when its document went
    const Pendiente p = std::move(it->second);
    pendientes_.erase(it);
    // Whoever shows now must still be the caller's origin and still be admitted for the command.
    if (origen_actual() != p.origen || !admitido(p.nombre, nullptr)) return;
    Q_EMIT respuesta(p.documento, p.id, ok, tipo, valor);
}

void PuentePagina::terminar_pendientes() {
    // Taken out first: what the document's dialogs and menus answer as they close goes nowhere, and
    // the document hears once that its calls ended.
    auto terminadas = std::exchange(pendientes_, {});
    shell_.operaciones().pagina_terminada(this);
    for (const auto& entrada : terminadas) {
        const Pendiente& p = entrada.second;
        responder_error(p.documento, p.id, texto_terminada(p.nombre));
    }
}

void PuentePagina::escuchar(const QString& documento, const QString& id, const QString& evento,
                            const QString& oyente) {
    if (!entrada("escuchar", documento, id,
                 {{evento.size() <= kMaxNombreEvento, kOyenteLargo}, {oyente.size() <= kMaxIdOyente, kOyenteLargo}})) {
        return;
    }
    nuevo_documento(documento);
    std::string error;
    if (!admitido(kEscuchar, &error)) {
        responder_error(documento, id, error);
        return;
    }
    const QString origen = QString::fromStdString(origen_actual());
    if (origen != origen_oyentes_) {
        oyentes_.clear();
        origen_oyentes_ = origen;
    }
    std::size_t registrados = 0;
    for (const auto& [nombre, ids] : oyentes_) registrados += ids.size();
    if (registrados >= kMaxOyentesPagina) {
        responder_error(documento, id, texto_demasiados_oyentes());
        return;
    }
    oyentes_[evento].insert(oyente);
    Q_EMIT respuesta(documento, id, true, kTipoJson, kNulo);
}

void PuentePagina::dejar_de_escuchar(const QString& documento, const QString& id, const QString& evento,
                                     const QString& oyente) {
    if (!entrada("dejar_de_escuchar", documento, id,
                 {{evento.size() <= kMaxNombreEvento, kOyenteLargo}, {oyente.size() <= kMaxIdOyente, kOyenteLargo}})) {
        return;
    }
    nuevo_documento(documento);
    std::string error;
    if (!admitido(kDejarDeEscuchar, &error)) {
        responder_error(documento, id, error);
        return;
    }
    if (auto it = oyentes_.find(evento); it != oyentes_.end()) {
        it->second.erase(oyente);
        if (it->second.empty()) oyentes_.erase(it);
    }
    Q_EMIT respuesta(documento, id, true, kTipoJson, kNulo);
}

void PuentePagina::emitir(const QString& documento, const QString& id, const QString& evento, const QString& carga,
                          const QString& destino) {
    if (!entrada("emitir", documento, id,
                 {{evento.size() <= kMaxNombreEvento, kEventoGrande},
                  {carga.size() <= kMaxCargaEvento, kEventoGrande},
                  {destino.size() <= kMaxEtiquetaDestino, kDestinoLargo}})) {
        return;
    }
    nuevo_documento(documento);
    std::string error;
    // Sending to one window is a grant of its own; once sent, every listener hears it all the same.
    if (!admitido(destino.isEmpty() ? kEmitir : kEmitirA, &error)) {
        responder_error(documento, id, error);
        return;
    }
    std::string carga_texto = texto(carga);
    if (auto valida = comprobar_json(carga_texto); !valida) {
        responder_error(documento, id, "la carga del evento " + texto(evento) + " " + valida.error());
        return;
    }
    shell_.evento_de_pagina(EventoPagina{texto(evento), std::move(carga_texto), etiqueta_, origen_actual()});
    Q_EMIT respuesta(documento, id, true, kTipoJson, kNulo);
}

void PuentePagina::entregar(const QString& nombre, const QString& carga_json) {
    auto it = oyentes_.find(nombre);
    if (it == oyentes_.end() || it->second.empty()) return;
    if (QString::fromStdString(origen_actual()) != origen_oyentes_) {
        oyentes_.clear();
        return;
    }
    // Events reach only pages whose window and origin the table admits for listening.
    if (!admitido(kEscuchar, nullptr)) return;
    Q_EMIT evento(nombre, carga_json);
}

}  // namespace quendra::shell
