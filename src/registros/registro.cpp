/*
 * Builds the type texts that record-reading errors quote, such as "struct ZonaOcr" and "struct
 * ZonaOcr with 4 elements".
 */
#include "registros/registro.h"

namespace quendra::detalle_registro {

std::string texto_struct(std::string_view nombre) { return "struct " + std::string(nombre); }

std::string texto_struct_con(std::string_view nombre, std::size_t campos) {
    return "struct " + std::string(nombre) + " with " + std::to_string(campos) + " elements";
}

}  // namespace quendra::detalle_registro
