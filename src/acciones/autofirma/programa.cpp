/*
 * Locates the signing program's command-line tool and runs it. buscar_autofirma walks the bases
 * from bases_firma, the three program-folder variables and then raices_fijas_firma, and takes the
 * first regular file it finds. Every run is built by orden_autofirma, which sets the program path,
 * its working folder, no time limit and the caller's stop token. ejecutar_autofirma judges a run
 * by its exit code, while the two signing runs return a CorridaFirma and leave judging it to the
 * caller.
 */
#include "acciones/autofirma/programa.h"

#include <cstdlib>

#include "plataforma/procesos.h"
#include "util/texto.h"

namespace quendra {

namespace {

// Only absolute folders: an empty or relative one would be looked for from wherever we happen to
// run, and a folder planted there would be run with the certificate's password.
std::vector<std::filesystem::path> bases_firma() {
    std::vector<std::filesystem::path> bases;
    // Searched in this order, which is kept: a program under ProgramW6432 is found before one
    // under ProgramFiles. Unset variables and values that are not valid UTF-8 are skipped.
    for (const char* variable : {"ProgramW6432", "ProgramFiles", "ProgramFiles(x86)"}) {
        const char* valor = std::getenv(variable);
        if (valor == nullptr || !es_utf8_valido(valor)) continue;
        std::filesystem::path base(valor);
        if (base.is_absolute()) bases.push_back(std::move(base));
    }
    for (const auto& raiz : raices_fijas_firma()) {
        if (raiz.is_absolute()) bases.push_back(raiz);
    }
    return bases;
}

OrdenPrograma orden_autofirma(const std::filesystem::path& programa, std::vector<std::string> argumentos,
                              std::stop_token parada) {
    OrdenPrograma orden;
    std::error_code ec;
    // If the path cannot be made absolute, the given one is used as it is.
    const auto absoluto = std::filesystem::absolute(programa, ec);
    orden.programa = (ec ? programa : absoluto).string();
    orden.argumentos = std::move(argumentos);
    const auto carpeta = std::filesystem::path(orden.programa).parent_path();
    // A bare file name has no parent folder, and the run then starts in the current folder.
    orden.directorio = carpeta.empty() ? std::filesystem::path(".") : carpeta;
    orden.limite = std::nullopt;
    orden.parada = std::move(parada);
    return orden;
}

}  // namespace

std::vector<std::filesystem::path>& raices_fijas_firma() {
    // This system's form of the drive roots: the folder of optional programs.
    static std::vector<std::filesystem::path> raices{"/opt"};
    return raices;
}

std::optional<std::filesystem::path> buscar_autofirma() {
    for (const auto& base : bases_firma()) {
        // Within each base the nested folder is tried before the plain one.
        for (const auto& carpeta : {base / "AutoFirma" / "AutoFirma", base / "AutoFirma"}) {
            const auto candidato = carpeta / kProgramaFirma;
            std::error_code ec;
            // Any error while checking counts as not found, and the search goes on.
            if (std::filesystem::is_regular_file(candidato, ec)) return candidato;
        }
    }
    return std::nullopt;
}

namespace {

CorridaFirma corrida_de(const ResultadoPrograma& r, std::string texto) {
    return CorridaFirma{std::move(texto), r.codigo, r.senal, r.cancelado};
}

}  // namespace

std::string texto_corrida_interrumpida(const CorridaFirma& corrida) {
    // The stop is checked first, so a run ended by closing reads as closing even when a signal
    // also ended it.
    if (corrida.detenida) return "AutoFirma se detuvo al cerrarse la aplicacion";
    if (corrida.senal != 0) return "AutoFirma termino con error (senal " + std::to_string(corrida.senal) + ")";
    return "AutoFirma termino con error";
}

std::expected<std::string, std::string> ejecutar_autofirma(const std::filesystem::path& programa,
                                                           const std::vector<std::string>& argumentos,
                                                           std::stop_token parada) {
    const auto r = ejecutar_programa(orden_autofirma(programa, argumentos, std::move(parada)));
    if (!r) return std::unexpected("No se pudo ejecutar AutoFirma: " + r.error());
    std::string texto = utf8_reparado(r->salida) + utf8_reparado(r->errores);
    // Any nonzero exit code turns the same text into the error instead of the value.
    if (r->codigo != 0) return std::unexpected(std::move(texto));
    return texto;
}

std::expected<CorridaFirma, std::string> firmar_con_certificado(const std::filesystem::path& programa,
                                                               const std::filesystem::path& documento,
                                                               const std::filesystem::path& firmado,
                                                               const CertificadoGuardado& certificado,
                                                               std::stop_token parada) {
    const auto r = ejecutar_programa(
        orden_autofirma(programa,
                        {"sign", "-i", utf8_reparado(documento.string()), "-o", utf8_reparado(firmado.string()),
                         "-format", "auto", "-store", "pkcs12:" + certificado.ruta, "-password", certificado.clave,
                         "-alias", certificado.alias},
                        std::move(parada)));
    if (!r) return std::unexpected("No se pudo ejecutar AutoFirma: " + r.error());
    // The exit code is not judged here; the caller decides from the CorridaFirma whether the run
    // signed.
    return corrida_de(*r, utf8_reparado(r->salida) + utf8_reparado(r->errores));
}

std::expected<CorridaFirma, std::string> firmar_con_ventana(const std::filesystem::path& programa,
                                                           const std::filesystem::path& documento,
                                                           std::stop_token parada) {
    auto orden = orden_autofirma(programa, {"sign", "-gui", "-i", documento.string()}, std::move(parada));
    // Whatever it prints is read and dropped: nobody looks at it, and an unread pipe would block it.
    orden.tope_salida = 0;
    const auto r = ejecutar_programa(orden);
    if (!r) return std::unexpected(r.error());
    return corrida_de(*r, {});
}

}  // namespace quendra
