/*
 * Builds the update page's address through the confirmation page's form encoder.
 */
#include "app/ventanas/consulta_actualizar.h"

#include "app/ventanas/consulta_confirmar.h"

namespace quendra {

std::string pagina_actualizar(std::string_view nueva, std::string_view actual) {
    return "actualizar.html?" + codificar_formulario({{"nueva", std::string(nueva)}, {"actual", std::string(actual)}});
}

}  // namespace quendra
