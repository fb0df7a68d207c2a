// The clipboard's file list and the file chooser over real files, through the window steps' stand-in.

#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "acciones/subir/ambito.h"
#include "acciones/subir/fichero_elegido.h"
#include "acciones/subir/portapapeles.h"
#include "pasos_prueba.h"
#include "soporte/aplicacion_prueba.h"
#include "soporte/entorno.h"

namespace quendra::pruebas {
namespace {

namespace fs = std::filesystem;

// Sorts the relative paths so that a test compares which files were listed, whatever order the
// walk found them in.
std::vector<std::string> rels(const ListaPortapapeles& l) {
    std::vector<std::string> r;
    for (const auto& f : l.ficheros) r.push_back(f.rel);
    std::sort(r.begin(), r.end());
    return r;
}

class ConFicheros : public ConEntornoAislado {
protected:
    ConFicheros() {
        app.fijar_pasos_subir(pasos_de(registro));
        base = entorno.raiz() / "copiados";
        fs::create_directories(base);
    }
    // Sets the clipboard under the record's lock, then lists it; `value()` throws when no list
    // comes back, which fails the test.
    ListaPortapapeles leer(std::vector<fs::path> rutas) {
        registro->con([&] { registro->portapapeles = std::move(rutas); });
        return portapapeles_ficheros(app).value();
    }

