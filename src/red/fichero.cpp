/*
 * Downloads an answer into a partial file, optionally resuming from that file's current size, and
 * later puts the finished file in place. bajar_a_fichero hooks al_recibir_cabeza, so the file is
 * opened only once the status and Content-Range are known, and then writes each chunk as it
 * arrives. The two header parsers check where a resumed range starts and read its total.
 * colocar_fichero flushes the partial file to disk, renames it over the destination and then
 * flushes the folder.
 */
#include "red/fichero.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "red/internos.h"
#include "util/descriptor.h"

namespace quendra::red {

namespace {

// Of an error answer's body: enough for any error page.
constexpr std::size_t kTopeCuerpoOtra = 64u << 10;

std::string error_sistema(std::string_view que, const std::filesystem::path& ruta) {
    return std::string(que) + " " + ruta.string() + ": " + std::strerror(errno);
}

std::expected<void, std::string> escribir_todo(int fd, std::string_view datos, const std::filesystem::path& ruta) {
    while (!datos.empty()) {
        const ssize_t n = ::write(fd, datos.data(), datos.size());
        // A write interrupted before it wrote anything is retried; a short write simply loops on
        // the rest.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so EIO is supplied to keep the message
            // meaningful.
            if (n == 0) errno = EIO;
            return std::unexpected(error_sistema("no se pudo escribir", ruta));
        }
        datos.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace

std::expected<Bajada, FalloRed> bajar_a_fichero(Cliente& cliente, Peticion peticion,
                                                const std::filesystem::path& parcial,
                                                const OpcionesBajada& opciones) {
    std::uint64_t desde = 0;
    // A partial file that is missing or unreadable leaves desde at 0, so the download starts over.
    if (opciones.reanudar) {
        std::error_code ec;
        const auto tam = std::filesystem::file_size(parcial, ec);
        if (!ec) desde = tam;
    }
    // Shared between the receiver below and this function. It is opened only when a 2xx head
    // arrives and is closed here once enviar returns.
    auto fichero = std::make_shared<Descriptor>();
    Bajada bajada;
    // An answer other than 2xx counts by its status alone: its body is kept up to a small cap and
    // read no further, and one that runs long, stalls or breaks still gives that answer.
    std::optional<Respuesta> otra;
    peticion.desde = desde;
    peticion.al_recibir_cabeza = [&](const Respuesta& cabeza) -> std::expected<Receptor, std::string> {
        if (!cabeza.exito()) {
            otra = cabeza;
            return [&otra](std::string_view trozo) -> std::expected<void, std::string> {
                auto& cuerpo = otra->cuerpo;
                // Takes at most what still fits under the 64 KiB cap: with 65000 bytes kept, a
                // 2000-byte chunk gives 536 bytes. The min keeps the subtraction from wrapping.
                cuerpo.append(trozo.substr(0, kTopeCuerpoOtra - std::min(kTopeCuerpoOtra, cuerpo.size())));
                // Failing the receiver stops the transfer once the cap is reached; the answer is
                // still used afterwards because otra is already set.
                if (cuerpo.size() >= kTopeCuerpoOtra) return std::unexpected(std::string("basta del cuerpo"));
                return {};
            };
        }
        // Appends only when resuming and the server answered 206. A 200 carries the whole body, so
        // the file is truncated and written again from byte 0.
        const bool anadir = cabeza.estado == 206 && desde > 0;
        if (anadir) {
            const auto rango = cabeza.cabecera("Content-Range");
            const auto inicio = rango ? inicio_de_rango(*rango) : std::nullopt;
            // A missing or unreadable Content-Range also fails this test, since nullopt never
            // equals desde.
            if (inicio != desde) {
                return std::unexpected("el servidor devolvió un rango que no empieza en el byte " +
                                       std::to_string(desde));
            }
        }
        // When appending, O_CREAT is absent, so a partial file removed in the meantime makes open
        // fail instead of appending to a new empty file.
        const int flags = O_WRONLY | O_CLOEXEC | (anadir ? O_APPEND : (O_CREAT | O_TRUNC));
        fichero->fd = ::open(parcial.c_str(), flags, 0666);
        if (fichero->fd < 0) {
            return std::unexpected(error_sistema(anadir ? "no se pudo abrir" : "no se pudo crear", parcial));
        }
        bajada.escrita = true;
        bajada.anadida = anadir;
        return [fichero, ruta = parcial, aviso = opciones.al_escribir](std::string_view trozo)
                   -> std::expected<void, std::string> {
            auto r = escribir_todo(fichero->fd, trozo, ruta);
            if (r && aviso) aviso(trozo.size());
            return r;
        };
    };
    auto resultado = enviar(cliente, peticion);
    if (fichero->fd >= 0) {
        ::close(fichero->fd);
        fichero->fd = -1;
    }
    // A non-2xx head wins over any later failure of its body, including the cap's own stop. A
    // cancellation is the exception and is reported as such.
    if (otra && (resultado || resultado.error().tipo != TipoFallo::Cancelada)) {
        otra->bytes_cuerpo = otra->cuerpo.size();
        bajada.respuesta = std::move(*otra);
    } else if (!resultado) {
        return std::unexpected(std::move(resultado.error()));
    } else {
        bajada.respuesta = std::move(*resultado);
    }
    const auto& r = bajada.respuesta;
    // A 206 takes the full size from Content-Range's total, and any other success takes
    // Content-Length. A non-2xx answer sets no expected size.
    if (r.estado == 206) {
        const auto rango = r.cabecera("Content-Range");
        if (rango) bajada.tamano_esperado = total_de_rango(*rango);
    } else if (r.exito()) {
        bajada.tamano_esperado = r.longitud_contenido();
    }
    std::error_code ec;
    const auto tam = std::filesystem::file_size(parcial, ec);
    // The size is read from disk after the transfer, so a resumed download also counts the earlier
    // bytes; it is 0 when the file cannot be read.
    bajada.tamano_fichero = ec ? 0 : tam;
    return bajada;
}

std::expected<void, std::string> colocar_fichero(const std::filesystem::path& parcial,
                                                 const std::filesystem::path& destino) {
    {
        Descriptor d;
        d.fd = ::open(parcial.c_str(), O_RDONLY | O_CLOEXEC);
        if (d.fd < 0) return std::unexpected(error_sistema("no se pudo abrir", parcial));
        // The data is flushed before the rename, so the destination never names bytes that are
        // still only in memory.
        if (::fsync(d.fd) != 0) return std::unexpected(error_sistema("no se pudo guardar", parcial));
    }
    if (::rename(parcial.c_str(), destino.c_str()) != 0) {
        return std::unexpected(error_sistema("no se pudo poner en su sitio", destino));
    }
    // The rename itself reaches the disk with its folder; a failure here loses nothing already
    // written, so it is not reported.
    Descriptor carpeta;
    const auto padre = destino.has_parent_path() ? destino.parent_path() : std::filesystem::path(".");
    carpeta.fd = ::open(padre.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (carpeta.fd >= 0) ::fsync(carpeta.fd);
    return {};
}

std::optional<std::uint64_t> total_de_rango(std::string_view valor) {
    for (const char c : valor) {
        const auto b = static_cast<unsigned char>(c);
        // Any control byte other than a tab, or any byte outside ASCII, rejects the whole value.
        if (b != '\t' && (b < 0x20 || b > 0x7E)) return std::nullopt;
    }
    // The total is what follows the last '/': "bytes 0-99/1000" gives 1000.
    if (const auto barra = valor.rfind('/'); barra != std::string_view::npos) {
        valor = valor.substr(barra + 1);
    }
    while (!valor.empty() && (valor.front() == ' ' || valor.front() == '\t')) valor.remove_prefix(1);
    // One leading '+' is accepted, but no blanks may follow it.
    if (valor.starts_with('+')) valor.remove_prefix(1);
    if (valor.empty() || valor.front() == ' ' || valor.front() == '\t') return std::nullopt;
    return numero_decimal(valor);
}

std::optional<std::uint64_t> inicio_de_rango(std::string_view valor) {
    while (!valor.empty() && (valor.front() == ' ' || valor.front() == '\t')) valor.remove_prefix(1);
    // The unit is matched without regard to case and must be followed by one space: "Bytes
    // 500-999/1000" gives 500, the text before the '-'.
    if (valor.size() < 6 || !iguales_sin_mayusculas(valor.substr(0, 6), "bytes ")) return std::nullopt;
    valor.remove_prefix(6);
    const auto guion = valor.find('-');
    if (guion == std::string_view::npos) return std::nullopt;
    return numero_decimal(valor.substr(0, guion));
}

}  // namespace quendra::red
