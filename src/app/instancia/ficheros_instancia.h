#pragma once
// The single instance's files (its liveness lock, its turn lock, its socket), always reached through
// one descriptor of their folder, never through a link, and never used unless they are this user's:
// the folder may have been open to others before it was made private, and whatever another user left
// in it then (a lock file it holds, a socket of its own, a link to one) must neither keep this user's
// launches apart nor receive their command lines. Qt-free.

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

#include "util/descriptor.h"

namespace quendra {

// The instance folder (made private by carpeta_instancia), opened without following a link and
// checked again to be this user's alone, read-only: every file in it is reached through it.
std::expected<Descriptor, std::string> abrir_carpeta_instancia(const std::filesystem::path& carpeta);

// The lock file `nombre` in the folder, opened (created owner-only when missing) without following a
// link and without ever waiting on it. Anything else under the name (a link, a folder, a FIFO, a file
// of another user) is taken away first; the folder's own lock, waited for at most `espera`, keeps two
// launches from taking away each other's new file.
std::expected<Descriptor, std::string> abrir_cerrojo_instancia(int carpeta, const std::string& nombre,
                                                               std::chrono::milliseconds espera);

// With the liveness lock held, before listening: whatever is under the socket's name goes (a dead
// instance's socket, or anything else), without following a link.
void despejar_socket_instancia(int carpeta, const std::string& nombre);

// Whether the peer of the connected local socket `fd` runs as this user: a launch tells its command
// line (a link's token with it) to no other.
bool par_del_mismo_usuario(int fd);

}  // namespace quendra
