#pragma once
// Fake servers on loopback addresses admitted as start-up admits the permission table's origins, so
// that a page of a test may name them. Header-only: a test that includes it links the open's library.

#include <stdexcept>
#include <string>
#include <vector>

#include "acciones/abrir/estado.h"
#include "acciones/abrir/parametros.h"

namespace quendra::pruebas {

// The origin of a server's base address ("http://127.0.0.1:<port>"), as a pattern of the table.
inline PatronUrl origen_admitido(const std::string& base) {
    auto patron = compilar_patron_url(base + "/*");
    if (!patron) throw std::runtime_error("patron no valido: " + patron.error());
    return std::move(*patron);
}

// The open state's admitted origins, where the application's admission reads them.
inline void admitir_origenes(EstadoAbrir& estado, const std::vector<std::string>& bases) {
    for (const auto& b : bases) estado.origenes_admitidos.push_back(origen_admitido(b));
}

// The admission of these servers' origins alone, no server being configured.
inline AdmisionServidor admision_de(const std::vector<std::string>& bases) {
    ServidoresAdmitidos admitidos;
    for (const auto& b : bases) admitidos.origenes.push_back(origen_admitido(b));
    return [admitidos = std::move(admitidos)](std::string_view servidor) { return servidor_admitido(servidor, admitidos); };
}

}  // namespace quendra::pruebas
