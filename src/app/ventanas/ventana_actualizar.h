#pragma once
// The update window "actualizar" on the local page actualizar.html, and the steps an update run
// takes through the shell: the question, its progress, closing it, saving the windows' state and
// ending the process.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "acciones/actualizar/flujo.h"
#include "acciones/aplicacion.h"
#include "contexto/contexto.h"
#include "shell/shell.h"

namespace quendra {

// Main thread: opens the window and gives `respuesta` how the question ended, once, on the main
// thread. Only the window itself, on our local page, can answer: a server page's
// "actualizar-respuesta" is not heard. A window that cannot be built (one is still open from another
// run) ends it at once as sin_ventana, with nothing to close; the window destroyed before an answer
// is rechaza. The answer's `cerrar` closes this question's window only, never a later one.
void preguntar_en_ventana(shell::Shell& shell, const std::string& nueva, const std::string& actual,
                          std::function<void(FinPregunta)> respuesta);

// The flow's steps on this shell and handle: windows through the main thread, releasing the open
// documents, saving the windows' state, `salir` to end the process.
std::shared_ptr<const EntornoActualizacion> entorno_actualizacion(shell::Shell& shell, Aplicacion& app,
                                                                  const Contexto& contexto,
                                                                  const AjustesActualizacion& ajustes,
                                                                  std::function<void(int)> terminar);

}  // namespace quendra
