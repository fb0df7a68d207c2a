/*
 * Decodes text a block at a time and hands it to a receiver. A byte-order mark picks UTF-16 in
 * either byte order. Otherwise the bytes are taken as UTF-8 while each block checks valid, and the
 * first invalid sequence restarts the whole input as Windows-1252. Blocks carry undecided trailing
 * bytes (a cut character or a lone high surrogate) into the next read. Files and memory are
 * wrapped as byte sources. FiltroScripts holds back a partial opener or closer between pieces so
 * that script and style blocks are dropped before the markup scanner sees them.
 */
#include "acciones/contenido/flujo_texto.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "acciones/contenido/extraccion.h"
#include "util/descriptor.h"
#include "util/nombres.h"
#include "util/texto.h"

namespace quendra {

namespace {

// Fills `destino` with up to `n` bytes; fewer only at the end of the input.
std::expected<std::size_t, std::string> llenar(const FuenteBytes& fuente, char* destino, std::size_t n) {
    std::size_t hecho = 0;
    while (hecho < n) {
        auto r = fuente.leer(destino + hecho, n - hecho);
        if (!r) return std::unexpected(std::move(r.error()));
        // A read of 0 is the end of input; otherwise it keeps asking, since a source may give
        // fewer bytes than asked before its end.
        if (*r == 0) break;
        hecho += *r;
    }
    return hecho;
}

// Reads the two-byte code unit at `p` in the given byte order and answers whether it is a high
// surrogate (0xD800 to 0xDBFF), the first half of a pair; `p + 1` must lie inside `d`.
bool es_alta(std::string_view d, std::size_t p, bool little) {
    const auto a = static_cast<unsigned char>(d[p]);
    const auto b = static_cast<unsigned char>(d[p + 1]);
    const unsigned u = little ? (a | (b << 8)) : ((a << 8) | b);
    return u >= 0xD800 && u <= 0xDBFF;
}

// The bytes that a block left undecided go to the start of the buffer, and the rest of it is filled.
// Answers whether the input ended.
std::expected<bool, std::string> siguiente_bloque(const FuenteBytes& fuente, std::string& bloque, std::size_t& desde,
                                                  std::size_t& n, std::size_t usado) {
    // Example: an 8-byte block with n = 8, desde = 2 and usado = 4 gives resto = 2. Those 2 bytes
    // move to the front and up to 6 more are read; fewer than 6 means the input ended.
    const std::size_t resto = n - (desde + usado);
    std::memmove(bloque.data(), bloque.data() + desde + usado, resto);
    auto leidos = llenar(fuente, bloque.data() + resto, bloque.size() - resto);
    if (!leidos) return std::unexpected(std::move(leidos.error()));
    desde = 0;
    n = resto + *leidos;
    return *leidos < bloque.size() - resto;
}

std::expected<void, std::string> utf16(const FuenteBytes& fuente, const ReceptorTexto& receptor, std::string& bloque,
                                       std::size_t n, bool fin, bool little) {
    receptor.empezar();
    // Starts past the two-byte mark. Unlike UTF-8 there is no fallback to rule out, so it stops at
    // the receiver's first false.
    std::size_t desde = 2;
    for (;;) {
        const std::string_view d = std::string_view(bloque).substr(desde, n - desde);
        // Only whole code units are decoded; an odd byte left at the end of the input is dropped.
        std::size_t usado = d.size() & ~std::size_t{1};
        // A high surrogate at the end waits for its pair; at the end of the input it stands alone.
        if (!fin && usado >= 2 && es_alta(d, usado - 2, little)) usado -= 2;
        if (!receptor.tomar(desde_utf16(d.substr(0, usado), little)) || fin) return {};
        auto acabado = siguiente_bloque(fuente, bloque, desde, n, usado);
        if (!acabado) return std::unexpected(std::move(acabado.error()));
        fin = *acabado;
    }
}

std::expected<void, std::string> cp1252(const FuenteBytes& fuente, const ReceptorTexto& receptor, std::string& bloque,
                                        std::uint64_t inicio) {
    // Restarts after any UTF-8 mark, and `empezar` runs again so the receiver discards what it
    // took as UTF-8. Every byte maps, so it ends at the receiver's first false or at a short read.
    if (auto v = fuente.volver(inicio); !v) return std::unexpected(std::move(v.error()));
    receptor.empezar();
    for (;;) {
        auto n = llenar(fuente, bloque.data(), bloque.size());
        if (!n) return std::unexpected(std::move(n.error()));
        if (!receptor.tomar(texto_desde_cp1252(std::string_view(bloque).substr(0, *n))) || *n < bloque.size()) return {};
    }
}

// Upper-case ASCII letters as lower case, for the case-blind openers and closers.
char baja(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `b` from `p` starts with `m` (lower case) without regard to ASCII case: 1 yes, 0 no, -1
// when `b` ends first and the next piece decides.
int empieza_sin_caso(std::string_view b, std::size_t p, std::string_view m, bool final) {
    // `p` may equal `b.size()`: nothing is compared and `final` alone decides.
    const std::size_t n = std::min(b.size() - p, m.size());
    for (std::size_t k = 0; k < n; ++k) {
        if (baja(b[p + k]) != m[k]) return 0;
    }
    if (n == m.size()) return 1;
    return final ? 0 : -1;
}

}  // namespace

std::size_t fin_de_caracteres(std::string_view d) {
    std::size_t i = d.size();
    std::size_t seguidos = 0;
    while (i > 0 && seguidos < 3 && (static_cast<unsigned char>(d[i - 1]) & 0xC0) == 0x80) {
        --i;
        ++seguidos;
    }
    // Only continuation bytes with no lead before them: nothing could complete them, so nothing is
    // held back.
    if (i == 0) return d.size();
    const auto c = static_cast<unsigned char>(d[i - 1]);
    if (c < 0xC0) return d.size();  // ASCII, or too many continuation bytes: invalid whatever follows
    const std::size_t largo = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    // Example: "a\xE2\x82" stops at the lead 0xE2 (i = 2), which needs 3 bytes while 2 remain, so
    // the answer is 1 and the two bytes wait for the next block.
    return d.size() - (i - 1) < largo ? i - 1 : d.size();
}

std::expected<void, std::string> decodificar_en_flujo(const FuenteBytes& fuente, const ReceptorTexto& receptor,
                                                      std::size_t tamano_bloque) {
    std::string bloque;
    // At least 4 bytes, so the at most 3 bytes held back between blocks always leave room to read,
    // and the three-byte UTF-8 mark fits in the first block.
    bloque.resize(std::max<std::size_t>(tamano_bloque, 4));
    auto leidos = llenar(fuente, bloque.data(), bloque.size());
    if (!leidos) return std::unexpected(std::move(leidos.error()));
    std::size_t n = *leidos;
    bool fin = n < bloque.size();
    const std::string_view cabeza = std::string_view(bloque).substr(0, n);
    if (cabeza.starts_with("\xFF\xFE")) return utf16(fuente, receptor, bloque, n, fin, true);
    if (cabeza.starts_with("\xFE\xFF")) return utf16(fuente, receptor, bloque, n, fin, false);
    // The cp1252 fallback also restarts at `inicio`, so the UTF-8 mark is never decoded as
    // Windows-1252 characters.
    const std::size_t inicio = cabeza.starts_with("\xEF\xBB\xBF") ? 3 : 0;

    // Taken as UTF-8 while it is; the first invalid sequence sends everything back to the start.
    receptor.empezar();
    bool lleno = false;
    std::size_t desde = inicio;
    for (;;) {
        const std::string_view d = std::string_view(bloque).substr(desde, n - desde);
        // At the end nothing can complete a cut character, so the whole rest is checked and a cut
        // one sends the input to Windows-1252.
        const std::size_t usado = fin ? d.size() : fin_de_caracteres(d);
        if (!es_utf8_valido(d.substr(0, usado))) return cp1252(fuente, receptor, bloque, inicio);
        // Once the receiver is full it gets no more pieces, but reading goes on to the end only to
        // check validity.
        if (!lleno) lleno = !receptor.tomar(d.substr(0, usado));
        if (fin) return {};
        auto acabado = siguiente_bloque(fuente, bloque, desde, n, usado);
        if (!acabado) return std::unexpected(std::move(acabado.error()));
        fin = *acabado;
    }
}

std::expected<void, std::string> decodificar_fichero(const std::string& ruta, const ReceptorTexto& receptor,
                                                     std::stop_token parada) {
    Descriptor d(::open(ruta.c_str(), O_RDONLY | O_CLOEXEC));
    if (d.fd < 0) return std::unexpected(std::string(std::strerror(errno)));
    const int fd = d.fd;
    const FuenteBytes fuente{
        [fd, &parada](char* destino, std::size_t n) -> std::expected<std::size_t, std::string> {
            // Checked before each read call, so a stop ends the reading within one read, as a
            // failure carrying kExtraccionDetenida.
            if (parada.stop_requested()) return std::unexpected(std::string(kExtraccionDetenida));
            for (;;) {
                const ssize_t r = ::read(fd, destino, n);
                if (r >= 0) return static_cast<std::size_t>(r);
                // An interrupted read is retried; any other error becomes its system text.
                if (errno != EINTR) return std::unexpected(std::string(std::strerror(errno)));
            }
        },
        [fd](std::uint64_t posicion) -> std::expected<void, std::string> {
            if (::lseek(fd, static_cast<off_t>(posicion), SEEK_SET) < 0) return std::unexpected(std::string(std::strerror(errno)));
            return {};
        }};
    return decodificar_en_flujo(fuente, receptor);
}

void decodificar_memoria(std::string_view bytes, const ReceptorTexto& receptor) {
    // Valid UTF-8 is handed on in place; the rest goes through the block decoder.
    if (!bytes.starts_with("\xFF\xFE") && !bytes.starts_with("\xFE\xFF")) {
        const std::string_view cuerpo = bytes.starts_with("\xEF\xBB\xBF") ? bytes.substr(3) : bytes;
        if (es_utf8_valido(cuerpo)) {
            receptor.empezar();
            // The whole body is one piece, so the receiver's answer does not matter.
            receptor.tomar(cuerpo);
            return;
        }
    }
    std::size_t pos = 0;
    const FuenteBytes fuente{
        [&](char* destino, std::size_t n) -> std::expected<std::size_t, std::string> {
            // `pos` never passes the end, so k becomes 0 there, which llenar takes as the end of
            // input.
            const std::size_t k = std::min(n, bytes.size() - pos);
            std::memcpy(destino, bytes.data() + pos, k);
            pos += k;
            return k;
        },
        [&](std::uint64_t posicion) -> std::expected<void, std::string> {
            // A position past the end is clamped to it, so later reads give 0.
            pos = static_cast<std::size_t>(std::min<std::uint64_t>(posicion, bytes.size()));
            return {};
        }};
    (void)decodificar_en_flujo(fuente, receptor);  // memory cannot fail to be read
}

ReceptorTexto receptor_acotado(std::string& salida, std::size_t limite, std::size_t reserva) {
    return {[&salida, reserva] {
                // Clearing matters when `empezar` runs a second time: the Windows-1252 reading
                // replaces the text taken as UTF-8.
                salida.clear();
                salida.reserve(reserva);
            },
            [&salida, limite](std::string_view t) {
                // Example: limite 10, 8 bytes held, a 5-byte piece appends 2 and answers false.
                // The size never exceeds limite, so the subtraction cannot wrap.
                salida.append(t.substr(0, limite - salida.size()));
                return salida.size() < limite;
            }};
}

bool FiltroScripts::anadir(std::string_view trozo) {
    // The piece goes through procesar_tras_pendiente together with pendiente_, which stops once
    // the scanner is full; the answer is whether it still wants more.
    procesar_tras_pendiente(
        pendiente_, trozo, [this](std::string_view b, bool final) { procesar(b, final); },
        [this] { return escaner_.lleno(); });
    return !escaner_.lleno();
}

void FiltroScripts::terminar() {
    // The held-back tail is processed as final, where no match stays undecided, so pendiente_ ends
    // empty before the scanner is told the input ended.
    const std::string resto = std::move(pendiente_);
    pendiente_.clear();
    procesar(resto, true);
    escaner_.terminar();
}

void FiltroScripts::procesar(std::string_view b, bool final) {
    constexpr auto npos = std::string_view::npos;
    std::size_t i = 0;  // what is before it has been handed on or dropped
    while (!escaner_.lleno()) {
        if (cierre_.empty()) {
            // Outside a block: the first "<script" or "<style" (longer names that begin so too).
            std::size_t j = i;
            for (;;) {
                j = b.find('<', j);
                if (j == npos) {
                    escaner_.anadir(b.substr(i));
                    return;
                }
                // Compared after the '<', so "<Script" and "<stylesheet" both open a block; a '<'
                // beginning neither is passed over.
                const int script = empieza_sin_caso(b, j + 1, "script", final);
                const int estilo = empieza_sin_caso(b, j + 1, "style", final);
                if (script == 1 || estilo == 1) {
                    if (!escaner_.anadir(b.substr(i, j - i))) return;
                    cierre_ = script == 1 ? "</script>" : "</style>";
                    // Skips the '<' and the name (1 + 6 or 1 + 5 bytes); the rest of the opening
                    // tag falls inside the dropped block.
                    i = j + 1 + (script == 1 ? 6 : 5);
                    break;
                }
                if (script == -1 || estilo == -1) {
                    // The piece ends inside a possible opener: the text before the '<' goes on,
                    // and the rest waits in pendiente_ for the next piece.
                    escaner_.anadir(b.substr(i, j - i));
                    pendiente_.assign(b.substr(j));
                    return;
                }
                ++j;
            }
        } else {
            // Inside: everything up to the closer goes; without a closer, the rest of the page.
            std::size_t j = i;
            for (;;) {
                j = b.find('<', j);
                // No closer in this piece: its rest is dropped and cierre_ stays set, so the next
                // piece starts inside the block.
                if (j == npos) return;
                // The closer is matched from its own '<'; any other '<' inside the block is passed
                // over.
                const int c = empieza_sin_caso(b, j, cierre_, final);
                if (c == 1) {
                    i = j + cierre_.size();
                    cierre_ = {};
                    break;
                }
                if (c == -1) {
                    pendiente_.assign(b.substr(j));
                    return;
                }
                ++j;
            }
        }
    }
}

}  // namespace quendra
