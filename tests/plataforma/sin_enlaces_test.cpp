// Opening a checked path with no link followed: both the whole-path form and the per-component one
// it falls back to on kernels without it.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "plataforma/abrir_sin_enlaces.h"
#include "soporte/entorno.h"
#include "util/descriptor.h"

namespace quendra {
namespace {

namespace fs = std::filesystem;

std::string leer_todo(int fd) {
    std::string r;
    char bufer[256];
    for (ssize_t n; (n = ::read(fd, bufer, sizeof bufer)) > 0;) r.append(bufer, static_cast<std::size_t>(n));
    return r;
}

struct Caso {
    fs::path ruta;
    std::string contenido;  // empty: the open fails with `error`
    std::error_code error;
};

// What an open of `c.ruta` gave: its content, or the error the case expects.
void comprobar(const std::expected<int, std::error_code>& r, const Caso& c) {
    if (c.contenido.empty()) {
        EXPECT_EQ(r, std::unexpected(c.error)) << c.ruta;
        if (r) ::close(*r);
        return;
    }
    ASSERT_TRUE(r) << c.ruta << ": " << r.error().message();
    Descriptor fd(*r);
    EXPECT_EQ(leer_todo(fd.fd), c.contenido) << c.ruta;
}

class SinEnlaces : public pruebas::ConEntornoAislado {
protected:
    SinEnlaces() {
        base = fs::canonical(entorno.raiz());
        pruebas::escribir_fichero(base / "a" / "b" / "dentro.txt", "dentro");
        pruebas::escribir_fichero(base / "secreto.txt", "secreto");
        fs::create_symlink(base / "secreto.txt", base / "a" / "b" / "enlace.txt");
        fs::create_directory_symlink(base / "a", base / "atajo");
        fs::create_directory_symlink("/proc/self", base / "a" / "proc");
        ::mkfifo((base / "a" / "tuberia").c_str(), 0600);
    }
    fs::path base;
};

TEST_F(SinEnlaces, OpensPlainPathsAndRefusesEveryLinkOnTheWay) {
    using Abrir = std::expected<int, std::error_code> (*)(const fs::path&);
    const auto enlace = std::make_error_code(std::errc::too_many_symbolic_link_levels);
    const std::vector<Caso> casos = {
        {base / "a/b/dentro.txt", "dentro", {}},
        {base / "a/b/enlace.txt", "", enlace},            // the file itself is a link
        {base / "atajo/b/dentro.txt", "", enlace},        // a folder on the way is
        {base / "a/proc/environ", "", enlace},            // the process's own, through a link
        {"/proc/self/environ", "", enlace},
        {base / "a/b/falta.txt", "", std::make_error_code(std::errc::no_such_file_or_directory)},
        {base / "a/b/dentro.txt/x", "", std::make_error_code(std::errc::not_a_directory)},
        {"a/b/dentro.txt", "", std::make_error_code(std::errc::invalid_argument)},
        {base / "a/b/../b/dentro.txt", "", std::make_error_code(std::errc::invalid_argument)},
    };
    for (const Abrir abrir : {&abrir_lectura_sin_enlaces, &abrir_lectura_sin_enlaces_por_componentes}) {
        for (const auto& c : casos) comprobar(abrir(c.ruta), c);
        // A FIFO opens at once instead of waiting for a writer; the caller tells it apart.
        const auto tuberia = abrir(base / "a" / "tuberia");
        ASSERT_TRUE(tuberia);
        Descriptor fd(*tuberia);
        struct stat st {};
        ASSERT_EQ(::fstat(fd.fd, &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
    }
}

// Below a folder's descriptor: nothing outside it, no link on the way, and the folder is the one
// that was opened, whatever its path names by now.
TEST_F(SinEnlaces, OpensBelowAFolderDescriptorAndNowhereElse) {
    using Abrir = std::expected<int, std::error_code> (*)(int, const fs::path&);
    const Descriptor carpeta(::open((base / "a").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(carpeta.fd, 0);
    // The folder's name now leads elsewhere: what was opened is still read.
    fs::rename(base / "a", base / "apartada");
    fs::create_directory_symlink(base, base / "a");
    const auto enlace = std::make_error_code(std::errc::too_many_symbolic_link_levels);
    const auto invalida = std::make_error_code(std::errc::invalid_argument);
    const std::vector<Caso> casos = {
        {"b/dentro.txt", "dentro", {}},
        {"b/enlace.txt", "", enlace},
        {"proc/environ", "", enlace},
        {"b/falta.txt", "", std::make_error_code(std::errc::no_such_file_or_directory)},
        {"b/dentro.txt/x", "", std::make_error_code(std::errc::not_a_directory)},
        {"../secreto.txt", "", invalida},
        {"b/../../secreto.txt", "", invalida},
        {base / "secreto.txt", "", invalida},
        {"", "", invalida},
    };
    for (const Abrir abrir : {&abrir_lectura_bajo, &abrir_lectura_bajo_por_componentes}) {
        for (const auto& c : casos) comprobar(abrir(carpeta.fd, c.ruta), c);
    }
}

}  // namespace
}  // namespace quendra
