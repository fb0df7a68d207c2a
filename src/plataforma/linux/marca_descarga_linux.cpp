// On Linux, browsers record a download's origin in the file's extended attributes (the freedesktop
// convention): "user.xdg.origin.url" is the address the file was fetched from and
// "user.xdg.referrer.url" the page that linked to it. They are given here as the lines "HostUrl="
// and "ReferrerUrl=" of a zone-identifier text.

#include "plataforma/marca_descarga.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <sys/xattr.h>

namespace quendra {

namespace {

// The attribute's value; none when the file does not carry it.
std::expected<std::optional<std::string>, std::string> leer_atributo(const std::filesystem::path& fichero,
                                                                    const char* nombre) {
    for (int intento = 0; intento < 4; ++intento) {
        const ssize_t tam = ::getxattr(fichero.c_str(), nombre, nullptr, 0);
        if (tam < 0) {
            if (errno == ENODATA) return std::optional<std::string>{};
            return std::unexpected(std::string(nombre) + ": " + std::strerror(errno));
        }
        std::string valor(static_cast<std::size_t>(tam), '\0');
        const ssize_t leido = ::getxattr(fichero.c_str(), nombre, valor.data(), valor.size());
        if (leido < 0) {
            if (errno == ERANGE) continue;  // grew between the two calls
            if (errno == ENODATA) return std::optional<std::string>{};
            return std::unexpected(std::string(nombre) + ": " + std::strerror(errno));
        }
        valor.resize(static_cast<std::size_t>(leido));
        return std::optional<std::string>{std::move(valor)};
    }
    return std::unexpected(std::string(nombre) + ": " + std::strerror(ERANGE));
}

// One attribute is one line of the mark: a value never spills into a line of its own.
std::string primera_linea(const std::string& valor) {
    return valor.substr(0, valor.find_first_of("\r\n"));
}

}  // namespace

std::expected<std::string, std::string> leer_marca_descarga(const std::filesystem::path& fichero) {
    const auto referente = leer_atributo(fichero, "user.xdg.referrer.url");
    if (!referente) return std::unexpected(referente.error());
    const auto origen = leer_atributo(fichero, "user.xdg.origin.url");
    if (!origen) return std::unexpected(origen.error());
    if (!*referente && !*origen) return std::unexpected(fichero.string() + " no tiene marca de descarga");
    std::string marca = "[ZoneTransfer]\nZoneId=3\n";
    if (*referente) marca += "ReferrerUrl=" + primera_linea(**referente) + "\n";
    if (*origen) marca += "HostUrl=" + primera_linea(**origen) + "\n";
    return marca;
}

}  // namespace quendra
