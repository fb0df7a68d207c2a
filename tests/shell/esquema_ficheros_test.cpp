// The local files' scheme: pages of admitted origins read the files of the pages' file scope, and
// nothing else.

#include <QImage>
#include <QTemporaryDir>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "acciones/subir/ambito.h"
#include "con_shell.h"
#include "servidor_pruebas.h"
#include "shell/esquema_ficheros.h"

namespace quendra::pruebas {
namespace {

namespace fs = std::filesystem;
using Error = QWebEngineUrlRequestJob::Error;

// Lets pages read local files through a custom URL scheme, limited to admitted origins and to what
// the file scope grants. The fixture builds a temporary tree of PNG images of distinct sizes plus
// symbolic links, grants parts of it to an AmbitoFicheros, and installs that scope's opener in the
// shell. Tests either call the scheme's abrir directly, mapping the returned descriptor back to a
// real path, or load images in a real engine page. kPagina's cargar stores each image's natural
// size as "WxH", or "error", in window.__img under a key that the fixture then polls.
const char* const kPagina = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>prueba</title></head><body>
<script>
window.__img = {};
window.cargar = function (clave, url) {
  var i = new Image();
  i.onload = function () { window.__img[clave] = i.naturalWidth + 'x' + i.naturalHeight; };
  i.onerror = function () { window.__img[clave] = 'error'; };
  i.src = url;
};
</script></body></html>)html";

// A scope over a private folder: one file handed alone, a folder handed with everything below it,
// and a neighbour file never handed.
class EsquemaFicheros : public ConShell {
protected:
    // ConShell::SetUp must run before armazon() is used. canonical resolves any links in the
    // temporary root, so expected paths match what /proc reports for descriptors opened below it.
    void SetUp() override {
        ConShell::SetUp();
        ASSERT_TRUE(temporal_.isValid());
        raiz_ = fs::canonical(fs::path(temporal_.path().toStdString()));
        fs::create_directories(raiz_ / "carpeta" / "sub");
        fs::create_directories(raiz_ / "disco");
        // The sizes 3x2, 5x4, 7x6 and 9x8 are all different, so the size an engine load reports
        // shows which file was actually served.
        imagen("foto #1 100%.png", 3, 2);
        imagen("fuera.png", 5, 4);
        imagen("carpeta/sub/dentro.png", 7, 6);
        imagen("disco/elegida.png", 9, 8);
        // Links planted in the handed folder, and a Documents folder that is a link to another disk.
        fs::create_symlink("../fuera.png", raiz_ / "carpeta" / "enlace.png");
        // A folder link inside the granted folder that points into the process's own /proc entry;
        // reading through it must be refused.
        fs::create_directory_symlink("/proc/self", raiz_ / "carpeta" / "proc");
        fs::create_directory_symlink(raiz_ / "disco", raiz_ / "Documentos");
        // The boolean marks whether everything below the path is granted: true only for carpeta.
        // The third grant names elegida.png through the Documentos link, and requests for it are
        // expected to open disco/elegida.png.
        ambito_->anadir(raiz_ / "foto #1 100%.png", false);
        ambito_->anadir(raiz_ / "carpeta", true);
        ambito_->anadir(raiz_ / "Documentos" / "elegida.png", false);
        // The lambda copies the shared_ptr, so the scope stays alive for as long as the shell
        // keeps the callback.
        armazon().fijar_ambito_ficheros([a = ambito_](const fs::path& r) { return a->abrir_para_leer(r); });
    }

    // Only the dimensions matter; the red fill is arbitrary. A failed ASSERT here returns from
    // this helper only, not from SetUp.
    void imagen(const std::string& nombre, int ancho, int alto) {
        QImage img(ancho, alto, QImage::Format_RGB32);
        img.fill(Qt::red);
        ASSERT_TRUE(img.save(QString::fromStdString((raiz_ / nombre).string()), "PNG"));
    }

    // The scheme's address of a path below the folder, `resto` already percent-encoded.
    QUrl url(const std::string& resto) const {
        return QUrl::fromEncoded(QByteArray("quendra-fichero://localhost") +
                                 QUrl::toPercentEncoding(QString::fromStdString(raiz_.string()), "/") + "/" +
                                 QByteArray::fromStdString(resto));
    }

