#include "shell/esquema_ficheros.h"

#include <QFile>
#include <QMimeDatabase>
#include <QWebEngineUrlScheme>

#include <system_error>

#include <unistd.h>

namespace quendra::shell {

void registrar_esquema_ficheros() {
    QWebEngineUrlScheme esquema(kEsquemaFicheros);
    esquema.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    // Not a local scheme: the server's remote pages must be able to load it (an <img>, a fetch).
    esquema.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(esquema);
}

std::optional<std::filesystem::path> ruta_de_fichero(const QString& ruta_decodificada) {
    if (ruta_decodificada.isEmpty() || ruta_decodificada.contains(QChar(u'\0'))) return std::nullopt;
    const std::filesystem::path ruta(ruta_decodificada.toStdU16String());
    if (!ruta.is_absolute()) return std::nullopt;
    // "%2F.." reaches us undecoded by the engine's own dot-segment pass: normalise here, before the
    // scope looks at it.
    return ruta.lexically_normal();
}

ManejadorEsquemaFicheros::ManejadorEsquemaFicheros(const TablaPermisos& permisos, QObject* padre)
    : QWebEngineUrlSchemeHandler(padre), permisos_(permisos) {}

// The origins whose pages the permission table admits for anything at all, the local pages included;
// a request with no initiator (typed in, or from an opaque origin) is nobody's.
bool ManejadorEsquemaFicheros::iniciador_admitido(const QUrl& iniciador) const {
    if (iniciador.isEmpty() || !iniciador.isValid()) return false;
    const OrigenPagina origen = origen_de_direccion(iniciador.toString(QUrl::FullyEncoded).toStdString());
    if (origen.local) return true;
    if (!origen.direccion) return false;
    for (const auto& [clave, entradas] : permisos_.permitir) {
        for (const auto& e : entradas) {
            if (!e->contexto.local && e->contexto.patron && coincide(*e->contexto.patron, *origen.direccion)) return true;
        }
    }
    return false;
}

std::expected<int, QWebEngineUrlRequestJob::Error> ManejadorEsquemaFicheros::abrir(const QUrl& url,
                                                                                  const QByteArray& metodo,
                                                                                  const QUrl& iniciador) const {
    const std::optional<std::filesystem::path> ruta = ruta_de_fichero(url.path(QUrl::FullyDecoded));
    if (metodo != QByteArrayLiteral("GET") || url.host() != QLatin1String(kHostFicheros) || !ruta ||
        !iniciador_admitido(iniciador) || !abrir_) {
        return std::unexpected(QWebEngineUrlRequestJob::RequestDenied);
    }
    // The scope opens only regular files: a folder has no body, and a FIFO would block the engine's thread.
    const auto fd = abrir_(*ruta);
    if (fd) return *fd;
    if (fd.error() == std::errc::permission_denied || fd.error() == std::errc::operation_not_permitted ||
        fd.error() == std::errc::too_many_symbolic_link_levels) {
        return std::unexpected(QWebEngineUrlRequestJob::RequestDenied);
    }
    return std::unexpected(QWebEngineUrlRequestJob::UrlNotFound);
}

void ManejadorEsquemaFicheros::requestStarted(QWebEngineUrlRequestJob* peticion) {
    const QUrl url = peticion->requestUrl();
    const auto fd = abrir(url, peticion->requestMethod(), peticion->initiator());
    if (!fd) {
        peticion->fail(fd.error());
        return;
    }
    // What is read is the descriptor the scope opened, never the name again: the name may lead
    // elsewhere by now.
    auto* fichero = new QFile(peticion);
    if (!fichero->open(*fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(*fd);
        delete fichero;
        peticion->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    const QString nombre = url.fileName(QUrl::FullyDecoded);
    const QMimeType tipo = QMimeDatabase().mimeTypeForFileNameAndData(nombre, fichero);
    fichero->seek(0);
    peticion->reply(tipo.name().toUtf8(), fichero);
}

}  // namespace quendra::shell
