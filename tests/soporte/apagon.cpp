#include "soporte/apagon.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

extern char** environ;

namespace quendra::pruebas {

namespace {

// From the kernel's ext4 header, which is not installed for user space.
constexpr unsigned long kExt4IocShutdown = _IOR('X', 125, std::uint32_t);
constexpr std::uint32_t kExt4GoingFlagsNoLogFlush = 0x2;

// Runs a program; true when it ends 0. Its standard output goes to `salida` (or nowhere), its errors
// nowhere.
bool correr(const std::vector<std::string>& args, std::string* salida = nullptr) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int tubo[2] = {-1, -1};
    if (salida != nullptr && ::pipe2(tubo, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t salidas;
    posix_spawn_file_actions_init(&salidas);
    if (salida != nullptr) {
        posix_spawn_file_actions_adddup2(&salidas, tubo[1], 1);
    } else {
        posix_spawn_file_actions_addopen(&salidas, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&salidas, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int r = ::posix_spawnp(&pid, argv[0], &salidas, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&salidas);
    if (salida != nullptr) {
        ::close(tubo[1]);
        char bloque[256];
        for (ssize_t n; r == 0 && (n = ::read(tubo[0], bloque, sizeof bloque)) != 0;) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            salida->append(bloque, static_cast<std::size_t>(n));
        }
        ::close(tubo[0]);
    }
    if (r != 0) return false;
    int estado = 0;
    while (::waitpid(pid, &estado, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(estado) && WEXITSTATUS(estado) == 0;
}

}  // namespace

// On a loop device of its own each time, never one found already attached to the image: a mount
// namespace made meanwhile by another test (unshare) may still hold the shut-down file system on
// the old device, and mounting that device again would hand back the same, shut-down, file system.
bool DiscoApagable::montar() {
    std::string dispositivo;
    if (!correr({"losetup", "--find", "--show", imagen_.string()}, &dispositivo)) return false;
    while (!dispositivo.empty() && (dispositivo.back() == '\n' || dispositivo.back() == ' ')) dispositivo.pop_back();
    dispositivo_ = dispositivo;
    return correr({"mount", "-t", "ext4", dispositivo_, punto_.string()});
}

void DiscoApagable::soltar_dispositivo() {
    // Freed now, or (still held elsewhere) as soon as nothing holds it.
    if (!dispositivo_.empty()) correr({"losetup", "-d", dispositivo_});
    dispositivo_.clear();
}

std::optional<std::string> DiscoApagable::no_disponible() {
    if (::geteuid() != 0) return "needs root to mount a loop device";
    if (::access("/dev/loop-control", R_OK | W_OK) != 0) return "needs loop devices (/dev/loop-control)";
    for (const char* programa : {"/sbin/mkfs.ext4", "/usr/sbin/mkfs.ext4"}) {
        if (::access(programa, X_OK) == 0) return std::nullopt;
    }
    return "needs mkfs.ext4 (e2fsprogs)";
}

DiscoApagable::DiscoApagable(const std::filesystem::path& carpeta, std::uint64_t mib,
                             const std::vector<std::string>& mkfs)
    : imagen_(carpeta / "disco.img"), punto_(carpeta / "disco") {
    std::error_code ec;
    std::filesystem::create_directories(punto_, ec);
    {
        const int fd = ::open(imagen_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return;
        const bool hecha = ::ftruncate(fd, static_cast<off_t>(mib << 20)) == 0;
        ::close(fd);
        if (!hecha) return;
    }
    std::vector<std::string> orden{"mkfs.ext4", "-q", "-F"};
    orden.insert(orden.end(), mkfs.begin(), mkfs.end());
    orden.push_back(imagen_.string());
    if (!correr(orden)) return;
    montado_ = montar();
}

DiscoApagable::~DiscoApagable() {
    if (montado_) correr({"umount", punto_.string()});
    soltar_dispositivo();
    std::error_code ec;
    std::filesystem::remove(imagen_, ec);
}

bool DiscoApagable::cortar(std::string* error) {
    auto fallo = [&](std::string texto) {
        if (error != nullptr) *error = std::move(texto);
        return false;
    };
    if (!montado_) return fallo("not mounted");
    {
        const int fd = ::open(punto_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return fallo(std::string("open: ") + std::strerror(errno));
        std::uint32_t modo = kExt4GoingFlagsNoLogFlush;
        const int r = ::ioctl(fd, kExt4IocShutdown, &modo);
        const int e = errno;
        ::close(fd);
        if (r != 0) return fallo(std::string("EXT4_IOC_SHUTDOWN: ") + std::strerror(e));
    }
    montado_ = !correr({"umount", punto_.string()});
    if (montado_) return fallo("umount failed");
    // Mounted again on another device, found while the old one is still held: after a real cut the
    // disk may come back under another device number, and nothing recorded may depend on it.
    const std::string viejo = dispositivo_;
    montado_ = montar();
    if (!viejo.empty()) correr({"losetup", "-d", viejo});
    if (!montado_) return fallo("mount after the cut failed");
    return true;
}

}  // namespace quendra::pruebas