    // The same address as the page interface builds it.
    std::string url_de_pagina(QWebEnginePage* p, const std::string& nombre) const {
        // evaluar returns the script's result as JSON text, so a string comes back quoted; the
        // next line strips one character from each end when there are at least two.
        const std::string texto = evaluar(p, "quendra.urlDeFichero(" + std::string("'") + (raiz_ / nombre).string() + "')");
        return texto.size() >= 2 ? texto.substr(1, texto.size() - 2) : texto;
    }

    // ejecutar only starts the load. esperar_valor waits for the key to appear and returns its
    // JSON text, which is why the expectations read "\"3x2\"" or "\"error\"".
    std::string cargar(QWebEnginePage* p, const std::string& clave, const std::string& url_texto) {
        ejecutar(p, "cargar('" + clave + "', '" + url_texto + "')");
        return esperar_valor(p, "window.__img['" + clave + "']");
    }

    QTemporaryDir temporal_;
    fs::path raiz_;
    std::shared_ptr<AmbitoFicheros> ambito_ = std::make_shared<AmbitoFicheros>();
};

// Absolute paths are normalised lexically, so ".." may climb to /etc/passwd here; deciding what
// may be read is left to the scope. Relative paths, the empty string and a path with an embedded
// NUL all give nullopt.
TEST(RutaDeFichero, SoloRutasAbsolutasYNormalizadas) {
    const std::vector<std::pair<QString, std::optional<fs::path>>> casos = {
        {QStringLiteral("/a/b.png"), fs::path("/a/b.png")},
        {QStringLiteral("/a/./b//c.png"), fs::path("/a/b/c.png")},
        {QStringLiteral("/a/sub/../../etc/passwd"), fs::path("/etc/passwd")},
        {QStringLiteral("a/b.png"), std::nullopt},
        {QStringLiteral("../a.png"), std::nullopt},
        {QString(), std::nullopt},
        {QStringLiteral("/a/b.png") + QChar(u'\0') + QStringLiteral(".txt"), std::nullopt},
    };
    for (const auto& [texto, esperado] : casos) EXPECT_EQ(shell::ruta_de_fichero(texto), esperado) << texto.toStdString();
}

// The file a request opened (the descriptor closed), or why none.
std::expected<fs::path, Error> abierto(const std::expected<int, Error>& fd) {
    // An error from the scheme passes through unchanged.
    if (!fd) return std::unexpected(fd.error());
    // /proc/self/fd/N names the file the descriptor really refers to, with every link resolved, so
    // a request made through a link shows where it landed. The descriptor is closed once it has
    // been read, so no case leaves one open.
    const fs::path ruta = fs::read_symlink("/proc/self/fd/" + std::to_string(*fd));
    ::close(*fd);
    return ruta;
}

TEST_F(EsquemaFicheros, SirveSoloLoQueElAmbitoAdmiteAPaginasAdmitidas) {
    const QUrl admitida(QStringLiteral("http://localhost:3000"));
    struct Caso {
        const char* nombre;
        QUrl url;
        QByteArray metodo;
        QUrl iniciador;
        std::expected<fs::path, Error> esperado;
    };
    const auto denegada = std::unexpected(Error::RequestDenied);
    const auto no_encontrada = std::unexpected(Error::UrlNotFound);
    // Anything that escapes the scope, whether by encoded or plain "..", by a link inside the
    // folder or from outside it, is RequestDenied. A missing file, or the folder itself, inside
    // the scope is UrlNotFound. Documentos/elegida.png is served because the grant was made
    // through that same link.
    const std::vector<Caso> casos = {
        {"fichero elegido", url("foto%20%231%20100%25.png"), "GET", admitida, raiz_ / "foto #1 100%.png"},
        {"dentro de carpeta recursiva", url("carpeta/sub/dentro.png"), "GET", admitida,
         raiz_ / "carpeta/sub/dentro.png"},
        {"pagina local", url("carpeta/sub/dentro.png"), "GET", QUrl(QStringLiteral("quendra-app://local")),
         raiz_ / "carpeta/sub/dentro.png"},
        {"fuera del ambito", url("fuera.png"), "GET", admitida, denegada},
        {"sale de la carpeta con ..", url("carpeta%2F..%2Ffuera.png"), "GET", admitida, denegada},
        {"sale de la carpeta con .. sin codificar", url("carpeta/sub/../../fuera.png"), "GET", admitida, denegada},
        {"origen ajeno", url("carpeta/sub/dentro.png"), "GET", QUrl(QStringLiteral("http://127.0.0.1:45678")),
         denegada},
        {"sin iniciador", url("carpeta/sub/dentro.png"), "GET", QUrl(), denegada},
        {"otro host", QUrl(QStringLiteral("quendra-fichero://otro") + QString::fromStdString(raiz_.string()) +
                           QStringLiteral("/carpeta/sub/dentro.png")),
         "GET", admitida, denegada},
        {"otro metodo", url("carpeta/sub/dentro.png"), "POST", admitida, denegada},
        {"falta en la carpeta", url("carpeta/falta.png"), "GET", admitida, no_encontrada},
        {"la carpeta misma", url("carpeta/sub"), "GET", admitida, no_encontrada},
        // A link inside the handed folder serves only what lies inside it.
        {"enlace que sale de la carpeta", url("carpeta/enlace.png"), "GET", admitida, denegada},
        {"enlace al proceso", url("carpeta/proc/environ"), "GET", admitida, denegada},
        {"elegida por una carpeta enlazada", url("Documentos/elegida.png"), "GET", admitida,
         raiz_ / "disco/elegida.png"},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(abierto(armazon().esquema_ficheros().abrir(c.url, c.metodo, c.iniciador)), c.esperado) << c.nombre;
    }
}

TEST_F(EsquemaFicheros, SinAmbitoNoSirveNada) {
    // An empty function removes the scope, so even an admitted page's request for a granted file
    // is refused.
    armazon().fijar_ambito_ficheros({});
    EXPECT_EQ(armazon().esquema_ficheros().abrir(url("carpeta/sub/dentro.png"), "GET",
                                                 QUrl(QStringLiteral("http://localhost:3000"))),
              std::unexpected(Error::RequestDenied));
}

// Through the real engine: the page interface's address loads in an <img> of an admitted page, and
// of no other.
TEST_F(EsquemaFicheros, UnaPaginaAdmitidaCargaImagenesDelAmbito) {
    ServidorPaginas servidor(3000);
    servidor.pagina("/pagina.html", kPagina);
    ASSERT_TRUE(servidor.iniciar());
    ServidorPaginas ajeno;
    ajeno.pagina("/pagina.html", kPagina);
    ASSERT_TRUE(ajeno.iniciar());

    QWebEnginePage* p = abrir("main", "http://localhost:3000/pagina.html");
    ASSERT_NE(p, nullptr);
    const std::string elegida = url_de_pagina(p, "foto #1 100%.png");
    // The page interface escapes the space, '#' and '%' exactly as url() does.
    EXPECT_EQ(elegida, url("foto%20%231%20100%25.png").toString(QUrl::FullyEncoded).toStdString());
    EXPECT_EQ(cargar(p, "elegida", elegida), "\"3x2\"");
    EXPECT_EQ(cargar(p, "recursiva", url_de_pagina(p, "carpeta/sub/dentro.png")), "\"7x6\"");
    // A denial, a missing file and an outward link all look the same to the page: the image simply
    // fails to load.
    EXPECT_EQ(cargar(p, "fuera", url_de_pagina(p, "fuera.png")), "\"error\"");
    EXPECT_EQ(cargar(p, "falta", url_de_pagina(p, "carpeta/falta.png")), "\"error\"");
    EXPECT_EQ(cargar(p, "enlace", url_de_pagina(p, "carpeta/enlace.png")), "\"error\"");
    EXPECT_EQ(cargar(p, "enlazada", url_de_pagina(p, "Documentos/elegida.png")), "\"9x8\"");
    // A relative path makes urlDeFichero throw a TypeError instead of building an address.
    EXPECT_EQ(evaluar(p, "(function(){ try { quendra.urlDeFichero('carpeta/sub/dentro.png'); return 'sin error'; } "
                         "catch (e) { return e instanceof TypeError; } })()"),
              "true");

    QWebEnginePage* otra = abrir("otra", "http://127.0.0.1:" + std::to_string(ajeno.puerto()) + "/pagina.html");
    ASSERT_NE(otra, nullptr);
    // The very address that loaded in the admitted page fails when the page of the other origin
    // loads it.
    EXPECT_EQ(cargar(otra, "elegida", elegida), "\"error\"");
}

}  // namespace
}  // namespace quendra::pruebas
