#pragma once
// Checking an update package's minisign signature against the build-time public key, with OpenSSL.
// Both signature forms are taken: "ED" signs the BLAKE2b-512 hash of the file, the legacy "Ed" the
// file itself; the key id must be the key's, and the trusted comment must carry its own signature.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quendra {

// `clave` and `firma` are the base64 of a minisign public-key file and of a .minisig file.
// Success only when every check passes; the error says which failed.
std::expected<void, std::string> verificar_firma(const std::filesystem::path& fichero, std::string_view firma,
                                                 std::string_view clave);

}  // namespace quendra
