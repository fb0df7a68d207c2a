/*
 * Starts gnome-keyring-daemon on the private session bus held in bus_, gives it the unlock
 * password through a pipe on its standard input, and waits with gdbus until the Secret Service
 * name appears. Any failing step stores a message in error_ and returns early, so listo() turns
 * false; the destructor stops the daemon.
 */
#include "llavero.h"

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "plataforma/procesos.h"

extern char** environ;

namespace quendra::pruebas {

LlaveroPrivado::LlaveroPrivado() {
    // bus_ is a member, built before this body runs, so the bus is already up or has already
    // failed here.
    if (!bus_.lista()) {
        error_ = "sin bus privado: " + bus_.error();
        return;
    }
    int tubo[2];
    if (::pipe(tubo) != 0) {
        error_ = "sin tubo";
        return;
    }
    posix_spawn_file_actions_t acciones;
    posix_spawn_file_actions_init(&acciones);
    posix_spawn_file_actions_adddup2(&acciones, tubo[0], 0);
    // The child must not keep the write end, or the daemon would never see end of input once the
    // parent closes its copy.
    posix_spawn_file_actions_addclose(&acciones, tubo[1]);
    posix_spawn_file_actions_addopen(&acciones, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&acciones, 2, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets", nullptr};
    const int e = ::posix_spawnp(&demonio_, argv[0], &acciones, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&acciones);
    ::close(tubo[0]);
    if (e != 0) {
        ::close(tubo[1]);
        // Resetting to -1 keeps the destructor from signalling a process that never started.
        demonio_ = -1;
        error_ = "gnome-keyring-daemon no arranca";
        return;
    }
    // The unlock password on its standard input, then end of input.
    const std::string clave = "llavero de prueba";
    // A short write still goes on to the bus wait; it is only reported at the end.
    const bool escrita = ::write(tubo[1], clave.data(), clave.size()) == static_cast<ssize_t>(clave.size());
    ::close(tubo[1]);
    // Ready once the service's name is on the bus: gdbus waits for it to appear.
    OrdenPrograma espera;
    espera.programa = "gdbus";
    espera.argumentos = {"wait", "--session", "--timeout", "30", "org.freedesktop.secrets"};
    // This is ten seconds above gdbus's own 30-second timeout, so gdbus's timeout normally comes
    // first.
    espera.limite = std::chrono::seconds(40);
    const auto r = ejecutar_programa(espera);
    if (!escrita || !r || r->codigo != 0) error_ = "el Secret Service no aparecio en el bus privado";
}

LlaveroPrivado::~LlaveroPrivado() {
    if (demonio_ > 0) {
        ::kill(demonio_, SIGTERM);
        ::waitpid(demonio_, nullptr, 0);
    }
}

}  // namespace quendra::pruebas
