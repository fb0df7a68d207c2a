#pragma once
// A file descriptor closed when it goes out of scope. Not copyable: two owners would close it twice;
// moving hands it over.

#include <unistd.h>

#include <utility>

namespace quendra {

struct Descriptor {
    int fd = -1;
    Descriptor() = default;
    explicit Descriptor(int f) : fd(f) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& otro) noexcept : fd(std::exchange(otro.fd, -1)) {}
    Descriptor& operator=(Descriptor&& otro) noexcept {
        if (this != &otro) {
            cerrar();
            fd = std::exchange(otro.fd, -1);
        }
        return *this;
    }
    ~Descriptor() { cerrar(); }
    // Closes now and answers close's result: a write error may show only here.
    int cerrar() {
        const int r = fd >= 0 ? ::close(fd) : 0;
        fd = -1;
        return r;
    }
};

}  // namespace quendra
