#pragma once
// The signing program's command-line tool: where it is installed, and its runs. It is searched again
// at every call, so an installation or a removal is seen at once. Its runs have no time limit (a
// person may keep its window open as long as they like); a stop request ends them.

#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace quendra {

inline constexpr const char* kProgramaFirma = "AutoFirmaCommandLine.exe";

// What signing without the program's window needs: the certificate file, its alias and its password.
struct CertificadoGuardado {
    std::string ruta;
    std::string alias;
    std::string clave;
};

// The fixed roots searched after the folders of ProgramW6432, ProgramFiles and ProgramFiles(x86):
// "/opt" here (the drive roots "C:\", "D:\" and "E:\" where drives exist) unless replaced (tests
// point them at folders of their own).
std::vector<std::filesystem::path>& raices_fijas_firma();

// The first of base/AutoFirma/AutoFirma and base/AutoFirma, for each base in turn, that holds the
// tool as a regular file (links followed); none when no candidate does. Bases that are not absolute
// (an empty or relative variable, say) are skipped.
std::optional<std::filesystem::path> buscar_autofirma();

// Runs the tool in its own folder, standard input closed, and gives its standard output followed by
// its standard error (invalid UTF-8 as U+FFFD): a value when it ends with 0, an error otherwise
// (the same text), or "No se pudo ejecutar AutoFirma: " and the system's text when it cannot start.
std::expected<std::string, std::string> ejecutar_autofirma(const std::filesystem::path& programa,
                                                           const std::vector<std::string>& argumentos,
                                                           std::stop_token parada = {});

// How a signing run ended. A run that a signal or the stop ended did not finish its work: a file it
// left may be half written, and is never taken for a signature.
struct CorridaFirma {
    std::string texto;  // standard output then standard error, as ejecutar_autofirma gives them
    int codigo = -1;    // exit status; -1 when it was ended
    int senal = 0;      // the signal that ended it; 0 when it exited
    bool detenida = false;  // ended by the stop (the application closing)
    bool interrumpida() const { return senal != 0 || detenida || codigo < 0; }
};

// Why an interrupted run did not sign, for the answer.
std::string texto_corrida_interrumpida(const CorridaFirma& corrida);

// "sign -i DOC -o FIRMADO -format auto -store pkcs12:RUTA -password CLAVE -alias ALIAS". The password
// travels on the command line, the only way the program takes it (other local users can read it there
// while it runs, unless /proc hides their processes). The error is "No se pudo ejecutar AutoFirma: "
// and the system's text when it cannot start.
std::expected<CorridaFirma, std::string> firmar_con_certificado(const std::filesystem::path& programa,
                                                               const std::filesystem::path& documento,
                                                               const std::filesystem::path& firmado,
                                                               const CertificadoGuardado& certificado,
                                                               std::stop_token parada = {});

// "sign -gui -i DOC": the person signs in the program's window. Its output is not kept (`texto` is
// empty); the error is the system's text when it cannot start.
std::expected<CorridaFirma, std::string> firmar_con_ventana(const std::filesystem::path& programa,
                                                           const std::filesystem::path& documento,
                                                           std::stop_token parada = {});

}  // namespace quendra
