#pragma once
// What the shell tests share in one process: a private display, a private HOME, one QApplication
// able to run the web engine, this build's context, and small helpers to wait for pages.

#include <QString>
#include <QVariant>

#include <chrono>
#include <functional>
#include <string>

#include "contexto/contexto.h"

class QWebEnginePage;

namespace quendra::pruebas {

// This build's context (built once).
const Contexto& contexto_compilacion();

// The same context serving the tests' own local pages instead of the application's: "index.html"
// (with the build's "styles.css" and no script of its own) and "styles.css".
const Contexto& contexto_pruebas();

// Processes events until `condicion` holds or `limite` passes; answers whether it holds. The limit
// only keeps a broken test from hanging; nothing is measured.
bool esperar(const std::function<bool()>& condicion, std::chrono::milliseconds limite = std::chrono::seconds(60));

// Evaluates `expresion` in the page's main frame and answers JSON.stringify of its value (empty
// when undefined or when the page cannot answer).
std::string evaluar(QWebEnginePage* pagina, const std::string& expresion);

// Runs statements in the page's main frame and waits until they have run.
void ejecutar(QWebEnginePage* pagina, const std::string& codigo);

// Waits until `expresion` is defined in the page and answers its JSON text.
std::string esperar_valor(QWebEnginePage* pagina, const std::string& expresion);

// Waits for the end of the load the page has under way (call it before events are processed after
// the load started); answers whether the page loaded.
bool esperar_carga(QWebEnginePage* pagina);

}  // namespace quendra::pruebas
