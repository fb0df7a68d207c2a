/*
 * The constructor makes a unique tree in the system's temporary folder and points HOME, the XDG
 * folders and TMPDIR into it through poner, which keeps each variable's earlier value the first
 * time it changes. The destructor puts those values back, then deletes the tree.
 */
#include "soporte/entorno.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace quendra::pruebas {

namespace {
std::optional<std::string> leer_variable(const std::string& nombre) {
    const char* v = std::getenv(nombre.c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}
}  // namespace

EntornoAislado::EntornoAislado() {
    // Read before TMPDIR is changed below, so the root lies under the earlier temporary base.
    std::string plantilla = (std::filesystem::temp_directory_path() / "quendra-prueba-XXXXXX").string();
    char* hecho = ::mkdtemp(plantilla.data());
    // Throwing here leaves the environment untouched.
    if (hecho == nullptr) throw std::runtime_error("mkdtemp failed");
    raiz_ = hecho;
    std::filesystem::create_directories(config());
    std::filesystem::create_directories(datos());
    std::filesystem::create_directories(raiz_ / "home/.cache");
    std::filesystem::create_directories(temporal());
    poner("HOME", home().string());
    poner("XDG_CONFIG_HOME", config().string());
    poner("XDG_DATA_HOME", datos().string());
    poner("XDG_CACHE_HOME", (raiz_ / "home/.cache").string());
    poner("TMPDIR", temporal().string());
    // The session's runtime folder: each test its own, owner-only as a session's is.
    std::filesystem::create_directories(ejecucion());
    // Replaces the mode outright: 0700.
    std::filesystem::permissions(ejecucion(), std::filesystem::perms::owner_all);
    poner("XDG_RUNTIME_DIR", ejecucion().string());
}

EntornoAislado::~EntornoAislado() {
    for (const auto& [nombre, valor] : previos_) {
        if (valor) {
            ::setenv(nombre.c_str(), valor->c_str(), 1);
        } else {
            ::unsetenv(nombre.c_str());
        }
    }
    std::error_code ec;
    // Read-only files left by a test must not keep the folder alive.
    for (auto it = std::filesystem::recursive_directory_iterator(raiz_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Adds owner rights to every entry so remove_all can empty folders a test made read-only;
        // each error is ignored.
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(raiz_, ec);
}

void EntornoAislado::poner(const std::string& nombre, const std::optional<std::string>& valor) {
    // Only the first value is kept: setting HOME twice still restores the one from before this
    // environment.
    if (!previos_.contains(nombre)) previos_[nombre] = leer_variable(nombre);
    if (valor) {
        ::setenv(nombre.c_str(), valor->c_str(), 1);
    } else {
        ::unsetenv(nombre.c_str());
    }
}

void escribir_fichero(const std::filesystem::path& ruta, std::string_view contenido) {
    if (ruta.has_parent_path()) std::filesystem::create_directories(ruta.parent_path());
    std::ofstream f(ruta, std::ios::binary | std::ios::trunc);
    f.write(contenido.data(), static_cast<std::streamsize>(contenido.size()));
    // ASSERT_TRUE returns from this function only; the test goes on after it, marked failed.
    ASSERT_TRUE(f.good()) << "no se pudo escribir " << ruta;
}

std::string leer_fichero(const std::filesystem::path& ruta) {
    std::ifstream f(ruta, std::ios::binary);
    std::ostringstream s;
    // A file that cannot be opened yields nothing here, so the result is an empty string.
    s << f.rdbuf();
    return s.str();
}

}  // namespace quendra::pruebas
