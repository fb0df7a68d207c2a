#include "acciones/actualizar/paquete.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <fstream>
#include <memory>
#include <random>

#include "lanzador/entrega.h"

namespace quendra {
namespace {

namespace fs = std::filesystem;

// Whatever the archive says, the unpacked application never holds more than this.
constexpr zip_uint64_t kTopeTotal = zip_uint64_t{2} << 30;

struct CerrarZip {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct CerrarEntrada {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

bool nombre_seguro(std::string_view nombre) {
    if (nombre.empty() || nombre.front() == '/') return false;
    if (nombre.back() == '/') nombre.remove_suffix(1);
    for (const unsigned char c : nombre) {
        if (c < 0x20 || c == 0x7F || c == '\\') return false;
    }
    while (true) {
        const auto fin = nombre.find('/');
        const std::string_view s = nombre.substr(0, fin);
        if (s.empty() || s == "." || s == "..") return false;
        if (fin == std::string_view::npos) return true;
        nombre.remove_prefix(fin + 1);
    }
}

std::string sufijo_aleatorio() {
    std::random_device r;
    return std::to_string(::getpid()) + "-" + std::to_string(r());
}

std::expected<void, std::string> extraer(zip_t* z, zip_int64_t i, const fs::path& destino, bool ejecutable) {
    std::unique_ptr<zip_file_t, CerrarEntrada> e(zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0));
    if (!e) return std::unexpected(std::string("no se pudo leer el paquete: ") + zip_strerror(z));
    std::ofstream f(destino, std::ios::binary | std::ios::trunc);
    if (!f) return std::unexpected("no se pudo escribir " + destino.string());
    char trozo[1 << 16];
    while (true) {
        const zip_int64_t n = zip_fread(e.get(), trozo, sizeof trozo);
        if (n < 0) return std::unexpected("el paquete esta danado");
        if (n == 0) break;
        f.write(trozo, n);
    }
    f.close();
    if (!f) return std::unexpected("no se pudo escribir " + destino.string());
    if (::chmod(destino.c_str(), ejecutable ? 0755 : 0644) != 0) {
        return std::unexpected("no se pudieron fijar los permisos de " + destino.string());
    }
    return {};
}

std::expected<void, std::string> extraer_todo(zip_t* z, const fs::path& raiz) {
    const zip_int64_t n = zip_get_num_entries(z, 0);
    zip_uint64_t total = 0;
    bool con_programa = false;
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        if (zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) {
            return std::unexpected("el paquete esta danado");
        }
        const std::string nombre = st.name;
        if (!nombre_seguro(nombre)) return std::unexpected("el paquete tiene una ruta no admitida: " + nombre);
        zip_uint8_t so = 0;
        zip_uint32_t atributos = 0;
        zip_file_get_external_attributes(z, static_cast<zip_uint64_t>(i), 0, &so, &atributos);
        const mode_t modo = so == ZIP_OPSYS_UNIX ? static_cast<mode_t>(atributos >> 16) : 0;
        const bool carpeta = nombre.back() == '/' || S_ISDIR(modo);
        if (modo != 0 && !S_ISREG(modo) && !S_ISDIR(modo)) {
            return std::unexpected("el paquete tiene un enlace o un fichero especial: " + nombre);
        }
        std::error_code ec;
        const fs::path destino = raiz / fs::path(nombre).relative_path();
        if (carpeta) {
            fs::create_directories(destino, ec);
            if (ec) return std::unexpected("no se pudo crear " + destino.string() + ": " + ec.message());
            continue;
        }
        total += st.size;
        if (total > kTopeTotal) return std::unexpected("el paquete es demasiado grande");
        fs::create_directories(destino.parent_path(), ec);
        if (ec) return std::unexpected("no se pudo crear " + destino.parent_path().string() + ": " + ec.message());
        // A name given twice would write through what the first one made.
        if (fs::symlink_status(destino, ec).type() != fs::file_type::not_found) {
            return std::unexpected("el paquete repite una ruta: " + nombre);
        }
        // The program itself (the launcher every entry starts, and the application it starts beside
        // it) always runs, whatever system packed it.
        const bool programa = nombre == kNombreLanzador;
        if (auto r = extraer(z, i, destino, programa || nombre == kNombreAplicacion || (modo & 0111) != 0); !r) {
            return r;
        }
        con_programa = con_programa || programa;
    }
    if (!con_programa) return std::unexpected("el paquete no contiene el programa quendra-link");
    return {};
}

}  // namespace

std::expected<fs::path, std::string> desempaquetar_version(const fs::path& zip, const fs::path& versiones,
                                                           std::string_view version) {
    if (version.empty() || version == "." || version == ".." || version == "actual" ||
        version.find_first_of("/\\") != std::string_view::npos || version.front() == '.') {
        return std::unexpected("version no admitida como carpeta: " + std::string(version));
    }
    int error = 0;
    std::unique_ptr<zip_t, CerrarZip> z(zip_open(zip.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error));
    if (!z) {
        zip_error_t e;
        zip_error_init_with_code(&e, error);
        std::string texto = std::string("el paquete no es un archivo ZIP valido: ") + zip_error_strerror(&e);
        zip_error_fini(&e);
        return std::unexpected(texto);
    }
    std::error_code ec;
    fs::create_directories(versiones, ec);
    if (ec) return std::unexpected("no se pudo crear " + versiones.string() + ": " + ec.message());
    const fs::path temporal = versiones / ("." + std::string(version) + "." + sufijo_aleatorio());
    fs::create_directory(temporal, ec);
    if (ec) return std::unexpected("no se pudo crear " + temporal.string() + ": " + ec.message());
    if (auto r = extraer_todo(z.get(), temporal); !r) {
        fs::remove_all(temporal, ec);
        return std::unexpected(r.error());
    }
    const fs::path destino = versiones / std::string(version);
    if (fs::symlink_status(destino, ec).type() != fs::file_type::not_found) {
        const fs::path viejo = versiones / (".viejo-" + std::string(version) + "." + sufijo_aleatorio());
        fs::rename(destino, viejo, ec);
        if (!ec) fs::remove_all(viejo, ec);
    }
    fs::rename(temporal, destino, ec);
    if (ec) {
        std::error_code ignorado;
        fs::remove_all(temporal, ignorado);
        return std::unexpected("no se pudo poner en su sitio la version " + std::string(version) + ": " + ec.message());
    }
    return destino;
}

std::expected<void, std::string> cambiar_version_actual(const fs::path& versiones, std::string_view version) {
    const fs::path nuevo = versiones / (".actual." + sufijo_aleatorio());
    std::error_code ec;
    fs::create_symlink(fs::path(std::string(version)), nuevo, ec);
    if (ec) return std::unexpected("no se pudo crear el enlace de la version: " + ec.message());
    // rename(2) replaces the old link whole: "actual" always names one version or the other.
    fs::rename(nuevo, versiones / "actual", ec);
    if (ec) {
        std::error_code ignorado;
        fs::remove(nuevo, ignorado);
        return std::unexpected("no se pudo cambiar la version actual: " + ec.message());
    }
    return {};
}

}  // namespace quendra
