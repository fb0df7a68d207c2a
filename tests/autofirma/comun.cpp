/*
 * Support for the signing tests. It runs external programs that must succeed and builds a PKCS#12
 * certificate with openssl. ConFirma redirects program-folder variables and the fixed drive roots
 * into the isolated environment, and installs a shell script where the signing program is looked
 * for. It also registers a user on the test server and writes the application config naming that
 * server. The script is steered through a "control" file and logs each run to registro.txt, which
 * runs() reads back.
 */
#include "comun.h"

#include <fstream>
#include <future>
#include <sstream>

#include "acciones/autofirma/programa.h"
#include "plataforma/procesos.h"

namespace quendra::pruebas {

namespace fs = std::filesystem;

// Fails the current test when the program cannot start or exits non-zero, printing its stderr then
// stdout, or the launch error; being void, the ASSERT returns only from here.
void correr(const std::string& programa, std::vector<std::string> argumentos) {
    OrdenPrograma o;
    o.programa = programa;
    o.argumentos = std::move(argumentos);
    o.limite = std::chrono::seconds(60);
    const auto r = ejecutar_programa(o);
    ASSERT_TRUE(r && r->codigo == 0) << programa << ": " << (r ? r->errores + r->salida : r.error());
}

void crear_certificado(const fs::path& p12, const std::string& clave, const std::string& alias) {
    const auto carpeta = p12.parent_path();
    fs::create_directories(carpeta);
    const auto clave_pem = carpeta / "clave.pem";
    const auto cert_pem = carpeta / "cert.pem";
    // A self-signed certificate with an unencrypted key, subject CN set to the alias, valid two
    // days; "-name" below gives the alias the listing later reports.
    correr("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", clave_pem.string(), "-out", cert_pem.string(),
            "-days", "2", "-subj", "/CN=" + alias});
    correr("openssl", {"pkcs12", "-export", "-inkey", clave_pem.string(), "-in", cert_pem.string(), "-name", alias, "-passout",
            "pass:" + clave, "-out", p12.string()});
    // Only the .p12 is left in the folder.
    fs::remove(clave_pem);
    fs::remove(cert_pem);
}

ConFirma::ConFirma() {
    entorno.poner("ProgramW6432", programas().string());
    // Leaves ProgramW6432 as the only program-folder variable set.
    entorno.poner("ProgramFiles", std::nullopt);
    entorno.poner("ProgramFiles(x86)", std::nullopt);
    // raices_fijas_firma() is assignable shared state, so the previous roots are kept and restored
    // by the destructor.
    raices_previas = raices_fijas_firma();
    raices_fijas_firma() = {entorno.raiz() / "C", entorno.raiz() / "D", entorno.raiz() / "E"};
    instalar_sustituto(programa().parent_path());
    servidor.anadir_usuario("ana", kTokenFirma);
    escribir_fichero(app.carpeta_aplicacion() / "config.json", "{\"servidor\":\"" + servidor.base() + "/\"}");
}

ConFirma::~ConFirma() { raices_fijas_firma() = raices_previas; }

fs::path ConFirma::instalar_sustituto(const fs::path& carpeta) const {
    fs::create_directories(carpeta);
    const auto destino = carpeta / kProgramaFirma;
    fs::copy_file(fs::path(QUENDRA_DIR_PRUEBAS) / "autofirma" / "sustituto.sh", destino,
                  fs::copy_options::overwrite_existing);
    // Replaces the permissions with read, write and execute for the owner only.
    fs::permissions(destino, fs::perms::owner_all);
    return destino;
}

void ConFirma::control(const std::string& modo) const { escribir_fichero(programa().parent_path() / "control", modo); }

// Each run is "dir=" and "arg=" lines closed by "--"; other lines are ignored, and a run whose
// "--" is not written yet is dropped.
std::vector<RunSustituto> ConFirma::runs() const {
    std::vector<RunSustituto> r;
    std::ifstream f(programa().parent_path() / "registro.txt");
    std::string linea;
    RunSustituto actual;
    while (std::getline(f, linea)) {
        if (linea == "--") {
            r.push_back(std::move(actual));
            actual = {};
        } else if (linea.starts_with("dir=")) {
            actual.carpeta = linea.substr(4);
        } else if (linea.starts_with("arg=")) {
            actual.argumentos.push_back(linea.substr(4));
        }
    }
    return r;
}

ParamsFirma ConFirma::parametros(const std::string& id, const std::string& clave, bool automatica) const {
    return ParamsFirma{id, clave, "informe.pdf", servidor.base(), kTokenFirma, automatica};
}

std::expected<ResultadoFirma, std::string> ConFirma::firmar(const ParamsFirma& p) {
    auto promesa = std::make_shared<std::promise<std::expected<ResultadoFirma, std::string>>>();
    auto futuro = promesa->get_future();
    // futuro.get() blocks the calling thread until the continuation sets the promise.
    firmar_documento(app, p, [promesa](std::expected<ResultadoFirma, std::string> r) { promesa->set_value(std::move(r)); });
    return futuro.get();
}

// ::quendra:: names the library function, not this member of the same name.
fs::path ConFirma::carpeta_firma(const std::string& id) const { return *::quendra::carpeta_firma(id); }

}  // namespace quendra::pruebas
