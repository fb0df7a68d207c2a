#include "acciones/actualizar/paquete.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <set>

#include "acciones/zip/zip_seguro.h"
#include "lanzador/nombres.h"
#include "plataforma/ficheros.h"
#include "plataforma/restos.h"
#include "util/descriptor.h"

namespace quendra {
namespace {

namespace fs = std::filesystem;

struct CerrarZip {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct CerrarEntrada {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

std::string error_sistema() { return std::strerror(errno); }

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

// Flushes folders' entries to the disk, deepest first.
std::expected<void, std::string> llevar_al_disco(const std::set<fs::path>& carpetas, const GanchoDisco& gancho) {
    if (auto r = sincronizar_carpetas(carpetas, gancho); !r) return std::unexpected("no se pudo llevar al disco: " + r.error());
    return {};
}

// The entry's bytes into `destino`, taken off `restantes` as they come, whatever the entry declares.
std::expected<void, std::string> extraer(zip_t* z, zip_int64_t i, const fs::path& destino, bool ejecutable,
                                         const GanchoDisco& gancho, zip_uint64_t& restantes) {
    std::unique_ptr<zip_file_t, CerrarEntrada> e(zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0));
    if (!e) return std::unexpected(std::string("no se pudo leer el paquete: ") + zip_strerror(z));
    anunciar_paso(gancho, "crear", destino);
    Descriptor f(::open(destino.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    const auto fallo = [&destino] { return std::unexpected("no se pudo escribir " + destino.string() + ": " + error_sistema()); };
    if (f.fd < 0) return fallo();
    char trozo[1 << 16];
    while (true) {
        const zip_int64_t n = zip_fread(e.get(), trozo, sizeof trozo);
        if (n < 0) return std::unexpected("el paquete esta danado");
        if (n == 0) break;
        if (static_cast<zip_uint64_t>(n) > restantes) return std::unexpected("el paquete es demasiado grande");
        restantes -= static_cast<zip_uint64_t>(n);
        anunciar_paso(gancho, "escribir", destino);
        for (zip_int64_t hecho = 0; hecho < n;) {
            const ssize_t w = ::write(f.fd, trozo + hecho, static_cast<std::size_t>(n - hecho));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return fallo();
            hecho += w;
        }
    }
    if (::fchmod(f.fd, ejecutable ? 0755 : 0644) != 0) {
        return std::unexpected("no se pudieron fijar los permisos de " + destino.string());
    }
    anunciar_paso(gancho, "sincronizar", destino);
    if (::fsync(f.fd) != 0 || f.cerrar() != 0) return fallo();
    return {};
}

// Every folder from `ruta` up to `raiz` (both included), for flushing once their entries are made.
void anotar_carpetas(const fs::path& raiz, fs::path ruta, std::set<fs::path>& carpetas) {
    while (ruta != raiz && ruta.has_relative_path() && carpetas.insert(ruta).second) ruta = ruta.parent_path();
    carpetas.insert(raiz);
}

// Why an unpacking stopped on request.
constexpr const char* kDetenido = "desempaquetado detenido: la aplicacion se esta cerrando";

std::expected<void, std::string> extraer_todo(zip_t* z, const fs::path& raiz, const GanchoDisco& gancho,
                                              const std::function<bool()>& parar) {
    const zip_int64_t n = zip_get_num_entries(z, 0);
    // Whatever the archive says, the unpacked application never holds more than the bound.
    zip_uint64_t restantes = TOPE_DESEMPAQUETADO_ZIP;
    bool con_programa = false;
    bool con_aplicacion = false;
    std::set<fs::path> carpetas{raiz};
    for (zip_int64_t i = 0; i < n; ++i) {
        if (parar && parar()) return std::unexpected(kDetenido);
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
            anotar_carpetas(raiz, destino, carpetas);
            continue;
        }
        if (st.size > restantes) return std::unexpected("el paquete es demasiado grande");
        fs::create_directories(destino.parent_path(), ec);
        if (ec) return std::unexpected("no se pudo crear " + destino.parent_path().string() + ": " + ec.message());
        anotar_carpetas(raiz, destino.parent_path(), carpetas);
        // A name given twice would write through what the first one made.
        if (fs::symlink_status(destino, ec).type() != fs::file_type::not_found) {
            return std::unexpected("el paquete repite una ruta: " + nombre);
        }
        // The program itself (the launcher every entry starts, and the application it starts beside
        // it) always runs, whatever system packed it.
        const bool programa = nombre == kNombreLanzador;
        const bool aplicacion = nombre == kNombreAplicacion;
        if (auto r = extraer(z, i, destino, programa || aplicacion || (modo & 0111) != 0, gancho, restantes); !r) return r;
        con_programa = con_programa || programa;
        con_aplicacion = con_aplicacion || aplicacion;
    }
    if (!con_programa) return std::unexpected("el paquete no contiene el programa quendra-link");
    // Every entry starts the launcher, which only becomes the application beside it: without one,
    // nothing would start from then on, not even the step that puts the old version back.
    if (!con_aplicacion) return std::unexpected("el paquete no contiene la aplicacion quendra-dazo");
    // Every folder's entries, so that every file has its name on the disk.
    return llevar_al_disco(carpetas, gancho);
}

// A file system that cannot do what renameat2's flags ask (NFS, encrypted home folders, most FUSE
// file systems, old kernels).
bool sin_soporte(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

enum class Colocacion {
    nueva,          // `temporal` took the free name `destino`
    intercambiada,  // a folder already named `destino` is now under the temporary name
    aparte,         // `destino` stands as it was; the new version stays under the temporary name
};

// `temporal` takes the name `destino` in `versiones`. A folder already there ("actual" may name it)
// is swapped with it in one step, so that the name never stands empty. Where folders cannot be
// swapped, neither moves: renaming the old one away, even for a moment, could leave "actual" naming
// nothing after a kill, and then nothing would start again.
std::expected<Colocacion, std::string> poner_en_su_sitio(const fs::path& temporal, const fs::path& destino,
                                                         const GanchoDisco& gancho) {
    struct stat st{};
    if (::lstat(destino.c_str(), &st) != 0) {
        anunciar_paso(gancho, "renombrar", destino);
        if (::renameat2(AT_FDCWD, temporal.c_str(), AT_FDCWD, destino.c_str(), RENAME_NOREPLACE) == 0) {
            return Colocacion::nueva;
        }
        if (!sin_soporte(errno)) return std::unexpected(error_sistema());
        if (::rename(temporal.c_str(), destino.c_str()) != 0) return std::unexpected(error_sistema());
        return Colocacion::nueva;
    }
    anunciar_paso(gancho, "intercambiar", destino);
    if (::renameat2(AT_FDCWD, temporal.c_str(), AT_FDCWD, destino.c_str(), RENAME_EXCHANGE) == 0) {
        return Colocacion::intercambiada;
    }
    if (!sin_soporte(errno)) return std::unexpected(error_sistema());
    return Colocacion::aparte;
}

// The folder in `versiones` that "actual" names; none when the link cannot be read.
std::optional<std::string> nombrada_por_actual(const fs::path& versiones) {
    std::error_code ec;
    fs::path apuntada = fs::read_symlink(versiones / "actual", ec);
    if (ec) return std::nullopt;
    if (apuntada.is_absolute()) apuntada = apuntada.lexically_relative(versiones);
    apuntada = apuntada.lexically_normal();
    if (apuntada.begin() == apuntada.end()) return std::nullopt;
    return apuntada.begin()->string();
}

void borrar_arbol(const fs::path& ruta) {
    const Descriptor padre(::open(ruta.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (padre.fd >= 0) (void)borrar_sin_seguir(padre.fd, ruta.filename().string());
}

}  // namespace

std::expected<VersionDesempaquetada, std::string> desempaquetar_version(const fs::path& zip, const fs::path& versiones,
                                                                        std::string_view version,
                                                                        const GanchoDisco& gancho,
                                                                        const std::function<bool()>& parar) {
    if (version.empty() || version == "." || version == ".." || version == "actual" ||
        version.find_first_of("/\\") != std::string_view::npos || version.front() == '.') {
        return std::unexpected("version no admitida como carpeta: " + std::string(version));
    }
    auto abierto = abrir_zip_lectura(zip, ZIP_CHECKCONS);
    if (!abierto) return std::unexpected("el paquete no es un archivo ZIP valido: " + abierto.error().texto);
    std::unique_ptr<zip_t, CerrarZip> z(abierto->zip);
    std::error_code ec;
    fs::create_directories(versiones, ec);
    if (ec) return std::unexpected("no se pudo crear " + versiones.string() + ": " + ec.message());
    const fs::path temporal = versiones / ("." + std::string(version) + "." + sello_nuevo());
    fs::create_directory(temporal, ec);
    if (ec) return std::unexpected("no se pudo crear " + temporal.string() + ": " + ec.message());
    if (auto r = extraer_todo(z.get(), temporal, gancho, parar); !r) {
        borrar_arbol(temporal);
        return std::unexpected(r.error());
    }
    if (parar && parar()) {
        borrar_arbol(temporal);
        return std::unexpected(kDetenido);
    }
    const fs::path destino = versiones / std::string(version);
    const auto colocada = poner_en_su_sitio(temporal, destino, gancho);
    if (!colocada) {
        borrar_arbol(temporal);
        return std::unexpected("no se pudo poner en su sitio la version " + std::string(version) + ": " +
                               colocada.error());
    }
    const auto sincronizada = llevar_al_disco({versiones}, gancho);
    if (*colocada == Colocacion::intercambiada) {
        // The version that stood here, now under the temporary name.
        anunciar_paso(gancho, "borrar", temporal);
        borrar_arbol(temporal);
    }
    if (*colocada == Colocacion::aparte) {
        if (!sincronizada) {
            borrar_arbol(temporal);
            return std::unexpected(sincronizada.error());
        }
        return VersionDesempaquetada{temporal, destino, false};
    }
    if (!sincronizada) return std::unexpected(sincronizada.error());
    return VersionDesempaquetada{destino, {}, *colocada == Colocacion::intercambiada};
}

void quitar_desempaquetada(const fs::path& versiones, const VersionDesempaquetada& v, const GanchoDisco& gancho) {
    if (v.intercambiada) return;
    // retirar_version never takes the folder "actual" names.
    retirar_version(versiones, v.carpeta, gancho);
}

std::expected<void, std::string> cambiar_version_actual(const fs::path& versiones, std::string_view version,
                                                        const GanchoDisco& gancho) {
    const fs::path nuevo = versiones / (".actual." + sello_nuevo());
    std::error_code ec;
    anunciar_paso(gancho, "enlazar", nuevo);
    fs::create_symlink(fs::path(std::string(version)), nuevo, ec);
    if (ec) return std::unexpected("no se pudo crear el enlace de la version: " + ec.message());
    const auto fallar = [&nuevo](const std::string& texto) -> std::expected<void, std::string> {
        std::error_code ignorado;
        fs::remove(nuevo, ignorado);
        return std::unexpected("no se pudo cambiar la version actual: " + texto);
    };
    if (auto r = llevar_al_disco({versiones}, gancho); !r) return fallar(r.error());
    // rename(2) replaces the old link whole: "actual" always names one version or the other.
    anunciar_paso(gancho, "renombrar", versiones / "actual");
    fs::rename(nuevo, versiones / "actual", ec);
    if (ec) return fallar(ec.message());
    // The switch itself on the disk: a power cut after this starts the new version.
    if (auto r = llevar_al_disco({versiones}, gancho); !r) return std::unexpected(r.error());
    return {};
}

void retirar_version(const fs::path& versiones, const fs::path& carpeta, const GanchoDisco& gancho) {
    const auto nombrada = nombrada_por_actual(versiones);
    if (!nombrada || *nombrada == carpeta.filename().string()) return;
    // Under a temporary name first: a kill while it is being removed leaves only what the next
    // start clears.
    const fs::path aparte = versiones / (".viejo-" + carpeta.filename().string() + "." + sello_nuevo());
    anunciar_paso(gancho, "renombrar", aparte);
    if (::rename(carpeta.c_str(), aparte.c_str()) != 0) return;
    anunciar_paso(gancho, "borrar", aparte);
    borrar_arbol(aparte);
}

void limpiar_restos_versiones(const fs::path& versiones) {
    std::set<std::string> intocables{"actual"};
    std::error_code ec;
    const auto dueno = [](std::string_view nombre) -> std::optional<DuenoNombre> {
        const auto punto = nombre.rfind('.');
        if (!nombre.starts_with('.') || punto == 0 || punto == std::string_view::npos) return std::nullopt;
        return dueno_de_sello(nombre.substr(punto + 1));
    };
    if (const auto nombrada = nombrada_por_actual(versiones)) {
        const std::string& nombre = *nombrada;
        intocables.insert(nombre);
        // Earlier builds, where the file system could not swap, moved the version "actual" names
        // aside for a moment; killed right then, it stands aside, whole, and goes back under its name.
        if (fs::symlink_status(versiones / nombre, ec).type() == fs::file_type::not_found) {
            const std::string aparte = ".viejo-" + nombre + ".";
            for (fs::directory_iterator it(versiones, ec), fin; !ec && it != fin; it.increment(ec)) {
                const std::string n = it->path().filename().string();
                const auto de = dueno(n);
                if (n.starts_with(aparte) && de && dueno_muerto(*de) &&
                    it->symlink_status(ec).type() == fs::file_type::directory) {
                    fs::rename(it->path(), versiones / nombre, ec);
                    break;
                }
            }
        }
    }
    limpiar_restos(versiones, dueno, intocables);
}

}  // namespace quendra
