#pragma once
// The private scheme of the local pages, "quendra-app://local/<path>", served from the pages
// embedded in the build.

#include <QWebEngineUrlSchemeHandler>

#include "contexto/paginas.h"

namespace quendra::shell {

// Declares the scheme to the web engine: secure, local (remote pages may neither load nor frame it),
// allowed to load its own resources, module scripts allowed; and the local files' scheme with it
// (esquema_ficheros.h). Must run before the QApplication exists.
void registrar_esquema_local();

class ManejadorEsquemaLocal final : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    ManejadorEsquemaLocal(AlmacenPaginas paginas, QObject* padre);

    void requestStarted(QWebEngineUrlRequestJob* peticion) override;

    // The latest paths served and refused, in order; tests read them.
    struct Registro {
        QString ruta;
        bool servida = false;
    };
    const QList<Registro>& registro() const { return registro_; }

private:
    static constexpr qsizetype kLimiteRegistro = 256;
    void anotar(const QString& ruta, bool servida);

    AlmacenPaginas paginas_;
    QList<Registro> registro_;
};

}  // namespace quendra::shell
