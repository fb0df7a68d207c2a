/*
 * Holds the scope entries as real paths under one mutex and answers whether a path falls inside
 * them. anadir and ruta_admitida both resolve through ruta_real first, so an entry and a question
 * reached through links are compared alike. A recursive entry admits anything dentro_de it; any
 * other entry admits only an exact match. abrir_para_leer checks the real path, then opens that
 * same path with no link followed.
 */
#include "acciones/subir/ambito.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "plataforma/abrir_sin_enlaces.h"
#include "util/descriptor.h"
#include "util/ruta_real.h"

namespace quendra {

namespace fs = std::filesystem;

void AmbitoFicheros::anadir(const fs::path& ruta, bool recursivo) {
    auto r = ruta_real(ruta);
    // A path ruta_real cannot resolve is dropped without telling the caller.
    if (!r) return;
    std::lock_guard lock(mutex_);
    entradas_.push_back({std::move(*r), recursivo});
}

std::optional<fs::path> AmbitoFicheros::ruta_admitida(const fs::path& ruta) const {
    auto r = ruta_real(ruta);
    if (!r) return std::nullopt;
    std::lock_guard lock(mutex_);
    const bool dentro = std::any_of(entradas_.begin(), entradas_.end(),
                                    [&](const Entrada& e) { return e.recursivo ? dentro_de(*r, e.ruta) : *r == e.ruta; });
    if (!dentro) return std::nullopt;
    return r;
}

bool AmbitoFicheros::admite(const fs::path& ruta) const { return ruta_admitida(ruta).has_value(); }

std::expected<int, std::error_code> AmbitoFicheros::abrir_para_leer(const fs::path& ruta,
                                                                    const std::function<void()>& antes_de_abrir) const {
    const auto r = ruta_admitida(ruta);
    if (!r) return std::unexpected(std::make_error_code(std::errc::permission_denied));
    // Called after ruta_admitida has released the lock.
    if (antes_de_abrir) antes_de_abrir();
    // The real path has no link left in it: one found now was put there after the check.
    const auto abierto = abrir_lectura_sin_enlaces(*r);
    if (!abierto) return std::unexpected(abierto.error());
    Descriptor fd(*abierto);
    struct stat st {};
    if (::fstat(fd.fd, &st) != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
    if (S_ISDIR(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
    // A FIFO, socket or device fails with no_such_device_or_address.
    if (!S_ISREG(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::no_such_device_or_address));
    // Opened non-blocking in case a FIFO stood there; a regular file reads the same either way.
    ::fcntl(fd.fd, F_SETFL, ::fcntl(fd.fd, F_GETFL) & ~O_NONBLOCK);
    const int propio = fd.fd;
    fd.fd = -1;
    return propio;
}

}  // namespace quendra
