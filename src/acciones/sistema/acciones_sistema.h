#pragma once
// The page's small reaches into the desktop: a web address in the browser, a remote-desktop session,
// and data saved into the Downloads folder and shown in the file manager. Each checks its input
// before it touches the system.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "acciones/aplicacion.h"

namespace quendra {

// What the bodies hand to the system; the system's own by default, recording stand-ins in tests.
struct FacilidadesEscritorio {
    std::function<std::expected<void, std::string>(const std::string& url)> abrir_url;
    std::function<std::expected<void, std::string>(const std::string& destino)> escritorio_remoto;
    std::function<std::expected<std::filesystem::path, std::string>()> carpeta_descargas;
    std::function<void(const std::filesystem::path& fichero)> mostrar_fichero;  // failure ignored
};
// The programs these start end at `parada` (closing's).
FacilidadesEscritorio facilidades_del_sistema(std::stop_token parada = {});

inline constexpr std::string_view kDireccionNoValida = "direccion no valida";
inline constexpr std::string_view kTamanoNoPermitido = "tamano de fichero no permitido";
inline constexpr std::string_view kNombreNoPermitido = "nombre o tipo de fichero no permitido";
inline constexpr std::size_t kTopeGuardado = 52428800;

// The address as it will be opened (trimmed, parsed, http or https with a host, in its serialised
// form), or "direccion no valida".
std::expected<std::string, std::string> direccion_para_navegador(std::string_view url);

// The trimmed host (a name, IPv4 or bracketed IPv6, optionally with a port), or "direccion no
// valida" when it could read as an option or holds anything else.
std::expected<std::string, std::string> destino_escritorio_remoto(std::string_view host);

// The text after the last "/" or "\" (the whole text without either; empty when it ends in one).
std::string nombre_final_ruta(std::string_view texto);

// The file name a save uses for `nombre` (stem cleaned and cut, reserved device names prefixed,
// extension csv, pdf or xlsx in lower case), or "nombre o tipo de fichero no permitido".
std::expected<std::string, std::string> nombre_exportacion(std::string_view nombre);

// "<stem> (<n>).<ext>" for a name "<stem>.<ext>".
std::string nombre_numerado(std::string_view nombre, std::uint64_t n);

std::expected<void, std::string> abrir_url(const std::string& url, const FacilidadesEscritorio& f);
std::expected<void, std::string> abrir_rdp(const std::string& host, const FacilidadesEscritorio& f);
// Writes a new file under a free name in the Downloads folder, answers its full path and shows it
// (on the blocking pool, not waited for).
std::expected<std::string, std::string> guardar_y_mostrar(Aplicacion& app, const std::string& nombre,
                                                          const std::vector<std::uint8_t>& datos,
                                                          const FacilidadesEscritorio& f);

// The command bodies, on the system's facilities (with the application: its closing ends the
// programs they wait for).
std::expected<void, std::string> abrir_url_cmd(const std::string& url);
std::expected<void, std::string> abrir_url_cmd(Aplicacion& app, const std::string& url);
std::expected<void, std::string> abrir_rdp_cmd(const std::string& host, const std::string& usuario);
std::expected<std::string, std::string> guardar_y_mostrar_cmd(Aplicacion& app, const std::string& nombre,
                                                              const std::vector<std::uint8_t>& datos);

}  // namespace quendra
