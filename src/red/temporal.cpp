/*
 * Streams the body of a request's answer into a file that this call creates, keeps it under a byte
 * cap, and removes the file on any failure. The head callback set on peticion checks the status,
 * then the optional revisar_cabeza, then the announced length against the cap, and only then opens
 * the file. It returns a receiver that writes each piece. Both lambdas share these locals by
 * reference and record their own refusal in propio. After enviar returns, the descriptor is closed
 * and the outcome is classified in a fixed order, with every failure going through fallar.
 */
#include "red/temporal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "util/descriptor.h"

namespace quendra::red {

namespace {

std::string texto_errno(int e) { return std::strerror(e); }

}  // namespace

std::expected<std::uint64_t, FalloBajadaTemporal> bajar_a_temporal(Cliente& cliente, Peticion peticion,
                                                                   const std::filesystem::path& destino,
                                                                   const OpcionesTemporal& opciones) {
    // Shared because the receiver captures it by value while the code after enviar closes it;
    // creado later reads a non-negative fd as "opened here".
    auto fichero = std::make_shared<Descriptor>();
    std::uint64_t escritos = 0;
    std::optional<std::uint64_t> anunciada;
    // Our own side's failure, as opposed to the transfer's.
    std::optional<FalloBajadaTemporal> propio;
    int estado = 0;
    // Returning an error stops the transfer, but the returned text is only a tag; propio keeps the
    // full reason used at the end.
    peticion.al_recibir_cabeza = [&](const Respuesta& cabeza) -> std::expected<Receptor, std::string> {
        estado = cabeza.estado;
        if (!cabeza.exito()) {
            propio = FalloBajadaTemporal{FalloTemporal::Estado, {}, cabeza.estado};
            return std::unexpected(std::string("estado"));
        }
        if (opciones.revisar_cabeza) {
            if (auto rechazo = opciones.revisar_cabeza(cabeza)) {
                propio = FalloBajadaTemporal{FalloTemporal::Rechazada, std::move(*rechazo), cabeza.estado};
                return std::unexpected(propio->texto);
            }
        }
        anunciada = cabeza.longitud_contenido();
        if (anunciada && *anunciada > opciones.tope) {
            propio = FalloBajadaTemporal{FalloTemporal::Demasiado, {}, cabeza.estado};
            return std::unexpected(std::string("demasiado"));
        }
        // O_CREAT with O_EXCL fails if destino already exists, and O_NOFOLLOW refuses a final
        // symbolic link, so the descriptor only ever names a file made here.
        fichero->fd = ::open(destino.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, opciones.modo);
        if (fichero->fd < 0) {
            propio = FalloBajadaTemporal{FalloTemporal::Fichero, texto_errno(errno), cabeza.estado};
            return std::unexpected(propio->texto);
        }
        return [&, fichero](std::string_view trozo) -> std::expected<void, std::string> {
            // The room left is tope minus escritos, which never wraps because no piece is written
            // past tope. With tope 100 and escritos 90, a piece of 11 is refused whole and a piece
            // of 10 fits.
            if (trozo.size() > opciones.tope - escritos) {
                propio = FalloBajadaTemporal{FalloTemporal::Demasiado, {}, estado};
                return std::unexpected(std::string("demasiado"));
            }
            while (!trozo.empty()) {
                const ssize_t n = ::write(fichero->fd, trozo.data(), trozo.size());
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    // A zero return sets no errno, so the text of EIO is reported instead.
                    propio = FalloBajadaTemporal{FalloTemporal::Fichero, texto_errno(n == 0 ? EIO : errno), estado};
                    return std::unexpected(propio->texto);
                }
                escritos += static_cast<std::uint64_t>(n);
                trozo.remove_prefix(static_cast<std::size_t>(n));
            }
            if (opciones.al_escribir) opciones.al_escribir(escritos);
            return {};
        };
    };
    auto resultado = enviar(cliente, peticion);
    // The file is closed before any outcome is classified, and errno is read right after close,
    // before later calls can change it.
    const bool creado = fichero->fd >= 0;
    const int cierre = fichero->cerrar();
    const int error_cierre = cierre != 0 ? errno : 0;
    // Removes destino only when this call created it, so a file that already existed, and made
    // open fail, is left in place.
    const auto fallar = [&](FalloBajadaTemporal f) -> std::expected<std::uint64_t, FalloBajadaTemporal> {
        if (creado) ::unlink(destino.c_str());
        return std::unexpected(std::move(f));
    };
    // A cancel wins over what our side said meanwhile: closing is the reason.
    if (!resultado && resultado.error().tipo == TipoFallo::Cancelada) {
        const auto tipo = resultado.error().con_respuesta() ? FalloTemporal::Cuerpo : FalloTemporal::Envio;
        return fallar(FalloBajadaTemporal{tipo, resultado.error().texto, resultado.error().estado, TipoFallo::Cancelada});
    }
    // Our own refusal outranks the failure that enviar reports for it, which would only carry the
    // tag.
    if (propio) return fallar(std::move(*propio));
    if (!resultado) {
        const auto& e = resultado.error();
        const auto tipo = e.con_respuesta() ? FalloTemporal::Cuerpo : FalloTemporal::Envio;
        return fallar(FalloBajadaTemporal{tipo, e.texto, e.estado, e.tipo});
    }
    if (!resultado->exito()) return fallar(FalloBajadaTemporal{FalloTemporal::Estado, {}, resultado->estado});
    if (!creado) {
        // A 2xx whose head never reached us (cannot happen with a head callback): nothing was written.
        return fallar(FalloBajadaTemporal{FalloTemporal::Fichero, texto_errno(EIO), resultado->estado});
    }
    if (cierre != 0) return fallar(FalloBajadaTemporal{FalloTemporal::Fichero, texto_errno(error_cierre), resultado->estado});
    // Without an announced length, only the cap applies. With 500 announced and 480 written, the
    // download is Incompleta.
    if (anunciada && *anunciada != escritos) {
        return fallar(FalloBajadaTemporal{FalloTemporal::Incompleta, {}, resultado->estado});
    }
    return escritos;
}

}  // namespace quendra::red
