// Packing a downloaded folder, checked by unzip and by Python's zipfile (entry names, the UTF-8
// flag, the method, the date, and the ZIP64 field of every local header).

#include <sys/wait.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "acciones/bajar/zip.h"
#include "comun.h"

namespace quendra::pruebas {
namespace {

using namespace quendra::bajar;
namespace fs = std::filesystem;

struct Salida {
    int codigo = -1;
    std::string texto;
};

Salida ejecutar(const std::string& orden) {
    Salida s;
    FILE* f = ::popen((orden + " 2>&1").c_str(), "r");
    if (f == nullptr) return s;
    char bloque[4096];
    size_t n = 0;
    while ((n = std::fread(bloque, 1, sizeof bloque, f)) > 0) s.texto.append(bloque, n);
    const int estado = ::pclose(f);
    s.codigo = WIFEXITED(estado) ? WEXITSTATUS(estado) : -1;
    return s;
}

// One line per entry, in archive order: name, UTF-8 flag, method, date, whether its local header
// carries the ZIP64 field (id 1), and its content's length.
constexpr const char* kDescribir = R"(
import struct, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    raw = open(sys.argv[1], 'rb').read()
    for i in z.infolist():
        o = i.header_offset
        n, e = struct.unpack('<HH', raw[o + 26:o + 30])
        extra = raw[o + 30 + n:o + 30 + n + e]
        ids = []
        while len(extra) >= 4:
            k, l = struct.unpack('<HH', extra[:4])
            ids.append(k)
            extra = extra[4 + l:]
        print('%s|%d|%d|%s|%d|%d' % (i.filename, 1 if i.flag_bits & 0x800 else 0, i.compress_type,
              '-'.join(map(str, i.date_time)), 1 if 1 in ids else 0, len(z.read(i))))
)";

class Zip : public ConCola {
public:
    Zip() {
        escribir_fichero(entorno.raiz() / "describir.py", kDescribir);
        // Made as the download would have: the folder is the first part of its files' paths.
        id = crear({{"k", "lote/z/y.txt", 0, 0}}, {"lote/x"});
        fs::create_directories(lote / "x");
        escribir_fichero(lote / "z/y.txt", "contenido de y");
        escribir_fichero(lote / "ñandú.txt", std::string(100000, 'n'));
        escribir_fichero(entorno.raiz() / "fuera.txt", "secreto");
        fs::create_symlink(entorno.raiz() / "fuera.txt", lote / "enlace.txt");
        fs::create_directory_symlink(entorno.raiz(), lote / "enlace-carpeta");
    }
    std::vector<std::string> describir(const fs::path& zip) {
        const auto s = ejecutar("python3 '" + (entorno.raiz() / "describir.py").string() + "' '" + zip.string() + "'");
        EXPECT_EQ(s.codigo, 0) << s.texto;
        std::vector<std::string> lineas;
        std::size_t i = 0;
        while (i < s.texto.size()) {
            const auto fin = s.texto.find('\n', i);
            lineas.push_back(s.texto.substr(i, fin - i));
            i = fin == std::string::npos ? s.texto.size() : fin + 1;
        }
        return lineas;
    }
    std::string id;
    fs::path lote = destino / "lote";
};

TEST_F(Zip, EmpaquetaYQuitaLaCarpeta) {
    const auto r = bajar::bajada_comprimir(cola, app, id, "lote", "a/b:c");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, (destino / "a_b_c.zip").string());
    EXPECT_FALSE(fs::exists(lote));
    EXPECT_FALSE(fs::exists(destino / "lote.part"));
    const auto t = ejecutar("unzip -t '" + *r + "'");
    EXPECT_EQ(t.codigo, 0) << t.texto;

