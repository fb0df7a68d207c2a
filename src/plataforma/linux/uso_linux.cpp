#include "plataforma/uso.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>

#include "plataforma/linux/conexion_x.h"

namespace quendra {

namespace {

struct Directorio {
    DIR* d = nullptr;
    explicit Directorio(DIR* x) : d(x) {}
    Directorio(const Directorio&) = delete;
    Directorio& operator=(const Directorio&) = delete;
    ~Directorio() {
        if (d != nullptr) ::closedir(d);
    }
};

// Digits only: /proc's process folders, and a descriptor's name under fd/.
bool es_numero(const char* s) {
    if (*s == '\0') return false;
    for (; *s != '\0'; ++s)
        if (*s < '0' || *s > '9') return false;
    return true;
}

// Whether some descriptor of the process behind `dir_proceso` (an open /proc/<pid>) is the file.
bool proceso_retiene(int dir_proceso, const struct stat& objetivo) {
    const int fds = ::openat(dir_proceso, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fds < 0) return false;  // gone meanwhile, or not ours to look at
    Directorio lista(::fdopendir(fds));
    if (lista.d == nullptr) {
        ::close(fds);
        return false;
    }
    while (const dirent* e = ::readdir(lista.d)) {
        if (!es_numero(e->d_name)) continue;
        struct stat st {};
        // Following the descriptor's link reaches the open file itself, even a deleted one.
        if (::fstatat(fds, e->d_name, &st, 0) == 0 && st.st_dev == objetivo.st_dev && st.st_ino == objetivo.st_ino)
            return true;
    }
    return false;
}

// An error when the folder cannot be looked at: the lock file may be there. A name too long for
// the file system cannot be there at all.
std::expected<bool, std::string> hay_cerrojo_ofimatico(const std::filesystem::path& ruta) {
    const auto nombre = ruta.filename().string();
    if (nombre.empty()) return false;
    std::error_code ec;
    const auto estado = std::filesystem::symlink_status(ruta.parent_path() / (".~lock." + nombre + "#"), ec);
    if (estado.type() == std::filesystem::file_type::not_found || ec == std::errc::filename_too_long) return false;
    if (ec) return std::unexpected("no se pudo mirar el cerrojo de la copia: " + ec.message());
    return true;
}

using x11::ConexionX;
using x11::leer_propiedad;
using x11::Propiedad;

std::uint32_t pid_de(Display* d, Window w, Atom net_wm_pid) {
    Propiedad p;
    if (!leer_propiedad(d, w, net_wm_pid, XA_CARDINAL, p) || p.formato != 32 || p.elementos < 1) return 0;
    // Format-32 properties arrive as longs.
    const unsigned long v = reinterpret_cast<const unsigned long*>(p.datos)[0];
    return v <= UINT32_MAX ? static_cast<std::uint32_t>(v) : 0;
}

// The windows the window manager lists; without one, the root's viewable children.
std::vector<Window> ventanas_de_nivel_superior(Display* d) {
    const Window raiz = DefaultRootWindow(d);
    std::vector<Window> r;
    Propiedad p;
    if (leer_propiedad(d, raiz, XInternAtom(d, "_NET_CLIENT_LIST", False), XA_WINDOW, p) && p.formato == 32) {
        const auto* ws = reinterpret_cast<const unsigned long*>(p.datos);
        r.assign(ws, ws + p.elementos);
        return r;
    }
    Window raiz_vuelta = 0, padre = 0;
    Window* hijos = nullptr;
    unsigned int n = 0;
    if (XQueryTree(d, raiz, &raiz_vuelta, &padre, &hijos, &n) == 0) return r;
    for (unsigned int i = 0; i < n; ++i) {
        XWindowAttributes a{};
        if (XGetWindowAttributes(d, hijos[i], &a) != 0 && a.map_state == IsViewable) r.push_back(hijos[i]);
    }
    if (hijos != nullptr) XFree(hijos);
    return r;
}

}  // namespace

std::expected<bool, std::string> fichero_retenido(const std::filesystem::path& ruta) {
    if (const auto cerrojo = hay_cerrojo_ofimatico(ruta); !cerrojo || *cerrojo) return cerrojo;
    struct stat objetivo {};
    if (::stat(ruta.c_str(), &objetivo) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return false;
        return std::unexpected(std::string("no se pudo leer el fichero: ") + std::strerror(errno));
    }
    Directorio proc(::opendir("/proc"));
    if (proc.d == nullptr)
        return std::unexpected(std::string("no se pudo leer la lista de procesos: ") + std::strerror(errno));
    const uid_t usuario = ::geteuid();
    const std::string propio = std::to_string(::getpid());
    while (const dirent* e = ::readdir(proc.d)) {
        if (!es_numero(e->d_name) || propio == e->d_name) continue;
        const int dir_proceso = ::openat(::dirfd(proc.d), e->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir_proceso < 0) continue;  // ended meanwhile
        struct stat st {};
        const bool retiene = ::fstat(dir_proceso, &st) == 0 && st.st_uid == usuario && proceso_retiene(dir_proceso, objetivo);
        ::close(dir_proceso);
        if (retiene) return true;
    }
    return false;
}

std::optional<std::vector<VentanaTitulada>> ventanas_tituladas() {
    ConexionX x;
    Display* d = x.get();
    if (d == nullptr) return std::nullopt;
    const Atom net_wm_pid = XInternAtom(d, "_NET_WM_PID", False);
    std::vector<VentanaTitulada> r;
    for (const Window w : ventanas_de_nivel_superior(d)) {
        VentanaTitulada v;
        v.titulo = x11::titulo_de(d, w);
        if (v.titulo.empty()) continue;
        v.pid = pid_de(d, w, net_wm_pid);
        r.push_back(std::move(v));
    }
    return r;
}

namespace {

// "<pid> (<name>) <state> ...": what follows the name's last ')' (the name may hold anything), from
// the space before the state on; nothing when the line cannot be read.
std::optional<std::string> campos_tras_nombre(std::uint32_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string linea;
    if (!std::getline(f, linea)) return std::nullopt;
    const auto cierre = linea.rfind(')');
    if (cierre == std::string::npos) return std::nullopt;
    return linea.substr(cierre + 1);
}

}  // namespace

bool proceso_vivo(std::uint32_t pid) {
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return false;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return false;
    const auto campos = campos_tras_nombre(pid);
    if (!campos || campos->size() < 2) return true;  // exists, though we may not read it
    const char estado = (*campos)[1];
    return estado != 'Z' && estado != 'X';
}

std::optional<std::uint64_t> inicio_proceso(std::uint32_t pid) {
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return std::nullopt;
    const auto tras_nombre = campos_tras_nombre(pid);
    if (!tras_nombre) return std::nullopt;
    // The fields from the third on; the start is the 22nd.
    std::istringstream campos(*tras_nombre);
    std::string campo;
    for (int i = 3; i <= 22; ++i) {
        if (!(campos >> campo)) return std::nullopt;
    }
    std::uint64_t inicio = 0;
    const auto [fin, ec] = std::from_chars(campo.data(), campo.data() + campo.size(), inicio);
    if (ec != std::errc() || fin != campo.data() + campo.size()) return std::nullopt;
    return inicio;
}

}  // namespace quendra
