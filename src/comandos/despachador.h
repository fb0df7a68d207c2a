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
//  - Synchronous command: runs on the calling thread (the main thread, through app.en_hilo_principal
//    when not in place), in the order its window (by label) made its synchronous calls. With nothing
//    of its window before it and a payload of at most 64 KiB, it decodes, runs and replies in place
//    before answering true. A larger payload is counted and parsed on a task instead, never on the
//    calling thread, once every call its window made before it has run; the body then runs there,
//    and so do the calls behind it.
//  - Asynchronous command: moves the call into a task started with app.lanzar_tarea and answers true
//    at once; the task decodes, runs and replies on a runtime thread.
// A payload over 64 KiB is counted first (no tree is built) and its values are set aside from the
// process's budget (presupuesto_carga) before it is parsed; while they do not fit, the call waits
// holding no thread, and goes on on a new task once they do. The parsed tree and the payload's text
// are freed, and the values given back, once the arguments are read, before the body runs.
// Every asynchronous call (it waits for a task), any call over 64 KiB, and any call that must wait
// behind its window's earlier calls, is charged its payload's bytes on the process's bound on waiting
// calls (util/presupuesto_espera.h) until its text is freed, as soon as it is parsed; with no room
// there it is answered kOcupadoEnEspera at once and not queued.
// Every handled call is replied to exactly once, also when the body throws or the task is dropped.
// `app` must outlive every task the dispatcher starts and every call it holds waiting (stop the
// runtime, and let the calls in flight end, before destroying it).
// Nothing of the call (payload, refusal texts) is logged.
bool despachar_comando(Aplicacion& app, LlamadaComando llamada);

// Runs one given command for the call, with the same modes and the same one-reply guarantee as
// despachar_comando (which looks the command up and calls this). `comando` must outlive the call.
void ejecutar_comando(Aplicacion& app, const Comando& comando, LlamadaComando llamada);

}  // namespace quendra
