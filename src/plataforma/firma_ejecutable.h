#pragma once
// Whether a Windows executable carries a valid signature (Authenticode) from an authority we trust.
// Who signed it is not looked at; revocation is not checked.

#include <filesystem>
#include <stop_token>

namespace quendra {

// The authorities trusted for executables unless a caller names its own file.
inline constexpr const char* kAutoridadesEjecutables = "/etc/ssl/certs/ca-certificates.crt";

// A stop request (the application closing) ends the check, which then says no.
bool firma_ejecutable_valida(const std::filesystem::path& ejecutable,
                             const std::filesystem::path& autoridades = kAutoridadesEjecutables,
                             std::stop_token parada = {});

}  // namespace quendra
