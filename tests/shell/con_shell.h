#pragma once
// Fixture of the shell tests: a shell over this build's context with a recording dispatcher, and the
// helpers the test pages use.

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QWebEnginePage>

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "doble_despachador.h"
#include "entorno_qt.h"
#include "shell/esquema.h"
#include "shell/shell.h"

namespace quendra::pruebas {

// Defines probar(clave, promesa): stores {ok, v} or {ok:false, e} under window.__r[clave]; a byte
// answer is stored as {bytes: [...]}.
inline const char* const kScriptProbar = R"js(
window.__r = window.__r || {};
window.probar = function (clave, promesa) {
  promesa.then(function (v) {
    window.__r[clave] = { ok: true, v: (v instanceof ArrayBuffer) ? { bytes: Array.from(new Uint8Array(v)) } : v };
  }, function (e) {
    window.__r[clave] = { ok: false, e: e };
  });
};
)js";

// The channel's client as Qt ships it, for test pages that talk to the transport directly.
inline std::string cliente_canal() {
    QFile f(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll().toStdString();
}

// An image of one colour encoded as PNG, as the JSON array of byte values a page sends.
inline nlohmann::json bytes_png(int ancho, int alto) {
    QImage imagen(ancho, alto, QImage::Format_RGBA8888);
    imagen.fill(QColor(10, 20, 30, 255));
    QByteArray codificada;
    QBuffer buffer(&codificada);
    buffer.open(QIODevice::WriteOnly);
    imagen.save(&buffer, "PNG");
    nlohmann::json bytes = nlohmann::json::array();
    for (char b : codificada) bytes.push_back(static_cast<unsigned char>(b));
    return bytes;
}

class ConShell : public ::testing::Test {
protected:
    void SetUp() override {
        // The toolkit's own dialogs, which a test can answer; the desktop's are out of its reach.
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        shell::OpcionesShell o;
        o.contexto = &contexto_pruebas();
        despachador = [this](LlamadaComando l) { return doble.despachar(std::move(l)); };
        o.despachar = [this](LlamadaComando l) { return despachador(std::move(l)); };
        o.anotar = [this](std::string_view texto) { anotaciones.emplace_back(texto); };
        o.consola = [](std::string_view ventana, std::string_view texto) {
            std::printf("[consola %.*s] %.*s\n", static_cast<int>(ventana.size()), ventana.data(),
                        static_cast<int>(texto.size()), texto.data());
        };
        shell_ = std::make_unique<shell::Shell>(std::move(o));
    }
    void TearDown() override { shell_.reset(); }

    shell::Shell& armazon() { return *shell_; }

    // Opens a window on `url` and waits until its page has loaded, with probar() defined.
    QWebEnginePage* abrir(const std::string& etiqueta, const std::string& url) {
        shell::OpcionesVentana o;
        o.etiqueta = etiqueta;
        o.url = url;
        o.titulo = etiqueta;
        o.ancho = 480;
        o.alto = 320;
        auto r = armazon().crear_ventana(o);
        EXPECT_TRUE(r) << (r ? "" : r.error());
        if (!r) return nullptr;
        QWebEnginePage* p = armazon().ventana(etiqueta)->pagina();
        EXPECT_TRUE(esperar_carga(p)) << url;
        ejecutar(p, kScriptProbar);
        return p;
    }

    // Runs `llamada` (a promise expression) in the page and waits for its outcome's JSON.
    std::string resultado(QWebEnginePage* p, const std::string& clave, const std::string& llamada) {
        evaluar(p, "probar('" + clave + "', " + llamada + "), true");
        return esperar_valor(p, "window.__r['" + clave + "']");
    }

    DespachadorDoble doble;
    // What the shell noted of what it refused without an answer.
    std::vector<std::string> anotaciones;
    // What the shell hands admitted calls to: the double unless a test puts the real dispatcher.
    std::function<bool(LlamadaComando)> despachador;

private:
    std::unique_ptr<shell::Shell> shell_;
};

}  // namespace quendra::pruebas
