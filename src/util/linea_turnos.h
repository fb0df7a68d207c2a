#pragma once
// A line of turns for one kind of call in the whole process: at most `a_la_vez` of them run at once;
// the others wait in the order they came without a thread, holding only what they keep, and the
// line itself is bounded: past `max_espera` calls waiting, or `max_bytes_espera` bytes of what they
// keep, a call that would wait is refused at once (the caller answers kOcupadoEnEspera).

#include <cstddef>
#include <functional>
#include <memory>

namespace quendra {

class LineaTurnos final {
public:
    using Lanzar = std::function<void(std::function<void()>)>;

    LineaTurnos(std::size_t a_la_vez, std::size_t max_espera, std::size_t max_bytes_espera);
    LineaTurnos(const LineaTurnos&) = delete;
    LineaTurnos& operator=(const LineaTurnos&) = delete;

    // Hands `trabajo` to `lanzar` (empty: run in place) once a turn is free: now, on this thread, or
    // later on the thread whose turn ends. A turn ends with its work, or when `lanzar` destroys the
    // work unrun (a stopping runtime), and passes to the first call waiting. `bytes`: what the call
    // keeps while it waits. False, with nothing kept and nothing run, when it would have to wait and
    // the line is full.
    bool entrar(Lanzar lanzar, std::function<void()> trabajo, std::size_t bytes = 0);

    std::size_t en_curso() const;
    std::size_t en_espera() const;

    struct Estado;

private:
    std::shared_ptr<Estado> estado_;  // turns under way keep it
};

}  // namespace quendra
