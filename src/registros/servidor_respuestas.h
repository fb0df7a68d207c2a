#pragma once
// JSON exchanged with the document server: the answers it gives (read from the whole body with
// leer_registro_de_texto<…>, registro.h) and the one request body built as a record.
//
// Answers: an object (unknown keys skipped, a known key twice is an error) or an array of the fields
// in the order below. Except for ConfigContenido, whose trailing elements take their defaults, the
// array must hold every field, optional ones included.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "registros/lector.h"

namespace quendra {

// Answer to a successful lock renewal: a new token, when given.
struct RespuestaRenovar {
    std::optional<std::string> token;
    bool operator==(const RespuestaRenovar&) const = default;
};

// Body of a 409 answer to a document-state request: who holds the document, when given.
struct RespuestaBloqueo {
    std::optional<std::string> por;
    bool operator==(const RespuestaBloqueo&) const = default;
};

// Answer to an element creation of the folder upload ("creado", "omitido", "conflicto", "sin-permiso",
// "demasiado-grande"; judging them is the upload's business).
struct RespuestaElemento {
    std::string estado;
    std::optional<std::string> clave;  // key of the created element
    bool operator==(const RespuestaElemento&) const = default;
};

// Answer to GET /api/parametros/temp-dias: days that earlier session folders are kept.
struct RespuestaTempDias {
    std::uint64_t tempDias = 0;
    bool operator==(const RespuestaTempDias&) const = default;
};

// Text-extraction settings for a document; every key may be missing (not null).
struct ConfigContenido {
    bool contenido = false;            // extraction enabled
    std::vector<std::string> filtros;  // extensions whose text may be extracted
    std::vector<std::string> planas;   // further extensions read as plain text
    bool operator==(const ConfigContenido&) const = default;
};

ResultadoJson leer_json(const ValorJson& v, RespuestaRenovar& r);
ResultadoJson leer_json(const ValorJson& v, RespuestaBloqueo& r);
ResultadoJson leer_json(const ValorJson& v, RespuestaElemento& r);
ResultadoJson leer_json(const ValorJson& v, RespuestaTempDias& r);
ResultadoJson leer_json(const ValorJson& v, ConfigContenido& r);

// Seconds in `dias` days, saturated at the 64-bit maximum: an enormous keep period stays enormous
// instead of wrapping round to a short one (or to "due at once").
std::uint64_t segundos_de_dias(std::uint64_t dias);

// Body of the POST that creates one folder ("C") or document ("D") of a folder upload. Written
// compact in this order; tamano and resolucion are left out entirely when absent (never null).
struct PeticionElemento {
    std::string carpetaDestino;             // the upload's destination folder key
    std::string carpetaPadre;               // key of the server folder to hold the element
    std::string tipo;                       // "C" folder, "D" document
    std::string nombre;
    std::optional<std::uint64_t> tamano;    // documents only: size in bytes
    std::optional<std::string> resolucion;  // only when sent again after a name conflict
    bool operator==(const PeticionElemento&) const = default;
};

void escribir_json(std::string& salida, const PeticionElemento& p);

}  // namespace quendra
