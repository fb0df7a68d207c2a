#pragma once
// The scheme through which pages read the local files they were handed (a chosen file, the
// clipboard's files and folders). The address is the absolute path, each segment percent-encoded,
// after the host: "quendra-fichero://localhost/home/ana/foto%201.png".

#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlSchemeHandler>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>

#include "contexto/permisos.h"

namespace quendra::shell {

inline constexpr char kEsquemaFicheros[] = "quendra-fichero";
inline constexpr char kHostFicheros[] = "localhost";

// Declares the scheme to the web engine; registrar_esquema_local() does it with the local pages' one.
void registrar_esquema_ficheros();

// Opens for reading the regular file of the pages' file scope that a local path (absolute, lexically
// normal) names: its descriptor, which the caller then owns, or why not. Permission denied and a link
// met while opening mean refused; every other error means no file there.
using AbrirFichero = std::function<std::expected<int, std::error_code>(const std::filesystem::path&)>;

// The local path a URL's decoded path names: absolute and lexically normal; none for a relative or
// empty path or one holding a NUL.
std::optional<std::filesystem::path> ruta_de_fichero(const QString& ruta_decodificada);

class ManejadorEsquemaFicheros final : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    // `permisos` outlives the handler. With no scope set, nothing is served.
    ManejadorEsquemaFicheros(const TablaPermisos& permisos, QObject* padre);

    void fijar_ambito(AbrirFichero abrir) { abrir_ = std::move(abrir); }
    void requestStarted(QWebEngineUrlRequestJob* peticion) override;

    // The regular file a request may read, opened (the caller owns the descriptor), or why not:
    // RequestDenied when the host, the method, the page asking or the scope refuses it; UrlNotFound
    // when no regular file is there.
    std::expected<int, QWebEngineUrlRequestJob::Error> abrir(const QUrl& url, const QByteArray& metodo,
                                                             const QUrl& iniciador) const;

private:
    bool iniciador_admitido(const QUrl& iniciador) const;

    const TablaPermisos& permisos_;
    AbrirFichero abrir_;
};

}  // namespace quendra::shell
