/*
 * Checks and carries out the page's desktop actions. The checks are plain functions that return
 * either the exact text to hand on or one of the fixed refusal texts. The abrir_ and guardar_
 * functions run the check first, and only on success call the matching FacilidadesEscritorio
 * member. So tests can swap the system out through that struct. The _cmd bodies build the
 * facilities with facilidades_del_sistema, tied to the application's closing token when an
 * Aplicacion is given. A save goes through these steps in order: size, file name, Downloads
 * folder, writing under a free name, then display on the blocking pool.
 */
#include "acciones/sistema/acciones_sistema.h"

#include <array>

#include "acciones/configuracion/configuracion.h"
#include "contexto/direccion.h"
#include "plataforma/acciones_sistema.h"
#include "plataforma/rutas.h"
#include "util/nombres.h"
#include "util/texto.h"

namespace quendra {

namespace {

// Strips every leading and trailing full stop, keeping inner ones: "..a.b.." gives "a.b", and a
// text made only of stops gives empty.
std::string quitar_puntos_extremos(std::string t) {
    const auto inicio = t.find_first_not_of('.');
    if (inicio == std::string::npos) return {};
    const auto fin = t.find_last_not_of('.');
    return t.substr(inicio, fin - inicio + 1);
}

// Blanks, then full stops, then blanks again, at both ends.
std::string recortar_nombre(std::string_view t) {
    return recortar_espacios(quitar_puntos_extremos(recortar_espacios(t)));
}

// A name Windows keeps for a device: saved there it would not be a file, so it is never offered.
bool nombre_de_dispositivo(const std::string& raiz) {
    static constexpr std::array<std::string_view, 4> simples{"CON", "PRN", "AUX", "NUL"};
    const std::string m = mayusculas_ascii(raiz);
    for (auto s : simples) {
        if (m == s) return true;
    }
    // Only COM1 to COM9 and LPT1 to LPT9 count; "COM0" and "COM10" pass. The comparison is on the
    // upper-cased stem, so "lpt3" is caught.
    return m.size() == 4 && (m.starts_with("COM") || m.starts_with("LPT")) && m[3] >= '1' && m[3] <= '9';
}

}  // namespace

FacilidadesEscritorio facilidades_del_sistema(std::stop_token parada) {
    FacilidadesEscritorio f;
    // Each lambda captures the token by value, so the facilities stay usable after this call
    // returns.
    f.abrir_url = [parada](const std::string& url) { return abrir_en_navegador(url, parada); };
    f.escritorio_remoto = lanzar_escritorio_remoto;
    f.carpeta_descargas = []() -> std::expected<std::filesystem::path, std::string> { return carpeta_descargas(); };
    f.mostrar_fichero = [parada](const std::filesystem::path& fichero) { (void)mostrar_en_gestor_ficheros(fichero, parada); };
    return f;
}

std::expected<std::string, std::string> direccion_para_navegador(std::string_view url) {
    const auto d = analizar_direccion(recortar_espacios(url));
    // Any scheme other than http or https, such as ftp, is refused, and so is an address that does
    // not parse or has no host.
    if (!d || (d->esquema != "http" && d->esquema != "https") || d->host.empty()) {
        return std::unexpected(std::string(kDireccionNoValida));
    }
    // The serialised form of the parse is returned, not the caller's text, so what the browser
    // gets is what was checked.
    return serializar_direccion(*d);
}

std::expected<std::string, std::string> destino_escritorio_remoto(std::string_view host) {
    const std::string h = recortar_espacios(host);
    // The whole trimmed host must be 1 to 253 characters from the listed set. Examples:
    // "srv01:3389" and "[::1]" pass, while "-admin", "/x" and "a b" are refused.
    const bool permitido = !h.empty() && h.size() <= 253 && h.front() != '-' && h.front() != '/' &&
                           h.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-.:[]_") ==
                               std::string::npos;
    if (!permitido) return std::unexpected(std::string(kDireccionNoValida));
    return h;
}

std::string nombre_final_ruta(std::string_view texto) {
    const auto barra = texto.find_last_of("/\\");
    // Both separators count on every platform: "C:\\x/y\\a.csv" gives "a.csv", and "dir/" gives
    // "".
    return std::string(barra == std::string_view::npos ? texto : texto.substr(barra + 1));
}

std::expected<std::string, std::string> nombre_exportacion(std::string_view nombre) {
    const std::string limpio = recortar_nombre(limpiar_nombre_exportacion(nombre_final_ruta(nombre)));
    // The extension is whatever follows the last stop, compared in lower case, so "Informe.PDF" is
    // kept as "Informe.pdf". A name with no stop is refused.
    const auto punto = limpio.rfind('.');
    if (punto == std::string::npos) return std::unexpected(std::string(kNombreNoPermitido));
    const std::string extension = minusculas_ascii(limpio.substr(punto + 1));
    if (extension != "csv" && extension != "pdf" && extension != "xlsx") {
        return std::unexpected(std::string(kNombreNoPermitido));
    }
    // The stem is trimmed again because cutting at the stop can leave blanks or stops at its end
    // ("a .csv" gives stem "a"), and it is then limited to 150 with recortar_caracteres.
    std::string raiz = recortar_caracteres(recortar_nombre(std::string_view(limpio).substr(0, punto)), 150);
    // A stem left empty after trimming, for example one made only of blanks and stops, falls back
    // to a fixed name instead of giving a bare ".csv".
    if (raiz.empty()) raiz = "exportacion";
    // Checked after the fallback and the cut, so "con.csv" is saved as "_con.csv".
    if (nombre_de_dispositivo(raiz)) raiz = "_" + raiz;
    return raiz + "." + extension;
}

std::string nombre_numerado(std::string_view nombre, std::uint64_t n) {
    const auto punto = nombre.rfind('.');
    const std::string_view raiz = nombre.substr(0, punto);
    // Without a stop the whole name is the stem: ("a", 2) gives "a (2)", and ("informe.csv", 2)
    // gives "informe (2).csv".
    const std::string_view extension = punto == std::string_view::npos ? "" : nombre.substr(punto);
    return std::string(raiz) + " (" + std::to_string(n) + ")" + std::string(extension);
}

std::expected<void, std::string> abrir_url(const std::string& url, const FacilidadesEscritorio& f) {
    const auto direccion = direccion_para_navegador(url);
    if (!direccion) return std::unexpected(direccion.error());
    return f.abrir_url(*direccion);
}

std::expected<void, std::string> abrir_rdp(const std::string& host, const FacilidadesEscritorio& f) {
    const auto destino = destino_escritorio_remoto(host);
    if (!destino) return std::unexpected(destino.error());
    return f.escritorio_remoto(*destino);
}

std::expected<std::string, std::string> guardar_y_mostrar(Aplicacion& app, const std::string& nombre,
                                                          const std::vector<std::uint8_t>& datos,
                                                          const FacilidadesEscritorio& f) {
    // Empty data and data over 50 MiB (52428800 bytes) are refused before any name or folder work
    // is done.
    if (datos.empty() || datos.size() > kTopeGuardado) return std::unexpected(std::string(kTamanoNoPermitido));
    const auto fichero = nombre_exportacion(nombre);
    if (!fichero) return std::unexpected(fichero.error());
    const auto carpeta = f.carpeta_descargas();
    if (!carpeta) return std::unexpected("no se encuentra la carpeta Descargas: " + carpeta.error());
    std::error_code ec;
    // Creates the Downloads folder if it is missing; the error_code form turns a failure into the
    // answer's text instead of an exception.
    std::filesystem::create_directories(*carpeta, ec);
    if (ec) return std::unexpected(ec.message());
    // The free name is the one this save manages to take once the whole file is on the disk:
    // checking first and writing afterwards would let two saves of one name take the same file, and
    // writing under the name would show half a file after a kill.
    const auto guardado = guardar_fichero_nuevo(
        *carpeta, [&fichero](std::uint64_t n) { return n == 1 ? *fichero : nombre_numerado(*fichero, n); }, datos);
    if (!guardado) return std::unexpected("no se pudo guardar el fichero: " + guardado.error());
    const std::filesystem::path ruta = *carpeta / *guardado;
    if (f.mostrar_fichero) {
        // The function and the path are copied into the task, so the display can outlive `f` and
        // this call. The answer does not wait for the file manager.
        app.lanzar_bloqueante([mostrar = f.mostrar_fichero, ruta] { mostrar(ruta); });
    }
    // The path is answered once the file is written, whatever the later display does.
    return ruta.string();
}

std::expected<void, std::string> abrir_url_cmd(const std::string& url) {
    return abrir_url(url, facilidades_del_sistema());
}

std::expected<void, std::string> abrir_url_cmd(Aplicacion& app, const std::string& url) {
    return abrir_url(url, facilidades_del_sistema(app.al_cerrar()));
}

std::expected<void, std::string> abrir_rdp_cmd(const std::string& host, const std::string& /*usuario*/) {
    // The user name is accepted and not used: the client asks for it itself.
    return abrir_rdp(host, facilidades_del_sistema());
}

std::expected<std::string, std::string> guardar_y_mostrar_cmd(Aplicacion& app, const std::string& nombre,
                                                              const std::vector<std::uint8_t>& datos) {
    return guardar_y_mostrar(app, nombre, datos, facilidades_del_sistema(app.al_cerrar()));
}

}  // namespace quendra
