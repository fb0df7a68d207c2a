// The launcher every desktop entry starts, with a stand-in application beside it: the arguments reach
// the application whole and in order, and neither its public command line nor its environment keeps
// them; the hand-over's own text survives every byte an argument may hold and refuses what it did
// not write.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lanzador/entrega.h"
#include "plataforma/procesos.h"
#include "soporte/entorno.h"

namespace quendra {
namespace {

namespace fs = std::filesystem;
using Lista = std::vector<std::string>;

TEST(Entrega, VuelveIgualYRechazaLoQueNoEscribio) {
    const Lista listas[] = {
        {},
        {""},
        {"quendra://abrir?clave=7&token=secreto"},
        {"12:ab", "3:", ":", "0:"},
        {"con blancos y = signos", "linea\nnueva\ttab", "año ☃", std::string("\xff\xfe", 2)},
        {"", "", "x"},
        {std::string(100000, 'z')},
    };
    for (const Lista& lista : listas) {
        Lista copias = lista;
        std::string programa = "programa";
        std::vector<char*> argv{programa.data()};
        for (auto& a : copias) argv.push_back(a.data());
        std::string texto(kTopeEntrega, '\0');
        texto.resize(apartar_argumentos(static_cast<int>(argv.size()), argv.data(), texto.data(), texto.size()));
        EXPECT_EQ(decodificar_entrega(texto), lista) << texto.substr(0, 80);
        // Taken, they are blanked where they lay; the program's name stays.
        EXPECT_EQ(programa, "programa");
        for (std::size_t i = 0; i < lista.size(); ++i) EXPECT_EQ(copias[i], std::string(lista[i].size(), '\0'));
    }

    // What does not fit is measured but not written past the end.
    std::string largo(100, 'a');
    std::string programa = "programa";
    char* argv[] = {programa.data(), largo.data()};
    char destino[10] = {};
    EXPECT_EQ(apartar_argumentos(2, argv, destino, 8), 104u);
    EXPECT_EQ(std::string(destino, 10), std::string("100:aaaa") + std::string(2, '\0'));

    const char* malos[] = {
        "3:ab",          // shorter than it says
        "x:abc",         // no length
        ":abc",          // empty length
        "3abc",          // no colon
        "-1:a",          // a sign
        "+1:a",
        " 1:a",
        "1:a2",          // a length with nothing after it
        "99999999999999999999999:a",  // beyond any size
    };
    for (const char* malo : malos) EXPECT_EQ(decodificar_entrega(malo), std::nullopt) << malo;
}

class Lanzador : public pruebas::ConEntornoAislado {
protected:
    // The launcher and the stand-in installed as they ship: side by side, under their own names.
    void SetUp() override {
        fs::create_directories(carpeta_);
        fs::create_directories(salida_);
        fs::copy_file(QUENDRA_LANZADOR, lanzador_);
        fs::copy_file(QUENDRA_ECO, carpeta_ / kNombreAplicacion);
        entorno.poner("QUENDRA_PRUEBA_SALIDA", salida_.string());
    }

    ResultadoPrograma lanzar(const std::string& programa, Lista argumentos,
                             std::vector<std::pair<std::string, std::string>> extra = {}) {
        for (const auto& e : fs::directory_iterator(salida_)) fs::remove(e.path());
        OrdenPrograma o;
        o.programa = programa;
        o.argumentos = std::move(argumentos);
        o.entorno_extra = std::move(extra);
        o.limite = std::chrono::seconds(60);
        auto r = ejecutar_programa(o);
        EXPECT_TRUE(r) << (r ? "" : r.error());
        return r ? *r : ResultadoPrograma{};
    }

    Lista recibidos() const {
        Lista r;
        const std::string todo = pruebas::leer_fichero(salida_ / "argumentos");
        for (std::size_t i = 0; i < todo.size();) {
            const auto fin = todo.find('\0', i);
            r.push_back(todo.substr(i, fin - i));
            i = fin + 1;
        }
        return r;
    }
    std::string leido(const char* nombre) const { return pruebas::leer_fichero(salida_ / nombre); }

