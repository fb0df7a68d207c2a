/*
 * Registers the local pages' scheme with the web engine and serves its requests from pages
 * embedded in the build. registrar_esquema_local must run before the QApplication exists. The
 * handler refuses requests not started by its own pages or the application, not addressed to the
 * local host, or not GET. It resolves the path with resolver_pagina and answers with the embedded
 * bytes and type. Each served or refused path is noted, keeping the latest kLimiteRegistro.
 */
#include "shell/esquema.h"

#include <QBuffer>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "shell/esquema_ficheros.h"

namespace quendra::shell {

namespace {
// Built from the view's size, so kEsquemaLocal needs no terminating null.
QByteArray nombre_esquema() { return QByteArray(kEsquemaLocal.data(), static_cast<qsizetype>(kEsquemaLocal.size())); }
}  // namespace

void registrar_esquema_local() {
    QWebEngineUrlScheme esquema(nombre_esquema());
    esquema.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    esquema.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalScheme |
                     QWebEngineUrlScheme::LocalAccessAllowed | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(esquema);
    registrar_esquema_ficheros();
}

ManejadorEsquemaLocal::ManejadorEsquemaLocal(AlmacenPaginas paginas, QObject* padre)
    : QWebEngineUrlSchemeHandler(padre), paginas_(paginas) {}

void ManejadorEsquemaLocal::anotar(const QString& ruta, bool servida) {
    // Once the list is full, the oldest entry is dropped before the new one is added.
    if (registro_.size() >= kLimiteRegistro) registro_.removeFirst();
    registro_.append({ruta, servida});
}

void ManejadorEsquemaLocal::requestStarted(QWebEngineUrlRequestJob* peticion) {
    const QUrl url = peticion->requestUrl();
    const QString ruta = url.path(QUrl::FullyDecoded);
    // Only our own pages (or the application itself, which has no initiator) may load local files; the
    // engine already keeps remote pages away from a local scheme, this is the second lock.
    const QUrl iniciador = peticion->initiator();
    // An empty initiator counts as the application itself.
    const bool iniciador_propio =
        iniciador.isEmpty() ||
        (iniciador.scheme() == QLatin1String(nombre_esquema()) && iniciador.host() == QLatin1String(kHostLocal.data()));
    const bool host_propio = url.host() == QLatin1String(kHostLocal.data());
    if (!iniciador_propio || !host_propio || peticion->requestMethod() != QByteArrayLiteral("GET")) {
        anotar(ruta, false);
        peticion->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    // resolver_pagina takes UTF-8 text, so the decoded path is converted first.
    const QByteArray ruta_utf8 = ruta.toUtf8();
    const PaginaIncrustada* pagina = resolver_pagina(paginas_, std::string_view(ruta_utf8.constData(), ruta_utf8.size()));
    if (!pagina) {
        anotar(ruta, false);
        peticion->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    anotar(ruta, true);
    // Parented to the request job, so the buffer is freed along with it.
    auto* cuerpo = new QBuffer(peticion);
    // The bytes live in the executable for the whole run; no copy needed.
    cuerpo->setData(QByteArray::fromRawData(reinterpret_cast<const char*>(pagina->datos.data()),
                                            static_cast<qsizetype>(pagina->datos.size())));
    cuerpo->open(QIODevice::ReadOnly);
    peticion->reply(QByteArray(pagina->tipo.data(), static_cast<qsizetype>(pagina->tipo.size())), cuerpo);
}

}  // namespace quendra::shell
