#pragma once
// What a reader can learn of programs that may still be writing a file it reads, where the file's
// last-write time cannot tell: writes through a shared memory mapping change that time only when
// they dirty a page that had gone to the disk since, so a program writing that way for seconds (or
// paused half way through a write) leaves the time of its first write.

#include <optional>

namespace quendra {

// Sends the file's changed pages (those of the open file `fd`) on their way to the disk, without
// waiting for the disk: from its return, every later write through a mapping of the file gives it a
// new last-write time. Answers whether the file system notes such writes in the time at all: not
// those held in memory (tmpfs, ramfs), nor one that cannot be told.
bool notar_escrituras_mapeadas(int fd);

// Whether some process has the file open for writing (a writable mapping of it included), as far as
// the system can tell: none when it cannot (a file of another user, a file system without leases).
std::optional<bool> abierto_para_escribir(int fd);

}  // namespace quendra
