#pragma once
// Running one piece of work on a thread of its own with a chosen stack size, and waiting for it.
// Qt-free.

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

namespace quendra {

// 8 MiB: the build-time context is built on a stack this large.
inline constexpr std::size_t kPilaContexto = 8388608;

// Runs `trabajo` on a new thread whose stack is `bytes` long and waits for it to end. Fails, without
// running it, when such a thread cannot be created.
std::expected<void, std::string> ejecutar_con_pila(std::size_t bytes, const std::function<void()>& trabajo);

}  // namespace quendra
