#include "acciones/bajar/carpetas.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "acciones/bajar/rutas.h"

namespace quendra::bajar {

std::expected<Descriptor, int> abrir_carpeta(const std::filesystem::path& destino, std::span<const std::string> partes,
                                             bool crear, std::optional<std::string>* primera_creada) {
    Descriptor d(::open(destino.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d.fd < 0 && errno == ENOENT && crear) {
        // The destination itself went away meanwhile: it is made again, as the person named it. A
        // failure to make it is the answer (a full disk there pauses the download, as anywhere).
        std::error_code ec;
        std::filesystem::create_directories(destino, ec);
        if (ec) return std::unexpected(ec.value());
        d.fd = ::open(destino.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (d.fd < 0) return std::unexpected(errno);
    for (std::size_t i = 0; i < partes.size(); ++i) {
        const char* parte = partes[i].c_str();
        if (crear) {
            if (::mkdirat(d.fd, parte, 0777) == 0) {
                if (i == 0 && primera_creada != nullptr) *primera_creada = partes[i];
            } else if (errno != EEXIST) {
                return std::unexpected(errno);
            }
        }
        // A link in place of a folder is refused here (ELOOP), never entered.
        Descriptor siguiente(::openat(d.fd, parte, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (siguiente.fd < 0) return std::unexpected(errno);
        d = std::move(siguiente);
    }
    return d;
}

bool existe_en(int carpeta, const std::string& nombre) {
    struct stat st {};
    return ::fstatat(carpeta, nombre.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

std::optional<std::uint64_t> tamano_regular_en(int carpeta, const std::string& nombre) {
    struct stat st {};
    if (::fstatat(carpeta, nombre.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

std::string nombre_libre_copia_en(int carpeta, const std::string& nombre) {
    for (std::uint64_t n = 2;; ++n) {
        auto candidato = nombre_copia(nombre, n).filename().string();
        if (!existe_en(carpeta, candidato)) return candidato;
    }
}

std::optional<std::vector<std::string>> partes_bajo(const std::filesystem::path& destino,
                                                    const std::filesystem::path& ruta) {
    std::string base = destino.string();
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    if (base != "/") base.push_back('/');
    const std::string texto = ruta.string();
    if (!texto.starts_with(base)) return std::nullopt;
    std::vector<std::string> partes;
    std::size_t inicio = base.size();
    for (;;) {
        const auto fin = texto.find('/', inicio);
        std::string parte = texto.substr(inicio, fin == std::string::npos ? std::string::npos : fin - inicio);
        if (parte.empty() || parte == "." || parte == "..") return std::nullopt;
        partes.push_back(std::move(parte));
        if (fin == std::string::npos) break;
        inicio = fin + 1;
    }
    return partes;
}

void borrar_parcial(const std::filesystem::path& destino, const std::filesystem::path& parcial) {
    auto partes = partes_bajo(destino, parcial);
    if (!partes) return;
    const std::string nombre = std::move(partes->back());
    if (!nombre.ends_with(kSufijoParcial)) return;
    partes->pop_back();
    const auto carpeta = abrir_carpeta(destino, *partes, false);
    if (carpeta) ::unlinkat(carpeta->fd, nombre.c_str(), 0);
}

}  // namespace quendra::bajar
