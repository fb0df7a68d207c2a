// The changed pages through sync_file_range, the file system by its magic number, and the writers
// through a read lease, which the system refuses while anyone has the file open for writing.

#include "plataforma/escritores.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/vfs.h>

#include <cerrno>

namespace quendra {

bool notar_escrituras_mapeadas(int fd) {
    // Writing a page out takes write access from every mapping of it, so the next write through
    // one faults, and the file system sets the time then. Pages already on their way are waited for
    // first: a page dirtied again meanwhile would otherwise be skipped, and stay writable.
    if (::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE) != 0) return false;
    struct statfs sf {};
    if (::fstatfs(fd, &sf) != 0) return false;
    // Memory file systems write nothing out, and their mapped pages never fault for a write again.
    switch (static_cast<unsigned long>(sf.f_type)) {
        case TMPFS_MAGIC:
        case RAMFS_MAGIC:
        case HUGETLBFS_MAGIC:
            return false;
        default:
            return true;
    }
}

std::optional<bool> abierto_para_escribir(int fd) {
    // A program that opens the file for writing while the probe holds its lease breaks it, and the
    // holder is sent a signal: SIGIO by default, which would end this process. SIGURG is asked for
    // instead, which nothing here handles and the system then drops; if someone handles it, no probe.
    struct sigaction urg {};
    if (::sigaction(SIGURG, nullptr, &urg) != 0 || (urg.sa_flags & SA_SIGINFO) != 0 ||
        (urg.sa_handler != SIG_DFL && urg.sa_handler != SIG_IGN)) {
        return std::nullopt;
    }
    if (::fcntl(fd, F_SETSIG, SIGURG) != 0) return std::nullopt;
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
        return false;
    }
    // EAGAIN: open for writing somewhere, or leased for writing (a writer's own lease).
    if (errno == EAGAIN) return true;
    return std::nullopt;
}

}  // namespace quendra
