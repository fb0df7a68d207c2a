/*
 * Judges a page's server through the given admission, refusing with one fixed wording; an empty
 * admission refuses every server without consulting anything.
 */
#include "acciones/servidor_pagina.h"

namespace quendra {

std::string texto_servidor_no_admitido(std::string_view servidor) {
    return "El servidor \"" + std::string(servidor) +
           "\" no es el servidor configurado en Quendra Dazo: el documento no se abre.";
}

std::expected<std::string, std::string> admitir_servidor(const AdmisionServidor& admision, std::string_view servidor) {
    if (!admision) return std::unexpected(texto_servidor_no_admitido(servidor));
    return admision(servidor);
}

}  // namespace quendra