    fs::path carpeta_ = entorno.raiz() / "programa";
    fs::path lanzador_ = carpeta_ / kNombreLanzador;
    fs::path salida_ = entorno.raiz() / "salida";
};

TEST_F(Lanzador, LosArgumentosLleganEnterosYNadieMasLosVe) {
    struct Caso {
        const char* nombre;
        Lista argumentos;
        std::vector<std::pair<std::string, std::string>> entorno;
    };
    const Caso casos[] = {
        {"sin argumentos", {}, {}},
        {"un enlace", {"quendra://abrir?clave=7&servidor=https%3A%2F%2Fs.example%2F&token=SECRETO-1"}, {}},
        {"tras una actualizacion", {"--tras-actualizar=4242", "quendra://subir?carpeta=3&token=SECRETO-2"}, {}},
        {"textos raros",
         {"", "SECRETO-3 con blancos", "7:parece=una entrega", "linea\nnueva", "año ☃", std::string("\xff\x01", 2)},
         {}},
        {"largo", {"quendra://abrir?token=SECRETO-4&relleno=" + std::string(60000, 'r')}, {}},
        // The longest hand-over the kernel passes on ("131045:" and the argument).
        {"al limite", {"SECRETO-6" + std::string(kTopeEntrega - 7 - 9, 'l')}, {}},
        // What an earlier process may have left in the environment is replaced, never read as ours.
        {"variable heredada", {"SECRETO-5"}, {{kVariableEntrega, "12:SECRETO-VIEJO"}}},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        const auto r = lanzar(lanzador_.string(), caso.argumentos, caso.entorno);
        ASSERT_EQ(r.codigo, 0) << r.errores;
        Lista esperados{lanzador_.string()};
        esperados.insert(esperados.end(), caso.argumentos.begin(), caso.argumentos.end());
        EXPECT_EQ(recibidos(), esperados);
        // Others see the program's name alone, and its own user no trace of the hand-over.
        EXPECT_EQ(leido("linea"), lanzador_.string() + '\0');
        const std::string entorno_visto = leido("entorno");
        EXPECT_EQ(entorno_visto.find("SECRETO"), std::string::npos);
        EXPECT_EQ(entorno_visto.find(kVariableEntrega), std::string::npos);
        EXPECT_FALSE(fs::exists(salida_ / "variable"));
        EXPECT_EQ(r.errores, "");
    }
}

TEST_F(Lanzador, ArgumentosQueNoCabenEnLaEntregaNoArrancanNadaNiSeDicen) {
    const auto r = lanzar(lanzador_.string(), {"quendra://abrir?token=SECRETO", std::string(kTopeEntrega, 'x')});
    EXPECT_EQ(r.codigo, 127);
    EXPECT_NE(r.errores.find("demasiado largos"), std::string::npos) << r.errores.substr(0, 300);
    EXPECT_EQ(r.errores.find("SECRETO"), std::string::npos);
    EXPECT_FALSE(fs::exists(salida_ / "argumentos")) << "the application did not start";
}

TEST_F(Lanzador, SinLaAplicacionAlLadoFallaSinDecirSusArgumentos) {
    fs::remove(carpeta_ / kNombreAplicacion);
    const auto r = lanzar(lanzador_.string(), {"quendra://abrir?clave=7&token=SECRETO"});
    EXPECT_EQ(r.codigo, 127);
    EXPECT_NE(r.errores.find("no se pudo arrancar " + (carpeta_ / kNombreAplicacion).string()), std::string::npos)
        << r.errores;
    EXPECT_EQ(r.errores.find("SECRETO"), std::string::npos) << r.errores;
}

TEST_F(Lanzador, ArrancadaPorUnEnlaceSimbolicoUsaLaAplicacionDelFicheroReal) {
    // As "versiones/actual/quendra-link" starts an update's version: the application comes from the
    // real file's folder, never from the link's.
    const fs::path otra = entorno.raiz() / "otra";
    fs::create_directories(otra);
    fs::create_symlink(lanzador_, otra / kNombreLanzador);
    pruebas::escribir_fichero(otra / kNombreAplicacion, "#!/bin/sh\nexit 3\n");
    fs::permissions(otra / kNombreAplicacion, fs::perms::owner_all);
    const auto r = lanzar((otra / kNombreLanzador).string(), {"a"});
    ASSERT_EQ(r.codigo, 0) << r.errores;
    EXPECT_EQ(recibidos(), (Lista{(otra / kNombreLanzador).string(), "a"}));
}

TEST_F(Lanzador, LaAplicacionSinLanzadorUsaSuLineaDeOrdenYDescartaUnaEntregaIlegible) {
    const std::string aplicacion = (carpeta_ / kNombreAplicacion).string();
    struct Caso {
        const char* nombre;
        std::optional<std::string> entrega;
        const char* aviso;
    };
    const Caso casos[] = {
        {"sin entrega", std::nullopt, ""},
        {"entrega ilegible", "40:SECRETO-corto", "no se pueden leer"},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        std::vector<std::pair<std::string, std::string>> extra;
        if (caso.entrega) extra.emplace_back(kVariableEntrega, *caso.entrega);
        const auto r = lanzar(aplicacion, {"propio", "quendra://abrir?token=SECRETO-propio"}, extra);
        ASSERT_EQ(r.codigo, 0) << r.errores;
        EXPECT_EQ(recibidos(), (Lista{aplicacion, "propio", "quendra://abrir?token=SECRETO-propio"}));
        EXPECT_NE(r.errores.find(caso.aviso), std::string::npos) << r.errores;
        // Its own arguments leave the public command line (late, but they do), the hand-over the
        // environment.
        EXPECT_EQ(leido("linea").find("SECRETO"), std::string::npos);
        EXPECT_EQ(leido("entorno").find("SECRETO"), std::string::npos);
        EXPECT_EQ(leido("entorno").find(kVariableEntrega), std::string::npos);
    }
}

}  // namespace
}  // namespace quendra
