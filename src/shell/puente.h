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
#include <map>
#include <set>
#include <string>

namespace quendra::shell {

class Shell;
class PaginaWeb;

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
};

}  // namespace quendra::shell
