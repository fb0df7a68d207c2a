#pragma once
// The binary workbooks' reader (XLS and XLSB): sheet names in order, one sheet's used range as
// rows of typed cells, and the text form of a cell.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quendra {

// A date-time cell: the serial day number the workbook stores.
struct FechaSerial {
    double dias = 0;
    bool operator==(const FechaSerial&) const = default;
};
// An ISO date or duration, as stored.
struct TextoIsoCelda {
    std::string texto;
    bool operator==(const TextoIsoCelda&) const = default;
};
// An error cell: "#DIV/0!", "#N/A", "#NAME?", "#NULL!", "#NUM!", "#REF!", "#VALUE!" or "#DATA!".
struct ErrorCelda {
    std::string codigo;
    bool operator==(const ErrorCelda&) const = default;
};
using Celda = std::variant<std::monostate, std::int64_t, double, std::string, bool, FechaSerial, TextoIsoCelda,
                           ErrorCelda>;

std::string texto_celda(const Celda& celda);

// Encodings both binary formats share: an RK number (a 30-bit integer or the high 30 bits of a
// double, perhaps to be divided by 100) and the byte of an error cell (none for an unknown code).
Celda celda_de_rk(std::uint32_t rk);
std::optional<ErrorCelda> celda_de_error(std::uint8_t codigo);

// One sheet: its rows top to bottom, each row's cells left to right. Only the cells the file
// holds are kept (never a dense grid from the declared dimensions); positions are not needed.
struct HojaLeida {
    std::vector<std::vector<Celda>> filas;
    std::size_t texto = 0;  // bytes of its cells' text with a separator each, when it is known
};

// A workbook opened by one format's reader.
struct LibroAbierto {
    std::vector<std::string> hojas;
    std::function<std::expected<HojaLeida, std::string>(std::size_t indice)> leer_hoja;
};

// Gathers one sheet's cells in the order the file gives them; the sheet comes out sorted by row,
// then column, the last cell given for a position winning. A cell whose text is blank is not kept
// (it would add nothing), and once the kept cells' text passes LIMITE_ACUMULADO further cells are
// refused: the workbook's text stops after such a sheet anyway, and memory stays bounded.
class AcopioHoja final {
public:
    // Room for about `celdas` cells at once (a guess from the sheet's size; more still fit).
    void reservar(std::size_t celdas) { celdas_.reserve(celdas); }
    // False once the sheet is full: the caller may stop reading it.
    bool anadir(std::uint32_t fila, std::uint32_t columna, Celda celda);
    HojaLeida terminar() &&;

private:
    struct Situada {
        std::uint32_t fila;
        std::uint32_t columna;
        Celda celda;
    };
    std::vector<Situada> celdas_;
    std::size_t texto_ = 0;
};

std::expected<LibroAbierto, std::string> abrir_xls(const std::string& ruta);
// The same over the file's bytes (tests and fuzzing).
std::expected<LibroAbierto, std::string> abrir_xls_de_bytes(std::string bytes);
// The workbook stream itself (BIFF8 records), as the compound file holds it.
std::expected<LibroAbierto, std::string> abrir_flujo_biff8(std::string flujo);
std::expected<LibroAbierto, std::string> abrir_xlsb(const std::string& ruta);
// The same over its parts' bytes by name, as the archive holds them (tests and fuzzing).
std::expected<LibroAbierto, std::string> abrir_xlsb_de_partes(std::map<std::string, std::string, std::less<>> partes);
// By extension when it names a known format, else each format in turn.
std::expected<LibroAbierto, std::string> abrir_libro(const std::string& ruta);

}  // namespace quendra
