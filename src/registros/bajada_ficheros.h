#pragma once
// The two files that keep a download across restarts, in the folder "bajadas":
//   <id>.lista.json   ListaGuardada: what the download is (written once)
//   <id>.estado.json  EstadoGuardado: how far it got (rewritten as it advances)
// Every key of both records is required; the array forms take exactly 7 and 5 elements. Read with
// leer_registro_de_texto<…> (registro.h), written with a_json (compact, keys in declaration order).
//
// The stored progress is outside input as far as memory goes: restaurar_progreso turns it into
// per-file codes that always fit the list (unknown codes become "pending", error indexes beyond the
// list are dropped), so nothing downstream can index past the files.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "registros/fichero_bajada.h"
#include "registros/lector.h"

namespace quendra {

struct ListaGuardada {
    std::string destino;               // destination folder, full path
    std::string servidor;              // server base address the download uses
    std::string politica;              // "copia", "omitir" or "sobrescribir" (any text is read)
    std::int64_t creado = 0;           // Unix seconds; signed everywhere
    std::uint64_t bytes_total = 0;
    std::vector<FicheroBajada> ficheros;  // a file's index is its position here
    std::vector<std::string> carpetas;    // relative to destino
    bool operator==(const ListaGuardada&) const = default;
};

// The message of each failed file under its index. Stored as an object whose keys are the indexes in
// plain decimal ("0", "17"; no sign, blank, escape or leading zero); a key met twice keeps the later
// message.
struct ErroresBajada {
    std::map<std::uint64_t, std::string> mensajes;
    bool operator==(const ErroresBajada&) const = default;
};

struct EstadoGuardado {
    std::string estado;  // the download's state name (any text is read)
    std::string res;     // one digit per file: 0 pending, 1 saved, 2 saved renamed, 3 skipped, 4 failed
    std::string trz;     // one digit per file: 0 trace not confirmed, 1 confirmed
    ErroresBajada errores;
    std::uint64_t bytes_hechos = 0;
    bool operator==(const EstadoGuardado&) const = default;
};

ResultadoJson leer_json(const ValorJson& v, ErroresBajada& r);
void escribir_json(std::string& salida, const ErroresBajada& r);
ResultadoJson leer_json(const ValorJson& v, ListaGuardada& r);
void escribir_json(std::string& salida, const ListaGuardada& r);
ResultadoJson leer_json(const ValorJson& v, EstadoGuardado& r);
void escribir_json(std::string& salida, const EstadoGuardado& r);

// Per-file result codes and trace flags.
inline constexpr std::uint8_t RES_PENDIENTE = 0;
inline constexpr std::uint8_t RES_GUARDADO = 1;
inline constexpr std::uint8_t RES_RENOMBRADO = 2;
inline constexpr std::uint8_t RES_OMITIDO = 3;
inline constexpr std::uint8_t RES_FALLIDO = 4;
inline constexpr std::uint8_t TRZ_PENDIENTE = 0;
inline constexpr std::uint8_t TRZ_CONFIRMADA = 1;

// Stored digits back to codes: byte by byte, a byte below '0' gives 0, any other its value minus '0';
// a code above `maximo` (a damaged or foreign file) gives 0 too; then cut or filled with 0 to
// `ficheros` codes.
std::vector<std::uint8_t> decodificar_cifras(std::string_view cifras, std::size_t ficheros, std::uint8_t maximo);

// A download's progress as the queue takes it back at start-up.
struct ProgresoBajada {
    std::string estado;
    std::vector<std::uint8_t> res;  // exactly one code per file, each 0..RES_FALLIDO
    std::vector<std::uint8_t> trz;  // exactly one flag per file, each 0..TRZ_CONFIRMADA
    ErroresBajada errores;          // only indexes below the number of files
    std::uint64_t bytes_hechos = 0;
    bool operator==(const ProgresoBajada&) const = default;
};

// From the state file, or from none (missing or unreadable: no progress at all), for a list of
// `ficheros` files.
ProgresoBajada restaurar_progreso(const std::optional<EstadoGuardado>& guardado, std::size_t ficheros);

}  // namespace quendra
