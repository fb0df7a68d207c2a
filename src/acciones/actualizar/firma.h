#pragma once
// Checking an update package's minisign signature against the build-time public key, with OpenSSL.
// Both signature forms are taken: "ED" signs the BLAKE2b-512 hash of the file, the legacy "Ed" the
// file itself; the key id must be the key's, and the trusted comment must carry its own signature.
// The trusted comment then says which file was signed, which ties the package to its version.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "acciones/actualizar/manifiesto.h"

namespace quendra {

// `clave` and `firma` are the base64 of a minisign public-key file and of a .minisig file.
// Success, with the signature's trusted comment, only when every check passes; the error says
// which failed.
std::expected<std::string, std::string> verificar_firma(const std::filesystem::path& fichero, std::string_view firma,
                                                        std::string_view clave);

// The file name a package address names: its last path segment with percent escapes decoded; empty
// when the address has no path segment or the name could not be a file's.
std::string nombre_paquete(std::string_view url);

// What binds a signed package to the version offered for it. minisign's own trusted comment,
// "timestamp:<n>\tfile:<name>" (newer versions add "\thashed"), names the file that was signed: it
// must be `nombre`, and `nombre` must hold `version` (optionally after a "v") with neither a letter,
// a digit nor a dot before it, followed by nothing but "-<plataforma>" or "_amd64" and ".zip" or
// ".tar.gz". So a signed package can be offered neither under another version nor under another
// name, and a pre-release or a build ("1.3.0-rc.1", "1.3.0+build.5") never passes as its release.
std::expected<void, std::string> comprobar_nombre_firmado(std::string_view comentario, std::string_view nombre,
                                                          std::string_view version,
                                                          std::string_view plataforma = plataforma_actualizacion());

}  // namespace quendra
