#pragma once
// What setup installs around the windows: the notice window and the confirmation windows behind the
// application handle, the link scheme and the links this process was started with, the tray, and
// the handling of later launches (their links and bringing a window forward).

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "acciones/aplicacion.h"
#include "app/instancia/bandeja.h"
#include "app/instancia/enlaces.h"
#include "app/instancia/instancia_unica.h"
#include "app/ventanas/ventana_configuracion.h"
#include "shell/shell.h"

namespace quendra {

// "setup: ventana de avisos": the hidden window, and the handle's notices and confirmations.
std::expected<void, std::string> instalar_avisos(shell::Shell& shell, Aplicacion& app);

// Where links lead: "abrir" opens the document, "subir" uploads a folder; both for the configured
// server only.
DestinosEnlace destinos_enlace(Aplicacion& app);

// "setup: deep-link register_all": the scheme for this user, on the blocking pool (the call returns at
// once; a failure is ignored). Closing the application stops it.
void registrar_enlaces(Aplicacion& app);

// "setup: deep-link get_current": this process's own links, in order.
void atender_enlaces_iniciales(Aplicacion& app, const std::vector<std::string>& argumentos);

// "setup: bandeja creada": the tray, owned by the shell; its check item becomes the configuration
// save's check mark.
std::expected<Bandeja*, std::string> crear_bandeja(shell::Shell& shell, Aplicacion& app, TerminarAplicacion terminar);

// A later launch: its links through the deep-link path; without a link of our scheme, the main or
// configuration window comes forward (or is created).
struct EntornoSegunda {
    shell::Shell* shell = nullptr;
    DestinosEnlace destinos;
    std::function<void()> crear_inicial;  // main window when a server is configured, else configuration
};
void segunda_instancia(const EntornoSegunda& entorno, const PeticionSegunda& peticion);

// Hands the instance's later launches to segunda_instancia from now on.
void atender_segundas_instancias(InstanciaUnica& instancia, shell::Shell& shell, Aplicacion& app);

// A later launch that a live instance did not take ends with this code.
inline constexpr int kCodigoInstanciaSinRespuesta = 1;

// At the very start, with the application object built: either this process becomes the instance
// (kept in `instancia`; when the running one was closing, once it has ended), or the process is to
// end with the code answered: 0 when the running instance handled its command line,
// kCodigoInstanciaSinRespuesta when an instance is alive but did not take it within `esperas` (said
// on standard error and, in the program with its display, in a message box the person closes). Instance files that cannot be used at all are reported on standard error and
// the run goes on without single instance.
std::optional<int> reclamar_instancia_proceso(std::unique_ptr<InstanciaUnica>& instancia,
                                              const EsperasInstancia& esperas = {});

// The process's arguments as texts (QCoreApplication's, the program first).
std::vector<std::string> argumentos_proceso();

}  // namespace quendra
