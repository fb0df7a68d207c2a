#include "plataforma/rutas.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "plataforma/procesos.h"
#include "plataforma/restos.h"
#include "util/arranque_log.h"
#include "util/descriptor.h"

namespace quendra {

namespace {

std::string variable(const char* nombre) {
    const char* v = std::getenv(nombre);
    return v != nullptr ? std::string(v) : std::string();
}

// XDG base folders must be absolute; a relative value is ignored, as the XDG rules say.
std::filesystem::path carpeta_xdg(const char* nombre, const char* por_defecto) {
    const std::filesystem::path v = variable(nombre);
    if (v.is_absolute()) return v;
    return carpeta_personal() / por_defecto;
}

// `carpeta`, made if missing, as a folder of ours alone: a real folder (never a link, looked at
// without following one), owned by this user, mode 0700 (a looser mode is tightened).
std::expected<std::filesystem::path, std::string> carpeta_privada(const std::filesystem::path& carpeta) {
    if (::mkdir(carpeta.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::unexpected("no se pudo crear " + carpeta.string() + ": " + std::strerror(errno));
    }
    const int fd = ::open(carpeta.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP || errno == ENOTDIR) return std::unexpected(carpeta.string() + " no es una carpeta");
        return std::unexpected("no se pudo examinar " + carpeta.string() + ": " + std::strerror(errno));
    }
    struct Cerrar {
        int fd;
        ~Cerrar() { ::close(fd); }
    } cerrar{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return std::unexpected("no se pudo examinar " + carpeta.string() + ": " + std::strerror(errno));
    }
    if (st.st_uid != ::getuid()) return std::unexpected(carpeta.string() + " pertenece a otro usuario");
    if ((st.st_mode & 0777) != 0700 && ::fchmod(fd, 0700) != 0) {
        return std::unexpected("no se pudo proteger " + carpeta.string() + ": " + std::strerror(errno));
    }
    return carpeta;
}

}  // namespace

std::filesystem::path carpeta_personal() {
    const std::string home = variable("HOME");
    if (!home.empty()) return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
    return "/";
}

std::filesystem::path carpeta_aplicacion() { return carpeta_xdg("XDG_CONFIG_HOME", ".config") / kIdentificadorAplicacion; }

std::expected<std::filesystem::path, std::string> asegurar_carpeta_aplicacion() {
    const auto c = carpeta_aplicacion();
    std::error_code ec;
    std::filesystem::create_directories(c, ec);
    if (ec) return std::unexpected("no se pudo crear " + c.string() + ": " + ec.message());
    return c;
}

namespace {

std::filesystem::path raiz_temporal() {
    std::filesystem::path raiz = variable("TMPDIR");
    if (!raiz.is_absolute()) raiz = "/tmp";
    return raiz;
}

}  // namespace

std::size_t limpiar_bases_temporales_antiguas() { return limpiar_bases_temporales_antiguas(raiz_temporal(), ::getuid()); }

std::size_t limpiar_bases_temporales_antiguas(const std::filesystem::path& raiz, unsigned uid) {
    const std::string prefijo = "quendra-" + std::to_string(uid) + "-";
    const Descriptor d(::open(raiz.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d.fd < 0) return 0;
    return limpiar_restos_si(raiz, [&](std::string_view n) {
        // "<prefix><pid>-<start>-XXXXXX"
        if (!n.starts_with(prefijo) || n.size() < prefijo.size() + 7 || n[n.size() - 7] != '-') return false;
        if (!marca_de_proceso_muerto(n.substr(prefijo.size(), n.size() - prefijo.size() - 7))) return false;
        struct stat st {};
        if (::fstatat(d.fd, std::string(n).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
        if (!S_ISDIR(st.st_mode) || st.st_uid != uid || (st.st_mode & 0777) != 0700) return false;
        // What the ended run started there (a conversion, an OCR) may still be writing: it goes
        // first, as in the usual base.
        terminar_procesos_en_carpeta(raiz / n);
        return true;
    });
}

std::expected<std::filesystem::path, std::string> base_temporal() {
    const std::filesystem::path raiz = raiz_temporal();
    const std::string nombre = "quendra-" + std::to_string(::getuid());
    auto base = carpeta_privada(raiz / nombre);
    if (base) return base;

    // Another user (in a shared /tmp) made the name first, or left a link there: never use theirs.
    // One private folder per temporary root and process, so that a run's copies stay together.
    static std::mutex mutex;
    static std::map<std::filesystem::path, std::filesystem::path> propias;
    std::lock_guard lock(mutex);
    if (const auto it = propias.find(raiz); it != propias.end()) {
        if (auto propia = carpeta_privada(it->second)) return propia;
    }
    // The owner's mark in the name: once this process has ended, the next start sweeps the folder.
    std::string plantilla = (raiz / (nombre + "-" + marca_proceso() + "-XXXXXX")).string();
    if (::mkdtemp(plantilla.data()) == nullptr) {
        return std::unexpected(base.error() + "; no se pudo crear una carpeta propia en " + raiz.string() + ": " +
                               std::strerror(errno));
    }
    propias[raiz] = plantilla;
    escribir_log("carpeta temporal: " + base.error() + "; se usa una carpeta propia: " + plantilla);
    return std::filesystem::path(plantilla);
}

std::expected<std::filesystem::path, std::string> carpeta_instancia() {
    // Not the session's runtime folder: a launch from cron, su or ssh has none, or another, and
    // would become a second instance on the same configuration.
    auto aplicacion = asegurar_carpeta_aplicacion();
    if (!aplicacion) return aplicacion;
    const std::filesystem::path carpeta = *aplicacion / "instancia";
    auto propia = carpeta_privada(carpeta);
    if (propia) return propia;
    // Something else under the name (a link, a file, a folder another user made there, the program
    // once run as that user on this configuration) would leave every launch without the others. In
    // this user's own application folder it is put aside, neither followed nor entered, and the
    // folder made anew; the application folder's lock keeps two launches from putting aside each
    // other's new one. On another user's configuration nothing is touched.
    const Descriptor padre(::open(aplicacion->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (padre.fd < 0 || ::fstat(padre.fd, &st) != 0 || st.st_uid != ::geteuid()) return propia;
    const auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::flock(padre.fd, LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= fin) return propia;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Looked at again under the lock: another launch may have made it anew already.
    propia = carpeta_privada(carpeta);
    if (!propia) {
        const std::string aparte = "instancia.ajena-" + sello_nuevo();
        if (::renameat(padre.fd, "instancia", padre.fd, aparte.c_str()) == 0) {
            escribir_log("instancia unica: " + propia.error() + "; se aparta como " + aparte);
            propia = carpeta_privada(carpeta);
        }
    }
    (void)::flock(padre.fd, LOCK_UN);
    return propia;
}

namespace {

// A user folder from user-dirs.dirs, which holds lines like XDG_DOWNLOAD_DIR="$HOME/Descargas";
// `por_defecto` under the home folder when it names none.
std::filesystem::path carpeta_usuario_xdg(const std::string& variable_xdg, const char* por_defecto) {
    const auto home = carpeta_personal();
    std::ifstream f(carpeta_xdg("XDG_CONFIG_HOME", ".config") / "user-dirs.dirs");
    std::string linea;
    const std::string clave = variable_xdg + "=";
    while (std::getline(f, linea)) {
        if (linea.rfind(clave, 0) != 0) continue;
        std::string valor = linea.substr(clave.size());
        if (valor.size() >= 2 && valor.front() == '"' && valor.back() == '"') valor = valor.substr(1, valor.size() - 2);
        if (valor.rfind("$HOME", 0) == 0) return home / std::filesystem::path(valor.substr(5)).relative_path();
        if (std::filesystem::path(valor).is_absolute()) return valor;
    }
    return home / por_defecto;
}

}  // namespace

std::filesystem::path carpeta_descargas() { return carpeta_usuario_xdg("XDG_DOWNLOAD_DIR", "Downloads"); }

std::filesystem::path carpeta_escritorio() { return carpeta_usuario_xdg("XDG_DESKTOP_DIR", "Desktop"); }

}  // namespace quendra
