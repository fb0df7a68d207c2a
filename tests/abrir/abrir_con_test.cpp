// Handing files to the desktop's program and starting programs detached.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "comun.h"
#include "plataforma/abrir_con.h"

namespace quendra::pruebas {
namespace {

namespace fs = std::filesystem;

// The folder has spaces, and the file name has a non-ASCII letter, a leading dash and parentheses,
// so any quoting or option parsing that split or altered the path would change what the recorder
// sees.
TEST_F(ConEntornoAislado, ElProgramaAsociadoRecibeLaRutaAbsoluta) {
    ProgramaGrabador grabador(entorno);
    const fs::path fichero = entorno.temporal() / "carpeta con espacios" / "acta ñ -x (2).txt";
    escribir_fichero(fichero, "hola");
    ASSERT_TRUE(abrir_con_programa_asociado(fichero).has_value());
    ASSERT_TRUE(grabador.esperar_lanzados(1));
    EXPECT_EQ(grabador.lanzados(), std::vector<std::string>{fichero.string()});
}

// The program blocks until the test lets it go: a launch that waited for it would never return.
TEST_F(ConEntornoAislado, UnProgramaDesacopladoNoEsHijoNiHeredaNada) {
    const fs::path dir = entorno.temporal();
    const fs::path programa = dir / "prog.sh";
    // The script records where its first three descriptors point, every open descriptor, and
    // fields 4 and 6 of its stat line (parent and session ids). Each file is renamed into place
    // only when complete, so the test never reads half a file.
    escribir_fichero(programa,
                     "#!/bin/sh\n"
                     "d=\"$1\"\n"
                     "e0=$(readlink /proc/$$/fd/0); e1=$(readlink /proc/$$/fd/1); e2=$(readlink /proc/$$/fd/2)\n"
                     "printf '%s\\n' \"$e0\" \"$e1\" \"$e2\" > \"$d/fds.tmp\"\n"
                     "ls /proc/$$/fd > \"$d/todos.tmp\"\n"
                     "cut -d' ' -f4,6 /proc/$$/stat > \"$d/padre_sesion.tmp\"\n"
                     "mv \"$d/fds.tmp\" \"$d/fds\"; mv \"$d/todos.tmp\" \"$d/todos\"; mv \"$d/padre_sesion.tmp\" \"$d/padre_sesion\"\n"
                     "while [ ! -e \"$d/seguir\" ]; do sleep 0.02; done\n"
                     "echo fin > \"$d/fin\"\n");
    fs::permissions(programa, fs::perms::owner_all);
    // A descriptor of ours without close-on-exec: it must not reach the program.
    const int fd = ::open(programa.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // Number 200 is easy to find in the listing, and a descriptor made by dup2 lacks
    // close-on-exec.
    ASSERT_EQ(::dup2(fd, 200), 200);

    ASSERT_TRUE(lanzar_desacoplado(programa.string(), {dir.string()}).has_value());
    // Waits for the last file the script moves into place, so all three are complete.
    ASSERT_TRUE(esperar([&] { return fs::exists(dir / "padre_sesion"); }));
    ::close(200);
    ::close(fd);

    EXPECT_EQ(leer_fichero(dir / "fds"), "/dev/null\n/dev/null\n/dev/null\n");
    EXPECT_EQ(leer_fichero(dir / "todos").find("200\n"), std::string::npos) << leer_fichero(dir / "todos");
    std::istringstream ps(leer_fichero(dir / "padre_sesion"));
    pid_t padre = 0, sesion = 0;
    ps >> padre >> sesion;
    // A different parent and a different session show the program was neither our child nor in our
    // session.
    EXPECT_NE(padre, ::getpid());
    EXPECT_NE(sesion, ::getsid(0));

    // Lets the script finish so it does not linger after the test.
    escribir_fichero(dir / "seguir", "");
    EXPECT_TRUE(esperar([&] { return fs::exists(dir / "fin"); }));
}

TEST(LanzarDesacoplado, UnProgramaQueNoExisteEsUnError) {
    // Both a bare name to be searched for and an absolute path that does not exist must fail, each
    // naming the program in the message.
    const auto r = lanzar_desacoplado("quendra-programa-que-no-existe", {});
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().find("quendra-programa-que-no-existe"), std::string::npos);
    const auto s = lanzar_desacoplado("/no/existe/prog", {});
    ASSERT_FALSE(s.has_value());
    EXPECT_NE(s.error().find("/no/existe/prog"), std::string::npos);
}

}  // namespace
}  // namespace quendra::pruebas
