#include "shell/arrastre.h"

#include <QDrag>
#include <QFile>
#include <QList>
#include <QMimeData>
#include <QUrl>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace quendra::shell {

std::expected<bool, std::string> arrastrar_ficheros(QObject* origen, const std::vector<std::filesystem::path>& rutas) {
    QList<QUrl> direcciones;
    for (const auto& ruta : rutas) {
        struct stat st {};
        if (::stat(ruta.c_str(), &st) != 0) return std::unexpected(std::string(std::strerror(errno)));
        // The file system's bytes, as the platform reads file names.
        direcciones.push_back(QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(ruta.string()))));
    }
    auto* datos = new QMimeData;
    datos->setUrls(direcciones);
    // The drag owns its data; Qt deletes the drag once it is over.
    auto* arrastre = new QDrag(origen);
    arrastre->setMimeData(datos);
    return arrastre->exec(Qt::CopyAction) != Qt::IgnoreAction;
}

}  // namespace quendra::shell
