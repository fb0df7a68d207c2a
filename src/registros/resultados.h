/*
 * Declares the records that commands answer with, together with the leer_json and escribir_json
 * overloads that bind each record to its field table. Members not wrapped in std::optional are
 * required when read, so their initializers only set the value of a freshly built record, never
 * the value of an absent key. Each record's defaulted operator== compares the members in
 * declaration order.
 */
#pragma once
// Records that commands answer with. Written as one compact object each, keys in the order below,
// none as null; each also reads back (same table), which the round-trip tests use.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "registros/escritor.h"
#include "registros/lector.h"

namespace quendra {

struct FicheroElegido {
    std::string ruta;
    std::string nombre;
    // Read as u64, so only integers from 0 to 18446744073709551615 are accepted; 1.5 or -3 is
    // refused.
    std::uint64_t tam = 0;
    // Signed 64-bit, so negative values are accepted here, unlike tam.
    std::int64_t modificado = 0;
    bool operator==(const FicheroElegido&) const = default;
};

// Both strings are required; the array form ["a","b"] reads k as "a" and t as "b".
struct FilaLista {
    std::string k;
    std::string t;
    bool operator==(const FilaLista&) const = default;
};

// In stored text, a zone id repeated inside textos keeps the later text: {"a":"x","a":"y"} gives a
// -> "y".
struct ResultadoReconocer {
    MapaTextos textos;   // zone id -> text read
    MapaTextos errores;  // zone id -> error met
    bool operator==(const ResultadoReconocer&) const = default;
};

struct TextoZona {
    std::string id;
    std::string texto;
    std::string error;
    bool operator==(const TextoZona&) const = default;
};

struct EstadoOcr {
    // Absent and null both read as none, and none is written back as null, so reading {} and
    // writing it again gives all three keys as null.
    std::optional<std::string> imagemagick;
    std::optional<std::string> ghostscript;
    std::optional<std::string> tesseract;
    bool operator==(const EstadoOcr&) const = default;
};

struct EstadoFirmaAuto {
    bool configurado = false;
    bool activo = false;
    std::string fichero;
    bool operator==(const EstadoFirmaAuto&) const = default;
};

struct ResultadoFirma {
    std::string id;
    std::string nombre_firmado;
    std::uint64_t tam = 0;
    bool operator==(const ResultadoFirma&) const = default;
};

struct ResultadoContenido {
    std::string estado;
    std::string detalle;
    bool operator==(const ResultadoContenido&) const = default;
};

struct EstadoVentanaFlotante {
    bool abierta = false;
    bool pin = false;
    bool operator==(const EstadoVentanaFlotante&) const = default;
};

struct FicheroPortapapeles {
    std::string ruta;
    std::string rel;
    std::uint64_t tam = 0;
    std::int64_t modificado = 0;
    bool operator==(const FicheroPortapapeles&) const = default;
};

struct ListaPortapapeles {
    // Each element must be an object or array read as FicheroPortapapeles; an empty JSON array
    // gives an empty list.
    std::vector<FicheroPortapapeles> ficheros;
    ContadorU32 carpetas;  // folders met; written saturated
    std::vector<std::string> vacias;
    bool truncado = false;
    bool operator==(const ListaPortapapeles&) const = default;
};

struct EstadoOcrDoc {
    bool activo = false;
    std::int64_t pagina = 0;
    std::int64_t total = 0;
    bool operator==(const EstadoOcrDoc&) const = default;
};

struct ResultadoOcrDoc {
    std::vector<std::string> paginas;
    // desde and total are signed 64-bit integers. Only integers without fraction or exponent are
    // taken, so 2.0 is refused.
    std::int64_t desde = 0;
    std::int64_t total = 0;
    bool cancelado = false;
    bool es_pdf = false;
    std::vector<std::string> avisos;
    bool operator==(const ResultadoOcrDoc&) const = default;
};

struct EstadoHerramienta {
    std::string id;
    std::string nombre;
    bool instalado = false;
    // Any JSON number is accepted, integers included; 1e400 is refused as out of range.
    double mb = 0;
    bool operator==(const EstadoHerramienta&) const = default;
};

struct ConflictosBajada {
    ContadorU32 conflictos;
    ContadorU32 largas;
    bool operator==(const ConflictosBajada&) const = default;
};

// All four members are optional, so the array form may stop after any element: [] and ["a","b"]
// are both accepted.
struct EstadoLectura {
    std::optional<std::string> poppler;
    std::optional<std::string> xpdf;
    std::optional<std::string> tesseract;
    std::optional<std::string> imagemagick;
    bool operator==(const EstadoLectura&) const = default;
};

// These are declared in the header so that the vector and optional readers can reach record
// element types, such as std::vector<FicheroPortapapeles> inside ListaPortapapeles.
ResultadoJson leer_json(const ValorJson& v, FicheroElegido& r);
ResultadoJson leer_json(const ValorJson& v, FilaLista& r);
ResultadoJson leer_json(const ValorJson& v, ResultadoReconocer& r);
ResultadoJson leer_json(const ValorJson& v, TextoZona& r);
ResultadoJson leer_json(const ValorJson& v, EstadoOcr& r);
ResultadoJson leer_json(const ValorJson& v, EstadoFirmaAuto& r);
ResultadoJson leer_json(const ValorJson& v, ResultadoFirma& r);
ResultadoJson leer_json(const ValorJson& v, ResultadoContenido& r);
ResultadoJson leer_json(const ValorJson& v, EstadoVentanaFlotante& r);
ResultadoJson leer_json(const ValorJson& v, FicheroPortapapeles& r);
ResultadoJson leer_json(const ValorJson& v, ListaPortapapeles& r);
ResultadoJson leer_json(const ValorJson& v, EstadoOcrDoc& r);
ResultadoJson leer_json(const ValorJson& v, ResultadoOcrDoc& r);
ResultadoJson leer_json(const ValorJson& v, EstadoHerramienta& r);
ResultadoJson leer_json(const ValorJson& v, ConflictosBajada& r);
ResultadoJson leer_json(const ValorJson& v, EstadoLectura& r);

void escribir_json(std::string& salida, const FicheroElegido& r);
void escribir_json(std::string& salida, const FilaLista& r);
void escribir_json(std::string& salida, const ResultadoReconocer& r);
void escribir_json(std::string& salida, const TextoZona& r);
void escribir_json(std::string& salida, const EstadoOcr& r);
void escribir_json(std::string& salida, const EstadoFirmaAuto& r);
void escribir_json(std::string& salida, const ResultadoFirma& r);
void escribir_json(std::string& salida, const ResultadoContenido& r);
void escribir_json(std::string& salida, const EstadoVentanaFlotante& r);
void escribir_json(std::string& salida, const FicheroPortapapeles& r);
void escribir_json(std::string& salida, const ListaPortapapeles& r);
void escribir_json(std::string& salida, const EstadoOcrDoc& r);
void escribir_json(std::string& salida, const ResultadoOcrDoc& r);
void escribir_json(std::string& salida, const EstadoHerramienta& r);
void escribir_json(std::string& salida, const ConflictosBajada& r);
void escribir_json(std::string& salida, const EstadoLectura& r);

}  // namespace quendra
