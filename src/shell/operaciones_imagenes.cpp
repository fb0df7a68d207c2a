// Images a page makes (from pixels, from an encoded file's bytes, or from a file the person chose
// for it) and reads back; menus and tray icons show them.
//
// Every image's pixels are charged to its page's budget before it is made, so a page holds a
// bounded amount however many it makes; an encoded image is charged by the size its header
// declares, then decoded on one of the registry's threads (a large one takes seconds, which no
// window waits for).

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QPointer>
#include <array>
#include <cstring>

#include "shell/recursos_pagina.h"
#include "shell/shell.h"

namespace quendra::shell {
namespace {

using nlohmann::json;

// Past this a page's image would only be a way to take memory.
constexpr qint64 kMaxLado = 16384;
constexpr qint64 kMaxPixeles = qint64{64} << 20;
constexpr qint64 kMaxFichero = qint64{256} << 20;
// The longest answer imagen:rgba writes: its text is written off the main thread, but the channel
// encodes and sends it from there, so a larger image is refused rather than read back (a 256 px
// icon's pixels fit).
constexpr std::size_t kMaxRespuestaRgba = std::size_t{4} << 20;

std::size_t bytes_rgba(QSize s) { return static_cast<std::size_t>(s.width()) * static_cast<std::size_t>(s.height()) * 4; }

bool tamano_admitido(QSize s) {
    return s.isValid() && s.width() <= kMaxLado && s.height() <= kMaxLado &&
           qint64{s.width()} * s.height() <= kMaxPixeles;
}

std::string texto_tamano(QSize s) { return std::to_string(s.width()) + "x" + std::to_string(s.height()); }

const std::string kIlegible = "la imagen no se pudo leer";

ResultadoOperacion guardar(const ContextoOperacion& c, QImage imagen) {
    if (imagen.isNull()) return std::unexpected(kIlegible);
    auto cargo = c.recursos().cargar(c.pagina.data(), bytes_rgba(imagen.size()));
    if (!cargo) return std::unexpected(cargo.error());
    auto i = std::make_shared<ImagenPagina>();
    i->imagen = std::move(imagen);
    i->cargo = std::move(*cargo);
    return c.recursos().anadir(c.pagina.data(), std::move(i));
}

std::expected<std::shared_ptr<ImagenPagina>, std::string> imagen_de(const ContextoOperacion& c, const json& a,
                                                                    std::string_view nombre = "id") {
    auto id = arg_recurso(a, nombre);
    if (!id) return std::unexpected(id.error());
    auto i = c.recursos().buscar<ImagenPagina>(c.pagina.data(), *id);
    if (!i) return std::unexpected(texto_recurso_desconocido(*id));
    return i;
}

// Opens the encoded image anew each time (once for its header, once to decode it, on another
// thread): null when it cannot.
using Abridor = std::function<std::unique_ptr<QIODevice>()>;

// Reads the declared size, charges it (and `en_memoria`, the encoded bytes held until decoded), and
// answers the new handle once decoded.
void leer_imagen(const ContextoOperacion& c, const Abridor& abrir, std::size_t en_memoria, RespuestaOperacion responder) {
    QSize tamano;
    if (auto d = abrir()) tamano = QImageReader(d.get()).size();
    if (!tamano.isValid()) return responder(std::unexpected(kIlegible));
    if (!tamano_admitido(tamano)) {
        return responder(std::unexpected("la imagen de " + texto_tamano(tamano) + " es demasiado grande"));
    }
    auto cargo = c.recursos().cargar(c.pagina.data(), bytes_rgba(tamano) + en_memoria);
    if (!cargo) return responder(std::unexpected(cargo.error()));
    auto trabajo = [abrir, tamano, cargo = std::make_shared<Cargo>(std::move(*cargo)), pagina = c.pagina,
                    registro = QPointer<RegistroOperaciones>(c.registro), cerrado = c.registro->cerrado(),
                    publicar = c.shell->publicador(), responder] {
        if (cerrado->load()) {
            responder(std::unexpected(std::string("la aplicacion se esta cerrando")));
            return;
        }
        QImage imagen;
        if (auto d = abrir()) {
            QImageReader lector(d.get());
            // The same size the charge was made for, or nothing (the file changed meanwhile).
            if (lector.size() == tamano) lector.read(&imagen);
        }
        if (!imagen.isNull()) imagen.convertTo(QImage::Format_RGBA8888);
        if (imagen.size() != tamano) imagen = QImage();
        // Without a main thread to go back to, the image and its charge simply go here.
        publicar([imagen, cargo, pagina, registro, responder]() mutable {
            if (imagen.isNull()) return responder(std::unexpected(kIlegible));
            // The page may have gone, or moved on to another document, while it was decoded.
            if (!registro || !pagina || !registro->recursos().vigente(pagina.data(), *cargo)) {
                return responder(std::unexpected(std::string("la pagina cambio mientras se leia la imagen")));
            }
            auto i = std::make_shared<ImagenPagina>();
            cargo->ajustar(bytes_rgba(imagen.size()));  // less: always fits
            i->imagen = std::move(imagen);
            i->cargo = std::move(*cargo);
            responder(ValorOperacion(json(registro->recursos().anadir(pagina.data(), std::move(i)))));
        });
    };
    c.registro->hilos().start(std::move(trabajo));
}

ResultadoOperacion rgba_demasiado_grande(const QImage& imagen) {
    return std::unexpected("la imagen de " + texto_tamano(imagen.size()) +
                           " es demasiado grande para leerla: sus bytes pasarian de " +
                           std::to_string(kMaxRespuestaRgba >> 20) + " MiB de texto");
}

// The pixels as the JSON array of byte values pages read, written straight as text: one value per
// byte would take tens of bytes each. Refused when the text would pass kMaxRespuestaRgba.
ResultadoOperacion rgba_como_texto(const QImage& imagen) {
    static const auto kCifras = [] {
        std::array<std::array<char, 4>, 256> t{};
        for (int b = 0; b < 256; ++b) {
            const std::string s = std::to_string(b);
            std::memcpy(t[static_cast<std::size_t>(b)].data(), s.data(), s.size());
            t[static_cast<std::size_t>(b)][3] = static_cast<char>(s.size());
        }
        return t;
    }();
    const auto ancho_linea = static_cast<std::size_t>(imagen.width()) * 4;
    std::size_t largo = 2 + bytes_rgba(imagen.size()) - 1;  // brackets and commas
    for (int y = 0; y < imagen.height(); ++y) {
        const uchar* linea = imagen.constScanLine(y);
        for (std::size_t x = 0; x < ancho_linea; ++x) largo += static_cast<std::size_t>(kCifras[linea[x]][3]);
        if (largo > kMaxRespuestaRgba) return rgba_demasiado_grande(imagen);
    }
    std::string texto;
    texto.reserve(largo);
    texto += '[';
    for (int y = 0; y < imagen.height(); ++y) {
        const uchar* linea = imagen.constScanLine(y);
        for (std::size_t x = 0; x < ancho_linea; ++x) {
            if (texto.size() > 1) texto += ',';
            const auto& cifras = kCifras[linea[x]];
            texto.append(cifras.data(), static_cast<std::size_t>(cifras[3]));
        }
    }
    texto += ']';
    return JsonEscrito{std::move(texto)};
}

}  // namespace

std::expected<std::shared_ptr<const IconoPagina>, std::string> icono_de_argumento(const ContextoOperacion& c,
                                                                                const json& a,
                                                                                std::string_view nombre) {
    auto i = imagen_de(c, a, nombre);
    if (!i) return std::unexpected(i.error());
    ImagenPagina& imagen = **i;
    if (imagen.icono) return imagen.icono;
    // A large image is first thinned to twice the icon's side (cheap: it reads only the pixels it
    // keeps), then smoothed: smoothing a whole large image would hold the main thread.
    QImage pequena = imagen.imagen;
    if (pequena.width() > 2 * kLadoIcono || pequena.height() > 2 * kLadoIcono) {
        pequena = pequena.scaled(2 * kLadoIcono, 2 * kLadoIcono, Qt::KeepAspectRatio, Qt::FastTransformation);
    }
    if (pequena.width() > kLadoIcono || pequena.height() > kLadoIcono) {
        pequena = pequena.scaled(kLadoIcono, kLadoIcono, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    auto cargo = c.recursos().cargar(c.pagina.data(), bytes_rgba(pequena.size()));
    if (!cargo) return std::unexpected(cargo.error());
    auto icono = std::make_shared<IconoPagina>();
    icono->icono = QIcon(QPixmap::fromImage(pequena));
    icono->cargo = std::move(*cargo);
    imagen.icono = std::move(icono);
    return imagen.icono;
}

void registrar_imagenes(RegistroOperaciones& registro) {
    registro.registrar_inmediata("imagen:nueva", [](const ContextoOperacion& c, const json& a) -> ResultadoOperacion {
        for (const char* lado : {"ancho", "alto"}) {
            if (auto n = arg_numero(a, lado); !n) return std::unexpected(n.error());
        }
        auto ancho = arg_entero(a, "ancho", 1, kMaxLado);
        auto alto = arg_entero(a, "alto", 1, kMaxLado);
        if (!ancho || !alto || *ancho * *alto > kMaxPixeles) {
            return std::unexpected(std::string("tamano de imagen no valido"));
        }
        const auto w = *ancho;
        const auto h = *alto;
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
    registro.registrar("imagen:desde_bytes", [](const ContextoOperacion& c, const json& a, RespuestaOperacion r) {
        auto bytes = arg_bytes(a, "bytes");
        if (!bytes) return r(std::unexpected(bytes.error()));
        const QByteArray datos(reinterpret_cast<const char*>(bytes->data()), static_cast<qsizetype>(bytes->size()));
        leer_imagen(
            c,
            [datos]() -> std::unique_ptr<QIODevice> {
                auto b = std::make_unique<QBuffer>();
                b->setData(datos);
                if (!b->open(QIODevice::ReadOnly)) return nullptr;
                return b;
            },
            static_cast<std::size_t>(datos.size()), std::move(r));
    });
    // Only a file the person picked for this page in a dialog: a page does not get to read whatever
    // image it can name on the disk.
    registro.registrar("imagen:desde_fichero", [](const ContextoOperacion& c, const json& a, RespuestaOperacion r) {
        auto ruta = arg_texto(a, "ruta");
        if (!ruta) return r(std::unexpected(ruta.error()));
        if (!c.registro->es_elegida(c.pagina.data(), *ruta)) {
            return r(std::unexpected("la pagina no puede leer " + *ruta + ": no se eligio en un dialogo"));
        }
        const QString nombre = QString::fromStdString(*ruta);
        QFile f(nombre);
        if (!f.open(QIODevice::ReadOnly)) return r(std::unexpected("no se pudo abrir " + *ruta));
        if (f.size() > kMaxFichero) return r(std::unexpected(*ruta + " es demasiado grande para una imagen"));
        leer_imagen(
            c,
            [nombre]() -> std::unique_ptr<QIODevice> {
                auto d = std::make_unique<QFile>(nombre);
                if (!d->open(QIODevice::ReadOnly)) return nullptr;
                return d;
            },
            0, std::move(r));
    });
    // Written on one of the registry's threads: the text of a large image takes a while. The image
    // read is shared, not copied, and charged once more while it is read, so that reads queued up
    // behind each other hold no more than the page may.
    registro.registrar("imagen:rgba", [](const ContextoOperacion& c, const json& a, RespuestaOperacion responder) {
        auto i = imagen_de(c, a);
        if (!i) return responder(std::unexpected(i.error()));
        const QImage imagen = (*i)->imagen;
        // Every byte takes at least two characters ("0,"): whatever passes that is refused here.
        if (2 * bytes_rgba(imagen.size()) > kMaxRespuestaRgba + 1) return responder(rgba_demasiado_grande(imagen));
        auto cargo = c.recursos().cargar(c.pagina.data(), bytes_rgba(imagen.size()));
        if (!cargo) return responder(std::unexpected(cargo.error()));
        c.registro->hilos().start([imagen, cargo = std::make_shared<Cargo>(std::move(*cargo)),
                                   cerrado = c.registro->cerrado(), responder] {
            if (cerrado->load()) return responder(std::unexpected(std::string("la aplicacion se esta cerrando")));
            responder(rgba_como_texto(imagen));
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
