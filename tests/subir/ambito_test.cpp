// The pages' file scope against planted links: only what lies, by its real path, inside what the
// person handed is opened, and nothing swapped in after the check.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "acciones/subir/ambito.h"
#include "soporte/entorno.h"
#include "util/descriptor.h"

namespace quendra::pruebas {
namespace {

namespace fs = std::filesystem;

// The file's text, or the error of the open.
std::string leido(const std::expected<int, std::error_code>& r) {
    if (!r) return "error: " + r.error().message();
    Descriptor fd(*r);
    std::string texto;
    char bufer[256];
    for (ssize_t n; (n = ::read(fd.fd, bufer, sizeof bufer)) > 0;) texto.append(bufer, static_cast<std::size_t>(n));
    return texto;
}

std::string error(std::errc e) { return "error: " + std::make_error_code(e).message(); }

// A handed folder "compartida" beside a secret, with links planted in it; another disk reached
// through a linked Documents folder.
class AmbitoConEnlaces : public ConEntornoAislado {
protected:
    AmbitoConEnlaces() {
        base = fs::canonical(entorno.raiz());
        escribir_fichero(base / "secreto.txt", "secreto");
        escribir_fichero(base / "fuera" / "x.txt", "fuera");
        escribir_fichero(base / "compartida" / "bueno.txt", "bueno");
        escribir_fichero(base / "compartida" / "sub" / "x.txt", "sub");
        fs::create_symlink("../secreto.txt", base / "compartida" / "enlace.txt");
        fs::create_symlink("bueno.txt", base / "compartida" / "alias.txt");
        fs::create_directory_symlink("/proc/self", base / "compartida" / "proc");
        fs::create_directory_symlink(base / "fuera", base / "compartida" / "salida");
        fs::create_directory(base / "compartida" / "carpeta");
        ::mkfifo((base / "compartida" / "tuberia").c_str(), 0600);
        escribir_fichero(base / "disco" / "docs" / "elegido.txt", "elegido");
        escribir_fichero(base / "disco" / "docs" / "hermano.txt", "hermano");
        escribir_fichero(base / "disco" / "copiada" / "y.txt", "y");
        fs::create_directory_symlink(base / "disco" / "docs", base / "Documentos");
        fs::create_directory_symlink(base / "disco" / "copiada", base / "copiada-enlace");

        ambito.anadir(base / "compartida", true);
        ambito.anadir(base / "Documentos" / "elegido.txt", false);  // chosen through the linked folder
        ambito.anadir(base / "copiada-enlace", true);                // a copied item that is a link
    }
    fs::path base;
    AmbitoFicheros ambito;
};

TEST_F(AmbitoConEnlaces, OpensOnlyWhatLiesInsideByItsRealPath) {
    struct Caso {
        fs::path ruta;
        std::string esperado;
    };
    const std::vector<Caso> casos = {
        {base / "compartida/bueno.txt", "bueno"},
        {base / "compartida/sub/x.txt", "sub"},
        // A link that stays inside the handed folder leads to a handed file.
        {base / "compartida/alias.txt", "bueno"},
        // Links that lead out of it.
        {base / "compartida/enlace.txt", error(std::errc::permission_denied)},
        {base / "compartida/salida/x.txt", error(std::errc::permission_denied)},
        {base / "compartida/proc/environ", error(std::errc::permission_denied)},
        {base / "compartida/proc/cmdline", error(std::errc::permission_denied)},
        {base / "compartida/sub/../../secreto.txt", error(std::errc::permission_denied)},
        // Handed through links: the chosen file alone, and the whole copied folder.
        {base / "Documentos/elegido.txt", "elegido"},
        {base / "disco/docs/elegido.txt", "elegido"},
        {base / "Documentos/hermano.txt", error(std::errc::permission_denied)},
        {base / "copiada-enlace/y.txt", "y"},
        // Inside, but no regular file.
        {base / "compartida/falta.txt", error(std::errc::no_such_file_or_directory)},
        {base / "compartida/carpeta", error(std::errc::is_a_directory)},
        {base / "compartida/tuberia", error(std::errc::no_such_device_or_address)},
        {"compartida/bueno.txt", error(std::errc::permission_denied)},
    };
    for (const auto& c : casos) EXPECT_EQ(leido(ambito.abrir_para_leer(c.ruta)), c.esperado) << c.ruta;
    EXPECT_TRUE(ambito.admite(base / "Documentos" / "elegido.txt"));
    EXPECT_FALSE(ambito.admite(base / "compartida" / "enlace.txt"));
    EXPECT_EQ(ambito.ruta_admitida(base / "compartida" / "alias.txt"), base / "compartida" / "bueno.txt");
}

// Between the check and the open a link takes the place of the file, or of a folder above it: the
// open refuses it instead of following it to the secret.
TEST_F(AmbitoConEnlaces, ALinkSwappedInAfterTheCheckIsNotFollowed) {
    const fs::path compartida = base / "compartida";
    struct Caso {
        const char* nombre;
        fs::path ruta;
        std::function<void()> cambiar;
    };
    const std::vector<Caso> casos = {
        {"the file", compartida / "bueno.txt",
         [&] {
             fs::rename(compartida / "bueno.txt", base / "bueno-apartado.txt");
             fs::create_symlink(base / "secreto.txt", compartida / "bueno.txt");
         }},
        {"a folder above it", compartida / "sub" / "x.txt",
         [&] {
             fs::rename(compartida / "sub", base / "sub-apartada");
             fs::create_directory_symlink(base / "fuera", compartida / "sub");
         }},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(leido(ambito.abrir_para_leer(c.ruta, c.cambiar)), error(std::errc::too_many_symbolic_link_levels))
            << c.nombre;
    }
}

}  // namespace
}  // namespace quendra::pruebas
