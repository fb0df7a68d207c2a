#pragma once
// The command dispatcher: the one handler of every command call a page makes (after the shell has
// admitted it against the permission table).

#include "acciones/aplicacion.h"
#include "comandos/comando.h"
#include "comandos/llamada.h"

namespace quendra {

// Matches the name exactly against the command table.
//  - No command of that name: answers false and does not touch `llamada.responder`; the shell rejects
//    the call with "Command <name> not found".
//  - Synchronous command: decodes the arguments, runs the body and replies, all on the calling
//    thread, then answers true.
//  - Asynchronous command: moves the call into a task started with app.lanzar_tarea and answers true
//    at once; the task decodes, runs and replies on a runtime thread.
// Every handled call is replied to exactly once, also when the body throws or the task is dropped.
// `app` must outlive every task the dispatcher starts (stop the runtime before destroying it).
// Nothing of the call (payload, refusal texts) is logged.
bool despachar_comando(Aplicacion& app, LlamadaComando llamada);

// Runs one given command for the call, with the same modes and the same one-reply guarantee as
// despachar_comando (which looks the command up and calls this). `comando` must outlive the call.
void ejecutar_comando(Aplicacion& app, const Comando& comando, LlamadaComando llamada);

}  // namespace quendra
