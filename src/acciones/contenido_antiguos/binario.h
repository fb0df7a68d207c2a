#pragma once
// Little-endian integers inside the binary formats' byte buffers. The caller has checked that the
// bytes are there.

#include <cstdint>
#include <string_view>

namespace quendra {

inline std::uint16_t le_u16(std::string_view b, std::uint64_t p) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[p]) | static_cast<unsigned char>(b[p + 1]) << 8);
}

inline std::uint32_t le_u32(std::string_view b, std::uint64_t p) {
    return static_cast<std::uint32_t>(le_u16(b, p)) | static_cast<std::uint32_t>(le_u16(b, p + 2)) << 16;
}

}  // namespace quendra