    auto lineas = describir(*r);
    // Folders before their content; links left out; listing order otherwise.
    auto posicion = [&](const std::string& nombre) {
        for (std::size_t i = 0; i < lineas.size(); ++i) {
            if (lineas[i].starts_with(nombre + "|")) return static_cast<int>(i);
        }
        return -1;
    };
    ASSERT_EQ(lineas.size(), 4u) << t.texto;
    EXPECT_LT(posicion("z/"), posicion("z/y.txt"));
    EXPECT_GE(posicion("x/"), 0);
    std::sort(lineas.begin(), lineas.end());
    EXPECT_EQ(lineas, (std::vector<std::string>{
                          "x/|0|0|1980-1-1-0-0-0|1|0",
                          "z/y.txt|0|8|1980-1-1-0-0-0|1|14",
                          "z/|0|0|1980-1-1-0-0-0|1|0",
                          "ñandú.txt|1|8|1980-1-1-0-0-0|1|100000",
                      }));
}

TEST_F(Zip, NombresLibresYNombresVacios) {
    escribir_fichero(destino / "documentos.zip", "ya estaba");
    const auto r = bajar::bajada_comprimir(cola, app, id, "lote", "   ");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, (destino / "documentos (2).zip").string());
    EXPECT_EQ(leer_fichero(destino / "documentos.zip"), "ya estaba");
}

TEST_F(Zip, SoloCarpetasDeLaBajadaYSinTrabajadores) {
    struct Caso {
        const char* temporal;
        const char* error;
    };
    fs::create_directories(destino / "ajena");
    const Caso casos[] = {
        {"..", "nombre no valido"},
        {"a\\b", "nombre no valido"},
        {"", "nombre no valido"},
        {"c:", "nombre no valido"},
        {"ajena", "no se encuentra la carpeta descargada"},
        {"z", "no se encuentra la carpeta descargada"},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(bajar::bajada_comprimir(cola, app, id, c.temporal, "n").error(), c.error) << c.temporal;
        EXPECT_EQ(bajar::bajada_zip_limpiar(cola, id, c.temporal).error(), c.error) << c.temporal;
    }
    EXPECT_EQ(bajar::bajada_comprimir(cola, app, "nada", "lote", "n").error(), "bajada no encontrada");
    bajada(id)->trabajadores = 1;
    EXPECT_EQ(bajar::bajada_comprimir(cola, app, id, "lote", "n").error(), "la bajada esta en marcha");
    EXPECT_EQ(bajar::bajada_zip_limpiar(cola, id, "lote").error(), "la bajada esta en marcha");
    bajada(id)->trabajadores = 0;
    EXPECT_TRUE(fs::exists(destino / "ajena"));
    EXPECT_TRUE(fs::exists(lote / "z/y.txt"));

    // A link in place of the folder is not followed.
    fs::remove_all(lote);
    fs::create_directory_symlink(destino / "ajena", lote);
    EXPECT_EQ(bajar::bajada_comprimir(cola, app, id, "lote", "n").error(), "no se encuentra la carpeta descargada");
    ASSERT_TRUE(bajar::bajada_zip_limpiar(cola, id, "lote").has_value());
    EXPECT_TRUE(fs::exists(destino / "ajena"));
}

TEST_F(Zip, UnFalloNoDejaNadaAMedias) {
    // The temporary archive's name is taken by a folder: the packing fails, both stay as they were.
    fs::create_directories(destino / "lote.part");
    const auto r = bajar::bajada_comprimir(cola, app, id, "lote", "n");
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(fs::is_directory(destino / "lote.part"));
    EXPECT_TRUE(fs::exists(lote / "z/y.txt"));
    EXPECT_FALSE(fs::exists(destino / "n.zip"));
    fs::remove(destino / "lote.part");
    ASSERT_TRUE(bajar::bajada_comprimir(cola, app, id, "lote", "n").has_value());

    // Removing without packing; a second time there is nothing left, which is no error.
    fs::create_directories(lote / "q");
    ASSERT_TRUE(bajar::bajada_zip_limpiar(cola, id, "lote").has_value());
    EXPECT_FALSE(fs::exists(lote));
    EXPECT_TRUE(bajar::bajada_zip_limpiar(cola, id, "lote").has_value());
}

}  // namespace
}  // namespace quendra::pruebas
