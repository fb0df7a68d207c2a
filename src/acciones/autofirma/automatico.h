#pragma once
// The automatic signing mode: a certificate file and its alias in "firma_auto.json", its password in
// the credential store (never in the file), and the five commands that manage them. The state is
// read again at every call; nothing is kept in memory.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "acciones/aplicacion.h"
#include "acciones/autofirma/programa.h"
#include "registros/firma_ajustes.h"
#include "registros/resultados.h"

namespace quendra {

// Where the password lives in the credential store.
inline constexpr const char* kServicioClaveFirma = "ZurazuvIrudFirma";
inline constexpr const char* kUsuarioClaveFirma = "certificado";

// "firma_auto.json" in the application folder (created if missing); none without a folder.
std::optional<std::filesystem::path> ruta_config_auto(const Aplicacion& app);

// The settings; off with no certificate when the file is missing, unreadable or not the record.
ConfigAuto leer_config_auto(const Aplicacion& app);

// Replaces the file with the compact record; "sin carpeta de datos" without a folder, else the
// system's text when it cannot be written.
std::expected<void, std::string> guardar_config_auto(const Aplicacion& app, const ConfigAuto& config);

// The alias a certificate listing gives: its first line that is not blank, trimmed; "" when none.
std::string alias_de_listado(std::string_view texto);

// "listaliases -store pkcs12:RUTA -password CLAVE".
std::expected<std::string, std::string> listar_alias_certificado(const std::filesystem::path& programa,
                                                                 const std::string& ruta, const std::string& clave,
                                                                 std::stop_token parada = {});

// The stored password (none when absent, empty or unreadable), given to `fin` once, on the thread
// the credential store answers on.
void leer_clave_firma(std::function<void(std::optional<std::string>)> fin);

// The certificate to sign with when the mode is on and fully set up (on, a file and an alias named,
// the file there, a password stored); none otherwise.
void config_auto_con_clave(const Aplicacion& app, std::function<void(std::optional<CertificadoGuardado>)> fin);

template <class T>
using FinAuto = std::function<void(std::expected<T, std::string>)>;

// Command bodies. Those that reach the credential store answer through `fin`, once.
void firma_auto_estado(Aplicacion& app, FinAuto<EstadoFirmaAuto> fin);
std::expected<void, std::string> firma_auto_activar(Aplicacion& app, bool activo);
void firma_auto_quitar(Aplicacion& app, FinAuto<void> fin);
void firma_auto_guardar(Aplicacion& app, std::string ruta, std::string clave, FinAuto<std::string> fin);
// The certificate picker: the chosen path, or none when the person closes it (or there are no windows).
void firma_auto_elegir(Aplicacion& app, FinAuto<std::optional<std::string>> fin);

// The picker's filter: "Certificados (.pfx, .p12)" showing the files ending in pfx and p12.
inline constexpr const char* kFiltroCertificados = "Certificados (.pfx, .p12) (*.pfx *.p12)";

}  // namespace quendra
