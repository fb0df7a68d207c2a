#pragma once
// The two tables dueno_par_local asks, each on its own, so that either can be tried alone.

#include <functional>
#include <optional>

#include "plataforma/par_local.h"

namespace quendra {

enum class TablaConexiones {
    diagnostico,  // the kernel's socket diagnostics (netlink), looked up by the connection's four ends
    proc_net,     // /proc/net/tcp and tcp6, read through
};

// What that table says of the peer; none when the table itself could not be asked. `entre_medias`
// runs between the look at the connection's ends and the table's answer (for the tests: the peer
// goes then).
std::optional<DuenoPar> dueno_par_segun(int fd, TablaConexiones tabla, const std::function<void()>& entre_medias = {});

}  // namespace quendra
