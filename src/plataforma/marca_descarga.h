#pragma once
// The mark a browser leaves on a file it downloaded: where the file came from and the page that
// linked to it. Given as text in the form of a zone-identifier stream, whose lines of interest are
// "ReferrerUrl=<page>" and "HostUrl=<download address>", whatever the system keeps it as.

#include <expected>
#include <filesystem>
#include <string>

namespace quendra {

// The mark of `fichero`; an error when the file carries none or it cannot be read.
std::expected<std::string, std::string> leer_marca_descarga(const std::filesystem::path& fichero);

}  // namespace quendra
