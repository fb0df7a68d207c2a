#pragma once
// Payloads of the progress events sent to every window. Written as one compact object each, keys in
// the order below; `listar_docs` and `bajada_estado` answer with lists of the first and of
// ResumenBajada. Counts of unbounded lists are ContadorU32 (written saturated, never wrapped).

#include <cstdint>
#include <string>

#include "registros/escritor.h"
#include "registros/lector.h"

namespace quendra {

struct DocumentoLista {
    std::string clave;
    std::string nombre;
    std::string ruta;
    std::string estado;
    bool operator==(const DocumentoLista&) const = default;
};

struct ProgresoElementos {
    ContadorU32 hechos;
    ContadorU32 total;
    std::string actual;
    std::uint32_t subida = 0;  // which upload of the shared window it tells about
    bool operator==(const ProgresoElementos&) const = default;
};

struct ProgresoBytes {
    std::uint64_t hechos = 0;
    std::uint64_t total = 0;
    std::string actual;
    bool completado = false;
    std::uint32_t subida = 0;
    bool operator==(const ProgresoBytes&) const = default;
};

struct ConflictoDetectado {
    std::uint32_t id = 0;  // the page answers `resolver_conflicto` with this number
    std::string nombre;
    bool operator==(const ConflictoDetectado&) const = default;
};

struct ResumenBajada {
    std::string id;
    std::string destino;
    std::string estado;
    ContadorU32 total;
    ContadorU32 hechos;
    ContadorU32 errores;
    std::uint64_t bytes_total = 0;
    std::uint64_t bytes_hechos = 0;
    std::string primer_error;
    bool operator==(const ResumenBajada&) const = default;
};

struct ProgresoHerramienta {
    std::string id;
    std::string fase;  // "descargando", "comprobando", "instalando"
    std::uint64_t hecho = 0;
    std::uint64_t total = 0;
    bool operator==(const ProgresoHerramienta&) const = default;
};

struct EstadoArrastre {
    bool preparado = false;
    bool iniciado = false;
    bool aceptado = false;
    std::string error;
    bool operator==(const EstadoArrastre&) const = default;
};

ResultadoJson leer_json(const ValorJson& v, DocumentoLista& r);
ResultadoJson leer_json(const ValorJson& v, ProgresoElementos& r);
ResultadoJson leer_json(const ValorJson& v, ProgresoBytes& r);
ResultadoJson leer_json(const ValorJson& v, ConflictoDetectado& r);
ResultadoJson leer_json(const ValorJson& v, ResumenBajada& r);
ResultadoJson leer_json(const ValorJson& v, ProgresoHerramienta& r);
ResultadoJson leer_json(const ValorJson& v, EstadoArrastre& r);

void escribir_json(std::string& salida, const DocumentoLista& r);
void escribir_json(std::string& salida, const ProgresoElementos& r);
void escribir_json(std::string& salida, const ProgresoBytes& r);
void escribir_json(std::string& salida, const ConflictoDetectado& r);
void escribir_json(std::string& salida, const ResumenBajada& r);
void escribir_json(std::string& salida, const ProgresoHerramienta& r);
void escribir_json(std::string& salida, const EstadoArrastre& r);

}  // namespace quendra
