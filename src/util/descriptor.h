#pragma once
// A file descriptor closed when it goes out of scope. Not copyable: two owners would close it twice.

#include <unistd.h>

namespace quendra {

struct Descriptor {
    int fd = -1;
    Descriptor() = default;
    explicit Descriptor(int f) : fd(f) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { cerrar(); }
    // Closes now and answers close's result: a write error may show only here.
    int cerrar() {
        const int r = fd >= 0 ? ::close(fd) : 0;
        fd = -1;
        return r;
    }
};

}  // namespace quendra
