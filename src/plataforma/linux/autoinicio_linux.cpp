// The autostart entry on Linux: a desktop entry in $XDG_CONFIG_HOME/autostart, which every
// freedesktop session starts at login unless the entry is hidden or disabled.

#include "plataforma/autoinicio.h"

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <unistd.h>

#include "plataforma/ficheros.h"
#include "plataforma/linux/escritorio.h"
#include "plataforma/rutas.h"
#include "plataforma/versiones.h"

namespace quendra {

namespace {

std::string_view sin_blancos(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

}  // namespace

std::expected<std::string, std::string> valor_exec_escritorio(const std::filesystem::path& programa) {
    std::string entrecomillado = "\"";
    for (const char c : programa.string()) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) {
            return std::unexpected("la ruta del programa tiene un carácter que una entrada de escritorio no admite");
        }
        if (c == '"' || c == '`' || c == '$' || c == '\\') entrecomillado.push_back('\\');
        entrecomillado.push_back(c);
    }
    entrecomillado.push_back('"');
    // String escapes apply before the quoting is read, so every backslash is written twice more.
    std::string valor;
    for (const char c : entrecomillado) {
        if (c == '\\') {
            valor += "\\\\";
        } else if (c == '%') {
            valor += "%%";
        } else {
            valor.push_back(c);
        }
    }
    return valor;
}

std::filesystem::path fichero_autoinicio() {
    // The application folder sits directly in the XDG configuration folder.
    return carpeta_aplicacion().parent_path() / "autostart" / (std::string(kIdentificadorAplicacion) + ".desktop");
}

std::expected<void, std::string> activar_autoinicio() {
    // The launcher, as every entry of ours: the session starts the application through it.
    const auto programa = lanzador_propio();
    if (!programa) return std::unexpected(programa.error());
    const auto exec = valor_exec_escritorio(*programa);
    if (!exec) return std::unexpected(exec.error());
    const auto fichero = fichero_autoinicio();
    std::error_code ec;
    std::filesystem::create_directories(fichero.parent_path(), ec);
    if (ec) return std::unexpected("no se pudo crear " + fichero.parent_path().string() + ": " + ec.message());
    const std::string contenido =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Quendra Dazo\n"
        "Exec=" + *exec + "\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n";
    const auto escrito = escribir_fichero_atomico(fichero, contenido);
    if (!escrito) return std::unexpected(fichero.string() + ": " + escrito.error());
    return {};
}

std::expected<void, std::string> desactivar_autoinicio() {
    // Its absence is the person's choice: a power cut must not bring the entry back.
    const auto fichero = fichero_autoinicio();
    if (auto r = borrar_fichero_duradero(fichero); !r) return std::unexpected(fichero.string() + ": " + r.error());
    return {};
}

std::expected<bool, std::string> autoinicio_activo() {
    const auto fichero = fichero_autoinicio();
    std::error_code ec;
    const auto estado = std::filesystem::status(fichero, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(fichero.string() + ": " + ec.message());
    if (!std::filesystem::exists(estado)) return false;
    const auto texto = leer_fichero_entero(fichero);
    if (!texto) return std::unexpected(fichero.string() + ": " + texto.error());
    // A session skips an entry that is hidden or switched off, whoever wrote it that way.
    bool en_grupo = false;
    std::string_view resto = *texto;
    while (!resto.empty()) {
        const auto fin = std::min(resto.find('\n'), resto.size());
        const auto l = sin_blancos(resto.substr(0, fin));
        resto.remove_prefix(std::min(fin + 1, resto.size()));
        if (l.starts_with('[')) {
            en_grupo = l == "[Desktop Entry]";
            continue;
        }
        if (!en_grupo) continue;
        const auto igual = l.find('=');
        if (igual == std::string_view::npos) continue;
        const auto clave = sin_blancos(l.substr(0, igual));
        const auto valor = sin_blancos(l.substr(igual + 1));
        if (clave == "Hidden" && valor == "true") return false;
        if (clave == "X-GNOME-Autostart-enabled" && valor == "false") return false;
    }
    return true;
}

}  // namespace quendra
