#include "plataforma/acciones_sistema.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "plataforma/abrir_con.h"
#include "plataforma/procesos.h"

namespace quendra {

namespace {

// The launchers hand over and end; these limits only keep a stuck one from holding its caller.
constexpr std::chrono::seconds kLimiteLanzador{30};
constexpr std::chrono::seconds kLimiteGestor{8};

std::string sin_blancos_finales(std::string t) {
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' ')) t.pop_back();
    return t;
}

// What a finished run reports: nothing when it ended well, else its own words.
std::expected<void, std::string> informe(const std::string& programa, const ResultadoPrograma& r) {
    if (r.codigo == 0 && !r.tiempo_agotado) return {};
    if (r.tiempo_agotado) return std::unexpected(programa + ": no termino a tiempo");
    std::string texto = sin_blancos_finales(r.errores);
    if (texto.empty()) texto = programa + ": codigo de salida " + std::to_string(r.codigo);
    return std::unexpected(texto);
}

std::expected<ResultadoPrograma, std::string> correr(const std::string& programa, std::vector<std::string> argumentos,
                                                     std::chrono::milliseconds limite) {
    OrdenPrograma o;
    o.programa = programa;
    o.argumentos = std::move(argumentos);
    o.limite = limite;
    o.tope_salida = 64 * 1024;
    return ejecutar_programa(o);
}

// A file URI with every byte outside the unreserved set and "/" percent-encoded, so that it is also a
// plain GVariant string literal.
std::string uri_fichero(const std::filesystem::path& ruta) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string r = "file://";
    for (unsigned char c : ruta.string()) {
        const bool libre = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~' || c == '/';
        if (libre) {
            r.push_back(static_cast<char>(c));
        } else {
            r.push_back('%');
            r.push_back(kHex[c >> 4]);
            r.push_back(kHex[c & 15]);
        }
    }
    return r;
}

}  // namespace

std::expected<void, std::string> abrir_en_navegador(const std::string& url) {
    // GIO's launcher hands the address to the default handler of its scheme and ends; xdg-open is
    // the fallback when GIO's tool is missing. "--" keeps any address from reading as an option.
    auto gio = correr("gio", {"open", "--", url}, kLimiteLanzador);
    if (gio) return informe("gio", *gio);
    auto xdg = correr("xdg-open", {url}, kLimiteLanzador);
    if (!xdg) return std::unexpected(xdg.error());
    return informe("xdg-open", *xdg);
}

std::expected<void, std::string> lanzar_escritorio_remoto(const std::string& destino) {
    return lanzar_desacoplado("xfreerdp", {"/v:" + destino});
}

std::expected<void, std::string> mostrar_en_gestor_ficheros(const std::filesystem::path& fichero) {
    std::error_code ec;
    const auto absoluta = std::filesystem::absolute(fichero, ec);
    if (ec) return std::unexpected(fichero.string() + ": " + ec.message());
    auto llamada = correr("gdbus",
                          {"call", "--session", "--timeout", "5", "--dest", "org.freedesktop.FileManager1",
                           "--object-path", "/org/freedesktop/FileManager1", "--method",
                           "org.freedesktop.FileManager1.ShowItems", "['" + uri_fichero(absoluta) + "']", "''"},
                          kLimiteGestor);
    if (llamada && informe("gdbus", *llamada)) return {};
    // No file manager serves the interface: its folder, at least.
    return abrir_con_programa_asociado(absoluta.parent_path());
}

std::expected<void, ErrorFicheroNuevo> crear_fichero_nuevo(const std::filesystem::path& ruta,
                                                           std::span<const std::uint8_t> datos) {
    // O_EXCL refuses any existing name, a link included, dangling or not: two saves never share a file
    // and nothing is written through a link.
    const int fd = ::open(ruta.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int e = errno;
        return std::unexpected(ErrorFicheroNuevo{e == EEXIST, std::strerror(e)});
    }
    std::size_t escritos = 0;
    int error = 0;
    while (escritos < datos.size()) {
        const ssize_t n = ::write(fd, datos.data() + escritos, datos.size() - escritos);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        escritos += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
    if (error != 0) {
        // Half a file under the name the page is told about would be worse than none.
        ::unlink(ruta.c_str());
        return std::unexpected(ErrorFicheroNuevo{false, std::strerror(error)});
    }
    return {};
}

}  // namespace quendra
