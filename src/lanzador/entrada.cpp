// The launcher's entry point. The C library of a static program starts with a few thousand
// instructions and a few dozen first touches of pages before main; on a busy virtual machine that
// is milliseconds during which every local user could read the link's token. So the program starts
// here instead: the arguments are copied into the hand-over and blanked, then the C library's own
// entry runs as if nothing had happened.

#include "lanzador/entrada.h"

namespace quendra {

namespace {

// Static storage: nothing here may need the C library (no allocation, no relocated pointer).
char texto[kTopeEntrega];
std::size_t largo = 0;
bool hecho = false;

}  // namespace

std::optional<ArgumentosApartados> argumentos_apartados() {
    if (!hecho) return std::nullopt;
    return ArgumentosApartados{texto, largo};
}

void apartar_una_vez(int argc, char** argv) {
    if (hecho) return;
    largo = apartar_argumentos(argc, argv, texto, sizeof texto);
    hecho = true;
}

}  // namespace quendra

// Called by quendra_entrada with the stack as the kernel laid it out: argc, then argv.
extern "C" [[gnu::used]] void quendra_apartar(long* pila) noexcept {
    quendra::apartar_una_vez(static_cast<int>(pila[0]), reinterpret_cast<char**>(pila + 1));
}

// The stack pointer and %rdx (the exit function, none for a static program) go back to what the
// kernel gave before the C library's entry takes over.
__asm__(R"(
    .text
    .globl quendra_entrada
    .type quendra_entrada, @function
quendra_entrada:
    mov %rsp, %rbx
    mov %rsp, %rdi
    and $-16, %rsp
    call quendra_apartar
    mov %rbx, %rsp
    xor %ebx, %ebx
    xor %edx, %edx
    jmp _start
    .size quendra_entrada, . - quendra_entrada
)");
