#include "plataforma/firma_ejecutable.h"

#include "plataforma/procesos.h"

namespace quendra {

bool firma_ejecutable_valida(const std::filesystem::path& ejecutable, const std::filesystem::path& autoridades,
                             std::stop_token parada) {
    // osslsigncode checks the signature, the file's digest against it and the chain up to the
    // authorities; -ignore-cdp keeps it from fetching revocation lists.
    OrdenPrograma orden;
    orden.programa = "osslsigncode";
    orden.argumentos = {"verify", "-CAfile", autoridades.string(), "-ignore-cdp", "-in", ejecutable.string()};
    orden.limite = std::chrono::minutes(2);
    orden.parada = std::move(parada);
    const auto r = ejecutar_programa(orden);
    return r && !r->tiempo_agotado && !r->cancelado && r->codigo == 0;
}

}  // namespace quendra