    // Shared with the step lambdas that the app keeps, so they can still reach the record after
    // the fixture hands them over.
    std::shared_ptr<RegistroPasos> registro = std::make_shared<RegistroPasos>();
    AplicacionPrueba app;
    fs::path base;
};

TEST_F(ConFicheros, ClipboardListsFilesFoldersAndEmptyFolders) {
    // Nothing on the clipboard.
    EXPECT_EQ(leer({}), ListaPortapapeles{});

    fs::create_directories(base / "Nuevo");
    // A folder with nothing in it adds no file, counts as one folder, and is listed as empty by
    // its relative name.
    EXPECT_EQ(leer({base / "Nuevo"}), (ListaPortapapeles{{}, 1, {"Nuevo"}, false}));

    escribir_fichero(base / "A" / "x.txt", "hola");
    fs::create_directories(base / "A" / "B");
    escribir_fichero(base / "suelto.txt", "12");
    fs::create_symlink(base / "no-existe", base / "roto");
    // The trailing slash on "A/" still gives "A/x.txt", and its scope entry has no slash; the
    // broken link and "/" add no file, folder or scope entry.
    const auto l = leer({base / "A/", base / "roto", "/", base / "suelto.txt"});
    ASSERT_EQ(l.ficheros.size(), 2u);
    EXPECT_EQ(l.ficheros[0].ruta, (base / "A" / "x.txt").string());
    EXPECT_EQ(l.ficheros[0].rel, "A/x.txt");
    EXPECT_EQ(l.ficheros[0].tam, 4u);
    EXPECT_GT(l.ficheros[0].modificado, 0);
    EXPECT_EQ(l.ficheros[1].rel, "suelto.txt");
    // A and A/B: each read counts afresh, so "Nuevo" from the first read is not counted again.
    EXPECT_EQ(l.carpetas.valor, 2u);
    EXPECT_EQ(l.vacias, std::vector<std::string>{"A/B"});
    // The scope list below keeps every addition since the fixture began, so "Nuevo" from the first
    // read comes first.
    EXPECT_FALSE(l.truncado);
    // The copied items, not what lies below them, join the file scope.
    EXPECT_EQ(registro->ambito, (std::vector<std::pair<fs::path, bool>>{
                                    {base / "Nuevo", true}, {base / "A", true}, {base / "suelto.txt", false}}));
}

// Links inside a copied folder may lead anywhere (out of it, or back up into a loop): they are
// neither followed nor listed. A copied item that is itself a link counts as what it leads to.
TEST_F(ConFicheros, LinksInsideACopiedFolderAreNeitherFollowedNorListed) {
    escribir_fichero(base / "A" / "sub" / "x.txt", "x");
    escribir_fichero(base / "secreto.txt", "s");
    escribir_fichero(base / "fuera" / "f.txt", "f");
    escribir_fichero(base / "B" / "b.txt", "b");
    // "arriba" loops back up to A, "otra" leads to a folder inside A, "salida" leads out of A, and
    // "enlace.txt" leads to a file outside A.
    fs::create_directory_symlink(base / "A", base / "A" / "sub" / "arriba");
    fs::create_directory_symlink(base / "A" / "sub", base / "A" / "otra");
    fs::create_directory_symlink(base / "fuera", base / "A" / "salida");
    fs::create_symlink(base / "secreto.txt", base / "A" / "enlace.txt");
    fs::create_directory_symlink(base / "B", base / "enlace-copiado");
    const auto l = leer({base / "A", base / "enlace-copiado"});
    EXPECT_EQ(rels(l), (std::vector<std::string>{"A/sub/x.txt", "enlace-copiado/b.txt"}));
    // The links inside A add no folders; "enlace-copiado" is counted because it was copied itself.
    EXPECT_EQ(l.carpetas.valor, 3u);  // A, sub and the copied link
    EXPECT_TRUE(l.vacias.empty());
    EXPECT_EQ(registro->ambito,
              (std::vector<std::pair<fs::path, bool>>{{base / "A", true}, {base / "enlace-copiado", true}}));
}

TEST_F(ConFicheros, TheFileLimitCutsTheListAndStopsTheLaterItems) {
    const fs::path grande = base / "grande";
    fs::create_directories(grande);
    // Exactly the limit fits: the list is full but not truncated.
    for (std::size_t i = 0; i < kLimiteFicherosPortapapeles; ++i) escribir_fichero(grande / std::to_string(i), "");
    escribir_fichero(base / "despues.txt", "");
    auto l = leer({grande});
    EXPECT_EQ(l.ficheros.size(), kLimiteFicherosPortapapeles);
    EXPECT_FALSE(l.truncado);

    escribir_fichero(grande / "una-mas", "");
    // With one file past the limit, the list stops at the limit, and the item after the folder is
    // never reached.
    l = leer({grande, base / "despues.txt"});
    EXPECT_EQ(l.ficheros.size(), kLimiteFicherosPortapapeles);
    EXPECT_TRUE(l.truncado);
    EXPECT_EQ(std::count_if(l.ficheros.begin(), l.ficheros.end(),
                            [](const FicheroPortapapeles& f) { return f.rel == "despues.txt"; }),
              0);
}

// The test picker answers at once, so the continuation has run when `elegir_fichero` returns.
std::optional<FicheroElegido> elegir(Aplicacion& app) {
    // The outer optional tells apart a continuation that never ran from one that ran with no file.
    std::optional<std::optional<FicheroElegido>> respuesta;
    EXPECT_TRUE(elegir_fichero(app, [&](std::optional<FicheroElegido> f) { respuesta = std::move(f); }));
    EXPECT_TRUE(respuesta);
    return respuesta ? *respuesta : std::nullopt;
}

TEST_F(ConFicheros, TheFileChooserAnswersARegularFileAndAddsOnlyIt) {
    // Cancelled: null, and the scope is unchanged.
    EXPECT_EQ(elegir(app), std::nullopt);
    // A folder is no answer.
    registro->con([&] { registro->elegida = base; });
    EXPECT_EQ(elegir(app), std::nullopt);
    EXPECT_TRUE(registro->ambito.empty());

    const fs::path viejo = base / "viejo.txt";
    escribir_fichero(viejo, "abc");
    // A time a day before the epoch; the answer expected below carries 0 in that place, not a
    // negative time.
    const utimbuf antes{-86400, -86400};
    ASSERT_EQ(::utime(viejo.c_str(), &antes), 0);
    registro->con([&] { registro->elegida = viejo; });
    EXPECT_EQ(elegir(app), (FicheroElegido{viejo.string(), "viejo.txt", 3, 0}));
    EXPECT_EQ(registro->ambito, (std::vector<std::pair<fs::path, bool>>{{viejo, false}}));

    // Reading the same file again picks up its new time, so each choice reads the file's state
    // afresh.
    const utimbuf despues{1700000000, 1700000000};
    ASSERT_EQ(::utime(viejo.c_str(), &despues), 0);
    EXPECT_EQ(elegir(app)->modificado, 1700000000);
}

// A folder added as recursive admits itself and whole path components below it: a longer name with
// the same prefix, or a path that climbs out through "..", is not admitted. A file admits only
// itself, and a relative entry admits nothing.
TEST(AmbitoFicheros, AFileStandsForItselfAndAFolderForWhatLiesBelowIt) {
    AmbitoFicheros a;
    a.anadir("/datos/copiado/", true);
    a.anadir("/datos/uno.txt", false);
    a.anadir("relativo", true);
    struct Caso {
        const char* ruta;
        bool admitida;
    };
    for (const auto& c : std::vector<Caso>{{"/datos/copiado", true},
                                           {"/datos/copiado/a/b.txt", true},
                                           {"/datos/copiado/../otro.txt", false},
                                           {"/datos/copiadox/a", false},
                                           {"/datos/uno.txt", true},
                                           {"/datos/uno.txt/x", false},
                                           {"/datos", false},
                                           {"relativo/x", false}}) {
        // Names the failing path in the message.
        EXPECT_EQ(a.admite(c.ruta), c.admitida) << c.ruta;
    }
}

}  // namespace
}  // namespace quendra::pruebas
