// The automatic mode on a real Secret Service: saving a certificate (its alias from the stand-in's
// listing of a real PKCS#12 file), the state, switching, removing, and signing without the window.

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>

#include <functional>
#include <optional>

#include "acciones/autofirma/automatico.h"
#include "comun.h"
#include "llavero.h"
#include "plataforma/credenciales.h"

namespace quendra::pruebas {
namespace {

namespace fs = std::filesystem;

// The store's jobs end on the main thread's loop: run it until `iniciar`'s continuation answers
// (the limit only keeps a broken test from hanging).
template <class T>
T hasta_respuesta(const std::function<void(std::function<void(T)>)>& iniciar) {
    static int argc = 1;
    static char nombre[] = "pruebas_firma_auto";
    static char* argv[] = {nombre, nullptr};
    static auto* qapp = new QCoreApplication(argc, argv);
    (void)qapp;
    std::optional<T> r;
    QEventLoop bucle;
    QTimer::singleShot(60000, &bucle, &QEventLoop::quit);
    iniciar([&](T v) {
        // May come from another thread: hand it to the loop's.
        QMetaObject::invokeMethod(&bucle, [&, v = std::move(v)]() mutable {
            r = std::move(v);
            bucle.quit();
        });
    });
    if (!r) bucle.exec();
    EXPECT_TRUE(r.has_value()) << "sin respuesta";
    return r ? std::move(*r) : T{};
}

template <class T>
using Respuesta = std::expected<T, std::string>;

class FirmaAutomatica : public ConFirma {
protected:
    void SetUp() override {
        ASSERT_TRUE(llavero.listo()) << llavero.error();
        crear_certificado(certificado, kClaveCertificado, kAliasCertificado);
    }
    Respuesta<std::string> guardar(const std::string& ruta, const std::string& clave) {
        return hasta_respuesta<Respuesta<std::string>>(
            [&](auto fin) { firma_auto_guardar(app, ruta, clave, std::move(fin)); });
    }
    EstadoFirmaAuto estado() {
        return *hasta_respuesta<Respuesta<EstadoFirmaAuto>>([&](auto fin) { firma_auto_estado(app, std::move(fin)); });
    }
    Respuesta<void> quitar() {
        return hasta_respuesta<Respuesta<void>>([&](auto fin) { firma_auto_quitar(app, std::move(fin)); });
    }
    Respuesta<ResultadoFirma> firmar_con_qt(const ParamsFirma& p) {
        return hasta_respuesta<Respuesta<ResultadoFirma>>([&](auto fin) { firmar_documento(app, p, std::move(fin)); });
    }
    std::optional<std::string> clave_guardada() {
        return hasta_respuesta<std::optional<std::string>>([](auto fin) { leer_clave_firma(std::move(fin)); });
    }

    LlaveroPrivado llavero;
    fs::path certificado = entorno.raiz() / "certificados" / "ana.p12";
};

TEST_F(FirmaAutomatica, GuardarEstadoActivarYQuitar) {
    EXPECT_EQ(estado(), (EstadoFirmaAuto{false, false, ""}));

    // Refused before the program runs.
    EXPECT_EQ(guardar(certificado.parent_path().string(), "x").error(),
              "Elige el fichero del certificado y escribe su contraseña");
    EXPECT_EQ(guardar(certificado.string(), "").error(), "Elige el fichero del certificado y escribe su contraseña");
    EXPECT_TRUE(runs().empty());
    // A wrong password: the listing fails, nothing is stored.
    EXPECT_EQ(guardar(certificado.string(), "otra").error(),
              "La contraseña no es correcta o el fichero no es un certificado válido");
    EXPECT_EQ(clave_guardada(), std::nullopt);
    EXPECT_FALSE(fs::exists(app.carpeta_aplicacion() / "firma_auto.json"));

    const auto r = guardar(certificado.string(), kClaveCertificado);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, "ana.p12");
    ASSERT_FALSE(runs().empty());
    EXPECT_EQ(runs().back().argumentos,
              (std::vector<std::string>{"listaliases", "-store", "pkcs12:" + certificado.string(), "-password",
                                        kClaveCertificado}));
    // The alias is the listing's first line that is not blank; the password only in the store.
    const std::string esperado = R"({"activo":true,"ruta":")" + certificado.string() + R"(","alias":")" +
                                 kAliasCertificado + R"("})";
    EXPECT_EQ(leer_fichero(app.carpeta_aplicacion() / "firma_auto.json"), esperado);
    EXPECT_EQ(clave_guardada(), kClaveCertificado);
    EXPECT_EQ(estado(), (EstadoFirmaAuto{true, true, "ana.p12"}));

    EXPECT_TRUE(firma_auto_activar(app, false).has_value());
    EXPECT_EQ(estado(), (EstadoFirmaAuto{true, false, "ana.p12"}));
    EXPECT_TRUE(firma_auto_activar(app, true).has_value());

    // The certificate gone: not configured, its name still shown.
    fs::rename(certificado, certificado.string() + ".fuera");
    EXPECT_EQ(estado(), (EstadoFirmaAuto{false, false, "ana.p12"}));
    fs::rename(certificado.string() + ".fuera", certificado);

    // An empty stored password counts as none.
    hasta_respuesta<std::expected<void, ErrorCredencial>>([](auto fin) {
        guardar_credencial_almacen(kServicioClaveFirma, kUsuarioClaveFirma, "", std::move(fin));
    });
    EXPECT_EQ(estado(), (EstadoFirmaAuto{false, false, "ana.p12"}));

    ASSERT_TRUE(guardar(certificado.string(), kClaveCertificado).has_value());
    ASSERT_TRUE(quitar().has_value());
    EXPECT_EQ(clave_guardada(), std::nullopt);
    EXPECT_EQ(leer_fichero(app.carpeta_aplicacion() / "firma_auto.json"), R"({"activo":false,"ruta":"","alias":""})");
    EXPECT_EQ(estado(), (EstadoFirmaAuto{false, false, ""}));
    // Nothing stored: still fine.
    EXPECT_TRUE(quitar().has_value());
}

