// Which local documents a page may have read by path: what it was handed (the real file scope), our
// own working folders (never through a link out of them), and the files the download queue saved
// under their listed names. Everything else answers as a missing file, so that nothing tells the page
// whether a path exists.

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "acciones/bajar/bajada.h"
#include "acciones/lectura/admision.h"
#include "acciones/lectura/zonas.h"
#include "acciones/subir/ambito.h"
#include "comun.h"
#include "registros/bajada_ficheros.h"

namespace quendra::pruebas {
namespace {

namespace fs = std::filesystem;

class Admision : public ConHerramientas {
protected:
    fs::path r(const std::string& relativa) const { return entorno.raiz() / relativa; }
};

// `sitio` becomes, in one step, a link to `destino`.
void enlace_en_lugar(const fs::path& sitio, const fs::path& destino) {
    const fs::path nuevo = sitio.string() + ".enlace";
    fs::create_symlink(destino, nuevo);
    fs::rename(nuevo, sitio);
}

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
            EXPECT_EQ(d->ruta, fs::canonical(ruta)) << ruta;
        } else {
            EXPECT_EQ(d, std::unexpected(std::string("el documento no existe"))) << ruta;
        }
    }
    fs::current_path(antes);

    // Without a scope or a queue nothing but our own folders is admitted.
    const AdmisionDocumentos sola{{}, {r("propia")}, {}, {}};
    EXPECT_FALSE(admitir_documento(r("entregado.pdf").string(), sola));
    EXPECT_TRUE(admitir_documento(r("propia/copia.pdf").string(), sola));
}

// The file checked is the file read. A link put after the check in the document's place, or in the
// place of a folder above it, is refused before anything reads it; once the document is open, where
// its name leads no longer matters: pdftotext reads the open file.
TEST_F(Admision, ElFicheroComprobadoEsElLeido) {
    auto preparar = [](const fs::path& raiz) {
        escribir_fichero(raiz / "entregada/doc.pdf", "%PDF entregado");
        escribir_fichero(raiz / "privada/secreto.pdf", "%PDF secreto");
        escribir_fichero(raiz / "privada/doc.pdf", "%PDF secreto");
        fs::create_symlink(raiz / "entregada/doc.pdf", raiz / "entregada/atajo.pdf");
    };
    const std::pair<const char*, std::function<void(const fs::path&)>> cambios[] = {
        {"el fichero", [](const fs::path& raiz) { enlace_en_lugar(raiz / "entregada/doc.pdf", raiz / "privada/secreto.pdf"); }},
        {"su carpeta",
         [](const fs::path& raiz) {
             fs::rename(raiz / "entregada", raiz / "antes");
             fs::create_symlink(raiz / "privada", raiz / "entregada");
         }},
    };
    for (const auto& [nombre, cambio] : cambios) {
        const auto raiz = r(nombre);
        preparar(raiz);
        AmbitoFicheros ambito;
        ambito.anadir(raiz / "entregada", true);
        AdmisionDocumentos a;
        a.ambito = [&ambito](const fs::path& p) { return ambito.admite(p); };
        bool cambiado = false;
        a.tras_comprobar = [&] {
            cambio(raiz);
            cambiado = true;
        };
        for (const char* pedido : {"entregada/doc.pdf", "entregada/atajo.pdf"}) {
            EXPECT_EQ(admitir_documento((raiz / pedido).string(), a), std::unexpected(std::string("el documento no existe")))
                << nombre << ": " << pedido;
            // The next request starts from the handed file again.
            ASSERT_TRUE(cambiado);
            fs::remove_all(raiz);
            preparar(raiz);
            cambiado = false;
        }
    }

    // Asked through a link that stood before the call, the document is read; then its name is made
    // to lead to the private file, and the zone's text is still the handed one.
    const auto raiz = fs::canonical(entorno.raiz()) / "abierto";
    preparar(raiz);
    AmbitoFicheros ambito;
    ambito.anadir(raiz / "entregada", true);
    AdmisionDocumentos a;
    a.ambito = [&ambito](const fs::path& p) { return ambito.admite(p); };
    const auto documento = admitir_documento((raiz / "entregada/atajo.pdf").string(), a);
    ASSERT_TRUE(documento) << documento.error();
    EXPECT_EQ(documento->ruta, raiz / "entregada/doc.pdf");
    enlace_en_lugar(raiz / "entregada/doc.pdf", raiz / "privada/secreto.pdf");
    poner_pdfinfo(1);
    const auto xpdf = entorno.raiz() / "xpdf";
    escribir_programa(xpdf, "for a; do case \"$a\" in /dev/fd/*) cat \"$a\" ;; esac; done");
    entorno.poner("QEB_PDFTOTEXT_XPDF", xpdf.string());
    EXPECT_EQ(texto_zonas(*documento, {{"z", "", 1, false}}), (std::vector<TextoZona>{{"z", "%PDF entregado", ""}}));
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
