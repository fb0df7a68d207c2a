/*
 * Forks once per run: the child counts its hook's calls and kills itself with SIGKILL on the call
 * numbered n, and the parent sorts the run by how the child ended. Also a reaped process id and a
 * folder's tree as a map.
 */
#include "soporte/corte.h"

#include "soporte/entorno.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace quendra::pruebas {

ResultadoCorte cortar_en_paso(std::size_t n, const std::function<bool(const GanchoDisco&)>& trabajo) {
    const pid_t hijo = ::fork();
    if (hijo < 0) return ResultadoCorte::fallido;
    if (hijo == 0) {
        std::size_t dados = 0;
        const GanchoDisco gancho = [&dados, n](std::string_view, const std::filesystem::path&) {
            // Post-increment compares before counting: n = 0 dies on the first step, n = 2 lets
            // steps 0 and 1 through and dies on the third.
            if (dados++ == n) ::kill(::getpid(), SIGKILL);
        };
        // No destructor, no exit handler: the child ends as the work leaves it.
        ::_exit(trabajo(gancho) ? 0 : 1);
    }
    int estado = 0;
    // Waits again only when a signal interrupted the wait.
    while (::waitpid(hijo, &estado, 0) < 0 && errno == EINTR) {
    }
    // Any SIGKILL counts as the cut, whoever sent it.
    if (WIFSIGNALED(estado) && WTERMSIG(estado) == SIGKILL) return ResultadoCorte::cortado;
    return WIFEXITED(estado) && WEXITSTATUS(estado) == 0 ? ResultadoCorte::terminado : ResultadoCorte::fallido;
}

pid_t pid_terminado() {
    const pid_t hijo = ::fork();
    // The child ends at once and is reaped, so its id names no live process unless the system
    // gives it out again.
    if (hijo == 0) ::_exit(0);
    int estado = 0;
    ::waitpid(hijo, &estado, 0);
    return hijo;
}

std::map<std::string, std::string> arbol_de(const std::filesystem::path& carpeta) {
    std::map<std::string, std::string> r;
    std::error_code ec;
    // An error ends the walk quietly, leaving what was read so far.
    for (std::filesystem::recursive_directory_iterator it(carpeta, ec), fin; !ec && it != fin; it.increment(ec)) {
        const std::string relativa = it->path().lexically_relative(carpeta).string();
        // Tested before is_directory, which follows links, so a link to a folder is recorded as a
        // link.
        if (it->is_symlink()) {
            r[relativa] = "-> " + std::filesystem::read_symlink(it->path()).string();
        } else if (it->is_directory()) {
            // The trailing "/" keeps a folder's key apart from a file's of the same name.
            r[relativa + "/"] = "";
        } else {
            r[relativa] = leer_fichero(it->path());
        }
    }
    return r;
}

}  // namespace quendra::pruebas
