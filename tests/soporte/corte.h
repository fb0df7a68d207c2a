#pragma once
// A kill at one step of a crash-safe write: the work runs in a child process whose hook has the
// kernel kill it (SIGKILL, no clean-up of any kind) just before its n-th step on the disk, as a kill
// or a crash would stop the real program there. Tests walk n from 0 until the work ends uncut.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "util/pasos_disco.h"

namespace quendra::pruebas {

enum class ResultadoCorte {
    cortado,     // killed before step n
    terminado,   // the work ended (well) before reaching step n
    fallido,     // the work ended with a failure of its own
};

// Runs `trabajo` (true: it ended well) in a child killed before its step `n` (from 0).
ResultadoCorte cortar_en_paso(std::size_t n, const std::function<bool(const GanchoDisco&)>& trabajo);

// The id of a process that has ended (and been reaped): what a killed run's names carry.
pid_t pid_terminado();

// What a folder holds, as a killed run left it: each file's relative path and content, each folder's
// path and "/" with no content, each link's path and "-> " with its target. Links are not followed.
std::map<std::string, std::string> arbol_de(const std::filesystem::path& carpeta);

}  // namespace quendra::pruebas
