// Images a page makes (from pixels, from an encoded file's bytes, or from a file the person chose
// for it) and reads back; menus and tray icons show them.

#include <QFile>
#include <cstring>

#include "shell/recursos_pagina.h"

namespace quendra::shell {
namespace {

using nlohmann::json;

// Past this a page's image would only be a way to take memory.
constexpr qint64 kMaxLado = 16384;
constexpr qint64 kMaxPixeles = qint64{64} << 20;
constexpr qint64 kMaxFichero = qint64{256} << 20;

ResultadoOperacion guardar(const ContextoOperacion& c, QImage imagen) {
    if (imagen.isNull()) return std::unexpected(std::string("la imagen no se pudo leer"));
    auto i = std::make_shared<ImagenPagina>();
    i->imagen = imagen.convertToFormat(QImage::Format_RGBA8888);
    return c.recursos().anadir(c.pagina.data(), std::move(i));
}

std::expected<std::shared_ptr<ImagenPagina>, std::string> imagen_de(const ContextoOperacion& c, const json& a) {
    auto id = arg_recurso(a, "id");
    if (!id) return std::unexpected(id.error());
    auto i = c.recursos().buscar<ImagenPagina>(c.pagina.data(), *id);
    if (!i) return std::unexpected(texto_recurso_desconocido(*id));
    return i;
}

QImage decodificar(const QByteArray& datos) {
    QImage i;
    i.loadFromData(datos);
    if (i.isNull() || i.width() > kMaxLado || i.height() > kMaxLado) return {};
    return i;
}

}  // namespace

std::expected<QIcon, std::string> icono_de_argumento(const ContextoOperacion& c, const json& a,
                                                     std::string_view nombre) {
    auto id = arg_recurso(a, nombre);
    if (!id) return std::unexpected(id.error());
    auto i = c.recursos().buscar<ImagenPagina>(c.pagina.data(), *id);
    if (!i) return std::unexpected(texto_recurso_desconocido(*id));
    return QIcon(QPixmap::fromImage(i->imagen));
}

void registrar_imagenes(RegistroOperaciones& registro) {
    registro.registrar_inmediata("imagen:nueva", [](const ContextoOperacion& c, const json& a) -> ResultadoOperacion {
        auto ancho = arg_numero(a, "ancho");
        if (!ancho) return std::unexpected(ancho.error());
        auto alto = arg_numero(a, "alto");
        if (!alto) return std::unexpected(alto.error());
        const auto w = static_cast<qint64>(*ancho);
        const auto h = static_cast<qint64>(*alto);
        if (w != *ancho || h != *alto || w < 1 || h < 1 || w > kMaxLado || h > kMaxLado || w * h > kMaxPixeles) {
            return std::unexpected(std::string("tamano de imagen no valido"));
        }
        auto rgba = arg_bytes(a, "rgba");
        if (!rgba) return std::unexpected(rgba.error());
        if (static_cast<qint64>(rgba->size()) != w * h * 4) {
            return std::unexpected("la imagen de " + std::to_string(w) + "x" + std::to_string(h) + " necesita " +
                                   std::to_string(w * h * 4) + " bytes RGBA y llegaron " +
                                   std::to_string(rgba->size()));
        }
        QImage imagen(static_cast<int>(w), static_cast<int>(h), QImage::Format_RGBA8888);
        for (int y = 0; y < imagen.height(); ++y) {
            std::memcpy(imagen.scanLine(y),
                        rgba->data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w) * 4,
                        static_cast<std::size_t>(w) * 4);
        }
        return guardar(c, std::move(imagen));
    });
    registro.registrar_inmediata(
        "imagen:desde_bytes", [](const ContextoOperacion& c, const json& a) -> ResultadoOperacion {
            auto bytes = arg_bytes(a, "bytes");
            if (!bytes) return std::unexpected(bytes.error());
            return guardar(c, decodificar(QByteArray(reinterpret_cast<const char*>(bytes->data()),
                                                     static_cast<qsizetype>(bytes->size()))));
        });
    // Only a file the person picked for this page in a dialog: a page does not get to read whatever
    // image it can name on the disk.
    registro.registrar_inmediata(
        "imagen:desde_fichero", [](const ContextoOperacion& c, const json& a) -> ResultadoOperacion {
            auto ruta = arg_texto(a, "ruta");
            if (!ruta) return std::unexpected(ruta.error());
            if (!c.registro->es_elegida(c.pagina.data(), *ruta)) {
                return std::unexpected("la pagina no puede leer " + *ruta + ": no se eligio en un dialogo");
            }
            QFile f(QString::fromStdString(*ruta));
            if (!f.open(QIODevice::ReadOnly)) return std::unexpected("no se pudo abrir " + *ruta);
            if (f.size() > kMaxFichero) return std::unexpected(*ruta + " es demasiado grande para una imagen");
            return guardar(c, decodificar(f.readAll()));
        });
    registro.registrar_inmediata("imagen:rgba", [](const ContextoOperacion& c, const json& a) -> ResultadoOperacion {
        return con(imagen_de(c, a), [](const std::shared_ptr<ImagenPagina>& i) {
            std::vector<std::uint8_t> r;
            r.reserve(static_cast<std::size_t>(i->imagen.width()) * static_cast<std::size_t>(i->imagen.height()) * 4);
            for (int y = 0; y < i->imagen.height(); ++y) {
                const auto* linea = i->imagen.constScanLine(y);
                r.insert(r.end(), linea, linea + static_cast<std::size_t>(i->imagen.width()) * 4);
            }
            return json(std::move(r));
        });
    });
    registro.registrar_inmediata("imagen:tamano", [](const ContextoOperacion& c, const json& a) -> ResultadoOperacion {
        return con(imagen_de(c, a), [](const std::shared_ptr<ImagenPagina>& i) {
            return json{{"ancho", i->imagen.width()}, {"alto", i->imagen.height()}};
        });
    });
}

void registrar_recursos(RegistroOperaciones& registro) {
    registro.registrar_inmediata("recurso:cerrar", [](const ContextoOperacion& c, const json& a) -> ResultadoOperacion {
        auto id = arg_recurso(a, "id");
        if (!id) return std::unexpected(id.error());
        if (!c.recursos().liberar(c.pagina.data(), *id)) return std::unexpected(texto_recurso_desconocido(*id));
        return nullptr;
    });
}

}  // namespace quendra::shell
