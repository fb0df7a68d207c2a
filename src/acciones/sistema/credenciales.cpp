/*
 * Reads, stores and deletes one page host's credential through the callbacks of an
 * AlmacenCredenciales. Each entry is keyed by the fixed service and the host that
 * entrada_credencial takes from the origin. With no host, each operation answers `fin` at once;
 * otherwise it answers inside the store's callback. The secret is a Credencial written as JSON.
 */
#include "acciones/sistema/credenciales.h"

#include <utility>

#include "contexto/direccion.h"
#include "registros/escritor.h"
#include "registros/lector.h"
#include "util/texto.h"

namespace quendra {

std::optional<std::string> entrada_credencial(std::string_view origen) {
    const auto d = analizar_direccion(origen);
    // An origin that does not parse, and one without a host such as about:blank, give no entry.
    if (!d || d->host.empty()) return std::nullopt;
    // The parser leaves hosts ASCII (IDNA, percent-escapes): their Unicode lower case is the ASCII one.
    return minusculas_ascii(d->host);
}

void leer_credencial(std::string_view origen, const AlmacenCredenciales& almacen,
                     std::function<void(std::optional<Credencial>)> fin) {
    const auto entrada = entrada_credencial(origen);
    if (!entrada) {
        fin(std::nullopt);
        return;
    }
    almacen.leer(std::string(kServicioCredenciales), *entrada,
                 [fin = std::move(fin)](std::expected<std::string, ErrorCredencial> secreto) {
                     if (!secreto) {
                         fin(std::nullopt);
                         return;
                     }
                     // A stored secret that is not a valid Credencial record reads as no
                     // credential, the same as a store failure.
                     auto r = leer_registro_de_texto<Credencial>(*secreto);
                     fin(r ? std::optional<Credencial>(std::move(*r)) : std::nullopt);
                 });
}

void guardar_credencial(std::string_view origen, const std::string& usuario, const std::string& clave,
                        const AlmacenCredenciales& almacen, std::function<void(bool)> fin) {
    const auto entrada = entrada_credencial(origen);
    // An empty user name or password is refused before the store is touched.
    if (usuario.empty() || clave.empty() || !entrada) {
        fin(false);
        return;
    }
    almacen.guardar(std::string(kServicioCredenciales), *entrada, a_json(Credencial{usuario, clave}),
                    [fin = std::move(fin)](std::expected<void, ErrorCredencial> r) { fin(r.has_value()); });
}

void borrar_credencial(std::string_view origen, const AlmacenCredenciales& almacen, std::function<void(bool)> fin) {
    const auto entrada = entrada_credencial(origen);
    if (!entrada) {
        fin(false);
        return;
    }
    // The store reports deleting a missing entry as done: look first, so that nothing stored answers
    // false.
    almacen.leer(std::string(kServicioCredenciales), *entrada,
                 [borrar = almacen.borrar, entrada = *entrada,
                  fin = std::move(fin)](std::expected<std::string, ErrorCredencial> leido) mutable {
                     if (!leido) {
                         fin(false);
                         return;
                     }
                     borrar(std::string(kServicioCredenciales), entrada,
                            [fin = std::move(fin)](std::expected<void, ErrorCredencial> r) { fin(r.has_value()); });
                 });
}

}  // namespace quendra