TEST_F(FirmaAutomatica, FirmarSinVentana) {
    ASSERT_TRUE(guardar(certificado.string(), kClaveCertificado).has_value());
    servidor.anadir_documento("7", "%PDF-1.4 contenido");
    struct Caso {
        const char* control;
        std::string esperado;  // the signed name, or "err:" and the answer
    };
    const Caso casos[] = {
        {"", "informe_signed.pdf"},
        {"fichero-y-error", "informe_signed.pdf"},  // the file is what counts
        {"sin-fichero", "err:auto:Firma rechazada por el almacen"},
        {"mudo", "err:auto:AutoFirma no ha podido firmar con ese certificado"},
        {"salto", "err:auto:"},
        {"eco-clave", "err:auto:La clave *** no abre el almacen"},
        // A file counts only when the run ended by itself and wrote something into it.
        {"vacio", "err:auto:AutoFirma dejo vacio el fichero firmado"},
        {"vacio-y-error", "err:auto:AutoFirma dejo vacio el fichero firmado"},
        {"muerto", "err:auto:AutoFirma termino con error (senal 9)"},
    };
    for (const auto& c : casos) {
        control(c.control);
        const std::string id = "auto-" + std::to_string(&c - casos);
        const auto r = firmar_con_qt(parametros(id, "7", true));
        EXPECT_EQ(r ? r->nombre_firmado : "err:" + r.error(), c.esperado) << c.control;
        EXPECT_EQ(fs::exists(carpeta_firma(id)), r.has_value()) << c.control;
    }
    // The run of "eco-clave" (auto-5), known by its document.
    const auto carpeta = carpeta_firma("auto-5");
    const auto todas = runs();
    const auto de_auto5 = std::find_if(todas.begin(), todas.end(), [&](const RunSustituto& r) {
        return r.argumentos.size() > 2 && r.argumentos[2] == (carpeta / "informe.pdf").string();
    });
    ASSERT_NE(de_auto5, todas.end());
    const auto& corrida = *de_auto5;
    EXPECT_EQ(corrida.argumentos,
              (std::vector<std::string>{"sign", "-i", (carpeta / "informe.pdf").string(), "-o",
                                        (carpeta / "informe_signed.pdf").string(), "-format", "auto", "-store",
                                        "pkcs12:" + certificado.string(), "-password", kClaveCertificado, "-alias",
                                        kAliasCertificado}));

    // The signed bytes are a CMS structure that holds the document.
    const auto firmado = carpeta_firma("auto-0") / "informe_signed.pdf";
    const auto bytes = leer_fichero(firmado);
    EXPECT_NE(bytes.find("%PDF-1.4 contenido"), std::string::npos);
    EXPECT_FALSE(fs::exists(carpeta_firma("auto-0") / "informe.pdf"));

    // Switched off: the request finds no certificate to sign with.
    ASSERT_TRUE(firma_auto_activar(app, false).has_value());
    EXPECT_EQ(firmar_con_qt(parametros("apagada", "7", true)).error(),
              "auto:No hay un certificado guardado para firmar sin ventana");
}

}  // namespace
}  // namespace quendra::pruebas
