#include "plataforma/acciones_sistema.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "plataforma/abrir_con.h"
#include "plataforma/procesos.h"
#include "plataforma/restos.h"
#include "util/descriptor.h"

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
    if (r.codigo == 0 && !r.tiempo_agotado && !r.cancelado) return {};
    if (r.cancelado) return std::unexpected(programa + " se detuvo al cerrarse la aplicacion");
    if (r.tiempo_agotado) return std::unexpected(programa + ": no termino a tiempo");
    std::string texto = sin_blancos_finales(r.errores);
    if (texto.empty()) texto = programa + ": codigo de salida " + std::to_string(r.codigo);
    return std::unexpected(texto);
}

std::expected<ResultadoPrograma, std::string> correr(const std::string& programa, std::vector<std::string> argumentos,
                                                     std::chrono::milliseconds limite, std::stop_token parada) {
    OrdenPrograma o;
    o.programa = programa;
    o.argumentos = std::move(argumentos);
    o.limite = limite;
    o.parada = std::move(parada);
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

std::expected<void, std::string> abrir_en_navegador(const std::string& url, std::stop_token parada) {
    // GIO's launcher hands the address to the default handler of its scheme and ends; xdg-open is
    // the fallback when GIO's tool is missing. "--" keeps any address from reading as an option.
    auto gio = correr("gio", {"open", "--", url}, kLimiteLanzador, parada);
    if (gio) return informe("gio", *gio);
    auto xdg = correr("xdg-open", {url}, kLimiteLanzador, parada);
    if (!xdg) return std::unexpected(xdg.error());
    return informe("xdg-open", *xdg);
}

std::expected<void, std::string> lanzar_escritorio_remoto(const std::string& destino) {
    return lanzar_desacoplado("xfreerdp", {"/v:" + destino});
}

std::expected<void, std::string> mostrar_en_gestor_ficheros(const std::filesystem::path& fichero, std::stop_token parada) {
    std::error_code ec;
    const auto absoluta = std::filesystem::absolute(fichero, ec);
    if (ec) return std::unexpected(fichero.string() + ": " + ec.message());
    auto llamada = correr("gdbus",
                          {"call", "--session", "--timeout", "5", "--dest", "org.freedesktop.FileManager1",
                           "--object-path", "/org/freedesktop/FileManager1", "--method",
                           "org.freedesktop.FileManager1.ShowItems", "['" + uri_fichero(absoluta) + "']", "''"},
                          kLimiteGestor, parada);
    if (llamada && informe("gdbus", *llamada)) return {};
    if (parada.stop_requested()) return std::unexpected(std::string("gdbus se detuvo al cerrarse la aplicacion"));
    // No file manager serves the interface: its folder, at least.
    return abrir_con_programa_asociado(absoluta.parent_path());
}

std::expected<std::string, std::string> guardar_fichero_nuevo(const std::filesystem::path& carpeta,
                                                              const std::function<std::string(std::uint64_t)>& nombre,
                                                              std::span<const std::uint8_t> datos,
                                                              const OpcionesGuardado& opciones) {
    const auto fallo = [](int e) { return std::unexpected(std::string(std::strerror(e))); };
    const Descriptor dir(::open(carpeta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0) return fallo(errno);
    Descriptor f;
    if (!opciones.sin_anonimo) {
        anunciar_paso(opciones.gancho, "crear", carpeta);
        f.fd = ::openat(dir.fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
        if (f.fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return fallo(errno);
    }
    // Without an unnamed file: a hidden name of our own, which the clean-up at start-up knows.
    std::string oculto;
    if (f.fd < 0) {
        oculto = std::string(kPrefijoGuardado) + sello_nuevo();
        anunciar_paso(opciones.gancho, "crear", carpeta / oculto);
        f.fd = ::openat(dir.fd, oculto.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (f.fd < 0) return fallo(errno);
    }
    const auto fallar = [&](int e) {
        f.cerrar();
        if (!oculto.empty()) ::unlinkat(dir.fd, oculto.c_str(), 0);
        return fallo(e);
    };
    for (std::size_t escritos = 0; escritos < datos.size();) {
        anunciar_paso(opciones.gancho, "escribir", carpeta);
        const ssize_t n = ::write(f.fd, datos.data() + escritos, datos.size() - escritos);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fallar(errno);
        escritos += static_cast<std::size_t>(n);
    }
    // The whole file is on the disk before any name shows it.
    anunciar_paso(opciones.gancho, "sincronizar", carpeta);
    if (::fsync(f.fd) != 0) return fallar(errno);
    std::string elegido;
    for (std::uint64_t n = 1;; ++n) {
        elegido = nombre(n);
        anunciar_paso(opciones.gancho, "enlazar", carpeta / elegido);
        int r;
        if (oculto.empty()) {
            const std::string propio = "/proc/self/fd/" + std::to_string(f.fd);
            r = ::linkat(AT_FDCWD, propio.c_str(), dir.fd, elegido.c_str(), AT_SYMLINK_FOLLOW);
            if (r != 0 && errno == ENOENT) r = ::linkat(f.fd, "", dir.fd, elegido.c_str(), AT_EMPTY_PATH);
        } else {
            // A link fails on a taken name, as a rename that never replaces does where links are
            // not to be had.
            r = ::linkat(dir.fd, oculto.c_str(), dir.fd, elegido.c_str(), 0);
            if (r != 0 && (errno == EPERM || errno == EOPNOTSUPP || errno == EMLINK)) {
                r = ::renameat2(dir.fd, oculto.c_str(), dir.fd, elegido.c_str(), RENAME_NOREPLACE);
                if (r == 0) oculto.clear();
            }
        }
        if (r == 0) break;
        if (errno != EEXIST) return fallar(errno);
    }
    if (f.cerrar() != 0) {
        const int e = errno;
        ::unlinkat(dir.fd, elegido.c_str(), 0);
        return fallar(e);
    }
    anunciar_paso(opciones.gancho, "sincronizar", carpeta);
    ::fsync(dir.fd);
    if (!oculto.empty()) {
        anunciar_paso(opciones.gancho, "borrar", carpeta / oculto);
        ::unlinkat(dir.fd, oculto.c_str(), 0);
    }
    return elegido;
}

void limpiar_restos_guardado(const std::filesystem::path& carpeta) {
    limpiar_restos(carpeta, [](std::string_view nombre) { return dueno_tras_prefijo(nombre, kPrefijoGuardado); });
}

}  // namespace quendra
