// Waiting for another process to end, on Linux: a pidfd becomes readable when the process exits,
// so nothing polls; kernels without pidfd get a plain check every 50 ms.

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "acciones/actualizar/flujo.h"

namespace quendra {

void esperar_fin_de_proceso(long pid, std::chrono::milliseconds limite) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (fd >= 0) {
        pollfd p{fd, POLLIN, 0};
        int r;
        do {
            r = ::poll(&p, 1, static_cast<int>(limite.count()));
        } while (r < 0 && errno == EINTR);
        ::close(fd);
        return;
    }
    if (errno == ESRCH) return;  // already gone
    const auto hasta = std::chrono::steady_clock::now() + limite;
    while (::kill(static_cast<pid_t>(pid), 0) == 0 && std::chrono::steady_clock::now() < hasta) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace quendra
