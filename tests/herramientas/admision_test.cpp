// Which local documents a page may have read by path: what it was handed (the real file scope), our
// own working folders (never through a link out of them), and the files the download queue saved
// under their listed names. Everything else answers as a missing file, so that nothing tells the page
// whether a path exists.

#include <gtest/gtest.h>

#include <memory>

#include "acciones/bajar/bajada.h"
#include "acciones/lectura/admision.h"
#include "acciones/subir/ambito.h"
#include "registros/bajada_ficheros.h"
#include "soporte/entorno.h"

namespace quendra::pruebas {
namespace {

namespace fs = std::filesystem;

class Admision : public ConEntornoAislado {
protected:
    fs::path r(const std::string& relativa) const { return entorno.raiz() / relativa; }
};

TEST_F(Admision, SoloLoEntregadoLoPropioYLoGuardado) {
    for (const char* f : {"entregado.pdf", "carpeta/dentro.pdf", "carpeta/sub/hondo.pdf", "fuera/secreto.pdf",
                          "fuera/pin.png", "fuera/descargado.pdf", "propia/copia.pdf"}) {
        escribir_fichero(r(f), "%PDF-1.4\n");
    }
    fs::create_symlink(r("fuera/secreto.pdf"), r("propia/enlace.pdf"));
    AmbitoFicheros ambito;
    ambito.anadir(r("entregado.pdf"), false);
    ambito.anadir(r("carpeta"), true);
    AdmisionDocumentos a;
    a.ambito = [&ambito](const fs::path& p) { return ambito.admite(p); };
    a.carpetas = {r("propia")};
    const auto descargado = fs::canonical(r("fuera/descargado.pdf"));
    a.guardado = [&descargado](const fs::path& p) { return p == descargado; };

    const std::pair<std::string, bool> casos[] = {
        {r("entregado.pdf").string(), true},
        {r("carpeta/dentro.pdf").string(), true},
        {r("carpeta/sub/hondo.pdf").string(), true},
        {r("carpeta/sub/../dentro.pdf").string(), true},
        {r("propia/copia.pdf").string(), true},
        {r("fuera/descargado.pdf").string(), true},
        // Outside, whatever is there: a file, an image, nothing, a folder, a way out of a handed one.
        {r("fuera/secreto.pdf").string(), false},
        {r("fuera/pin.png").string(), false},
        {r("fuera/no-existe.pdf").string(), false},
        {r("fuera").string(), false},
        {r("carpeta/../fuera/secreto.pdf").string(), false},
        // A link in our own folder that leads out of it.
        {r("propia/enlace.pdf").string(), false},
        // A handed folder is not a document; a relative or empty path is nobody's.
        {r("carpeta").string(), false},
        {"entregado.pdf", false},
        {"", false},
        {r("entregado.pdf").string() + std::string(1, '\0') + "x", false},
    };
    const auto antes = fs::current_path();
    fs::current_path(entorno.raiz());
    for (const auto& [ruta, admitida] : casos) {
        const auto d = admitir_documento(ruta, a);
        if (admitida) {
            ASSERT_TRUE(d) << ruta;
            EXPECT_EQ(*d, fs::canonical(ruta)) << ruta;
        } else {
            EXPECT_EQ(d, std::unexpected(std::string("el documento no existe"))) << ruta;
        }
    }
    fs::current_path(antes);

    // Without a scope or a queue nothing but our own folders is admitted.
    const AdmisionDocumentos sola{{}, {r("propia")}, {}};
    EXPECT_FALSE(admitir_documento(r("entregado.pdf").string(), sola));
    EXPECT_TRUE(admitir_documento(r("propia/copia.pdf").string(), sola));
}

TEST_F(Admision, GuardadosPorLaColaConSuNombre) {
    const auto destino = r("destino");
    for (const char* f : {"sub/a.pdf", "b.pdf", "b (2).pdf", "c.pdf", "otro.pdf"}) {
        escribir_fichero(destino / f, "x");
    }
    // The download was given its folder through a link: the real path counts.
    fs::create_symlink(destino, r("enlace"));
    bajar::ColaBajadas cola;
    auto b = std::make_shared<bajar::Bajada>("b1");
    b->destino = r("enlace").string();
    b->ficheros = {{"1", "sub/a.pdf", 1, 0}, {"2", "b.pdf", 1, 0}, {"3", "c.pdf", 1, 0}};
    // "b.pdf" was there before: the download's copy went to "b (2).pdf", and "b.pdf" is the person's.
    b->res = {RES_GUARDADO, RES_RENOMBRADO, RES_PENDIENTE};
    cola.lista.push_back(b);

    const std::pair<const char*, bool> casos[] = {
        {"sub/a.pdf", true}, {"b.pdf", false}, {"b (2).pdf", false}, {"c.pdf", false}, {"otro.pdf", false},
    };
    for (const auto& [f, guardado] : casos) {
        EXPECT_EQ(guardado_por_la_cola(cola, fs::canonical(destino / f)), guardado) << f;
    }
    // A discarded download saves nothing any more.
    b->descartada = true;
    EXPECT_FALSE(guardado_por_la_cola(cola, fs::canonical(destino / "sub/a.pdf")));
}

}  // namespace
}  // namespace quendra::pruebas
