#pragma once
// Who holds the other end of a TCP connection made on this machine: a port we listen on, even on
// the loopback address alone, is open to every local user, and any of them can connect before our
// own client does. The system's table of connections says whose socket the peer is; a listener
// that must serve only its own process asks before it reads or sends a byte.
//
// Here the table is the kernel's socket diagnostics (the /proc/net tables when those cannot be
// asked), and the peer's socket must be among this process's descriptors; on Windows the table is
// the system's TCP table with the owning process.

namespace quendra {

enum class DuenoPar {
    este_proceso,  // a socket of ours, under our user
    otro,          // another process's, or another user's
    desconocido,   // the system could not say (the peer already gone, or no table to ask)
};

// `fd`: a connected TCP socket of ours, the accepted end of a local connection.
DuenoPar dueno_par_local(int fd);

}  // namespace quendra
