#include "plataforma/rutas.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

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

std::expected<std::filesystem::path, std::string> base_temporal() {
    std::filesystem::path raiz = variable("TMPDIR");
    if (!raiz.is_absolute()) raiz = "/tmp";
    const auto base = raiz / ("quendra-" + std::to_string(::getuid()));
    if (::mkdir(base.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::unexpected("no se pudo crear " + base.string() + ": " + std::strerror(errno));
    }
    // Another user could have made the name first (in a shared /tmp): use it only if it is ours.
    struct stat st {};
    if (::lstat(base.c_str(), &st) != 0) {
        return std::unexpected("no se pudo examinar " + base.string() + ": " + std::strerror(errno));
    }
    if (!S_ISDIR(st.st_mode)) return std::unexpected(base.string() + " no es una carpeta");
    if (st.st_uid != ::getuid()) return std::unexpected(base.string() + " pertenece a otro usuario");
    if ((st.st_mode & 0777) != 0700 && ::chmod(base.c_str(), 0700) != 0) {
        return std::unexpected("no se pudo proteger " + base.string() + ": " + std::strerror(errno));
    }
    return base;
}

std::filesystem::path carpeta_descargas() {
    // user-dirs.dirs holds lines like XDG_DOWNLOAD_DIR="$HOME/Descargas".
    const auto home = carpeta_personal();
    std::ifstream f(carpeta_xdg("XDG_CONFIG_HOME", ".config") / "user-dirs.dirs");
    std::string linea;
    while (std::getline(f, linea)) {
        const std::string clave = "XDG_DOWNLOAD_DIR=";
        if (linea.rfind(clave, 0) != 0) continue;
        std::string valor = linea.substr(clave.size());
        if (valor.size() >= 2 && valor.front() == '"' && valor.back() == '"') valor = valor.substr(1, valor.size() - 2);
        if (valor.rfind("$HOME", 0) == 0) return home / std::filesystem::path(valor.substr(5)).relative_path();
        if (std::filesystem::path(valor).is_absolute()) return valor;
    }
    return home / "Downloads";
}

}  // namespace quendra
