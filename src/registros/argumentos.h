#pragma once
// Records that pages pass as command arguments: OCR settings and zones, the action parameters of
// the document commands, the conflict choice of a folder upload and the SQL connection description.
// Read in object or array form with the record rules of registro.h; each also has a writer (the same
// compact form), used by tests and by anything that must hand a record on as JSON.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "registros/lector.h"

namespace quendra {

// Settings of the OCR tools; every field optional (none leaves the choice to the command).
struct ConfigOcr {
    std::optional<std::uint32_t> dpi;
    std::optional<std::string> idioma;
    std::optional<std::string> ext;
    std::optional<std::string> img_ocr;
    std::optional<std::string> param_ocr;
    std::optional<std::string> compresion;
    std::optional<bool> extender_area;
    std::optional<std::string> tesseract_ver;
    std::optional<std::string> imagemagick_ver;
    bool operator==(const ConfigOcr&) const = default;
};

// One zone of a page read by OCR.
struct ZonaOcr {
    std::string id;
    std::string area;
    std::int64_t pagina = 0;
    std::int64_t psm = 0;
    bool operator==(const ZonaOcr&) const = default;
};

// One zone of a PDF page whose own text is read.
struct ZonaLectura {
    std::string id;
    std::string area;
    std::int64_t pagina = 0;
    bool mant_posicion = false;
    bool operator==(const ZonaLectura&) const = default;
};

struct ParamsOcrDoc {
    std::string clave;
    std::string nombre;
    std::string servidor;
    std::string token;
    std::string modo;
    std::optional<std::int64_t> desde;
    std::optional<ConfigOcr> config;
    bool operator==(const ParamsOcrDoc&) const = default;
};

struct ParamsFirma {
    std::string id;
    std::string clave;
    std::string nombre;
    std::string servidor;
    std::string token;
    bool automatica = false;  // defaulted
    bool operator==(const ParamsFirma&) const = default;
};

struct ParamsContenido {
    std::string clave;
    std::string nombre;
    std::string servidor;
    std::string token;
    bool operator==(const ParamsContenido&) const = default;
};

struct ParamsReconocer {
    std::string id;
    std::string clave;
    std::string nombre;
    std::string servidor;
    std::string token;
    std::vector<ZonaLectura> zonas_texto;  // defaulted: empty
    std::vector<ZonaOcr> zonas_ocr;        // defaulted: empty
    std::optional<ConfigOcr> config;
    bool operator==(const ParamsReconocer&) const = default;
};

// The user's answer to a name conflict of a folder upload.
struct EleccionConflicto {
    std::string resolucion;
    bool aplicar_a_todos = false;
    bool operator==(const EleccionConflicto&) const = default;
};

// A SQL Server table to read from.
struct Conexion {
    std::string cadena;
    std::string tabla;
    std::string clave;
    std::string condicion;  // defaulted: empty
    bool quitar = false;    // defaulted: false
    bool operator==(const Conexion&) const = default;
};

ResultadoJson leer_json(const ValorJson& v, ConfigOcr& r);
ResultadoJson leer_json(const ValorJson& v, ZonaOcr& r);
ResultadoJson leer_json(const ValorJson& v, ZonaLectura& r);
ResultadoJson leer_json(const ValorJson& v, ParamsOcrDoc& r);
ResultadoJson leer_json(const ValorJson& v, ParamsFirma& r);
ResultadoJson leer_json(const ValorJson& v, ParamsContenido& r);
ResultadoJson leer_json(const ValorJson& v, ParamsReconocer& r);
ResultadoJson leer_json(const ValorJson& v, EleccionConflicto& r);
ResultadoJson leer_json(const ValorJson& v, Conexion& r);

void escribir_json(std::string& salida, const ConfigOcr& r);
void escribir_json(std::string& salida, const ZonaOcr& r);
void escribir_json(std::string& salida, const ZonaLectura& r);
void escribir_json(std::string& salida, const ParamsOcrDoc& r);
void escribir_json(std::string& salida, const ParamsFirma& r);
void escribir_json(std::string& salida, const ParamsContenido& r);
void escribir_json(std::string& salida, const ParamsReconocer& r);
void escribir_json(std::string& salida, const EleccionConflicto& r);
void escribir_json(std::string& salida, const Conexion& r);

}  // namespace quendra
