#pragma once
// The native end of a page's bridge: the one object its QWebChannel publishes. Every call is
// admitted against the permission table with the window's label and the address the engine reports
// for the page, never with anything the page says, and is answered exactly once.
//
// A reply belongs to the document that made the call. The channel reaches whatever document the
// page shows now, so calls still pending when the page starts loading another document (a reload
// too) end there: the leaving document is told, and their late replies are dropped.

#include <QObject>
#include <QString>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <set>
#include <string>

namespace quendra::shell {

class Shell;
class PaginaWeb;

// Bounds of a message's fields where it enters the bridge, in the UTF-16 units the channel hands
// them over in (the page interface keeps to the same before it sends). A message whose document
// token or call id passes its bound cannot be answered without echoing it: it is dropped and logged.
// Any other field past its bound is answered with why, never echoed. The page interface's own
// tokens and ids are far shorter.
inline constexpr qsizetype kMaxIdMensaje = 128;         // the document's token and the call's id
inline constexpr qsizetype kMaxNombreLlamada = 128;     // a command's or an operation's name
inline constexpr qsizetype kMaxNombreEvento = 1024;
inline constexpr qsizetype kMaxIdOyente = 64;
inline constexpr qsizetype kMaxEtiquetaDestino = 128;  // the window an event is sent to
inline constexpr qsizetype kMaxCargaEvento = qsizetype{16} << 20;

// The bounds above, those of a call's arguments and the refusals' texts, as the page interface is
// given them (a JSON object).
QString limites_para_pagina();

class PuentePagina final : public QObject {
    Q_OBJECT
public:
    PuentePagina(Shell& shell, PaginaWeb& pagina, std::string etiqueta, QObject* padre);
    ~PuentePagina() override;

    // Called by the page through the channel; `documento` and `id` only route the reply back.
    Q_INVOKABLE void invocar(const QString& documento, const QString& id, const QString& nombre, const QString& tipo,
                             const QString& carga);
    Q_INVOKABLE void escuchar(const QString& documento, const QString& id, const QString& evento,
                              const QString& oyente);
    Q_INVOKABLE void dejar_de_escuchar(const QString& documento, const QString& id, const QString& evento,
                                       const QString& oyente);
    Q_INVOKABLE void emitir(const QString& documento, const QString& id, const QString& evento,
                            const QString& carga, const QString& destino);

    // Native side: sends an event to this page when its current document listens to it and the
    // permission table admits the page's window and origin for listening.
    void entregar(const QString& evento, const QString& carga_json);

    // The page's address as the engine reports it, and the origin text handed to commands.
    std::string direccion_actual() const;
    std::string origen_actual() const;

Q_SIGNALS:
    void respuesta(const QString& documento, const QString& id, bool ok, const QString& tipo, const QString& valor);
    void evento(const QString& nombre, const QString& carga);
    // A notice for one callback the page gave with a shell operation (a menu item chosen, say).
    void aviso(const QString& documento, const QString& canal, const QString& carga);

private:
    // A call waiting for its reply, with the page it was made from.
    struct Pendiente {
        QString documento;
        QString id;
        std::string nombre;
        std::string origen;
    };

    // Whether a field of a message is within its bound, and the answer when it is not.
    struct Campo {
        bool cabe;
        std::string_view rechazo;
    };
    // The one check at the entry of every message, before anything of it is stored, decoded or
    // echoed: false when the message goes no further (dropped, or answered with why).
    bool entrada(std::string_view metodo, const QString& documento, const QString& id,
                 std::initializer_list<Campo> campos);
    bool admitido(std::string_view nombre, std::string* error) const;
    void nuevo_documento(const QString& documento);
    void responder_error(const QString& documento, const QString& id, const std::string& texto);
    void responder_pendiente(std::uint64_t llamada, bool ok, const QString& tipo, const QString& valor);
    void terminar_pendientes();
    bool ejecutar_operacion(const QString& documento, const QString& id, const std::string& nombre,
                            const QString& tipo, const QString& carga);

    Shell& shell_;
    PaginaWeb& pagina_;
    std::string etiqueta_;
    QString documento_;
    std::map<QString, std::set<QString>> oyentes_;  // event name -> listener ids of the current document
    QString origen_oyentes_;                        // origin under which they were registered
    std::uint64_t siguiente_llamada_ = 1;
    std::map<std::uint64_t, Pendiente> pendientes_;  // calls of the current document, until replied
    std::uint64_t descartados_ = 0;                   // messages dropped at the entry
};

}  // namespace quendra::shell
