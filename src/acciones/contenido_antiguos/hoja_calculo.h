#pragma once
// The binary workbooks' reader (XLS and XLSB): sheet names in order, one sheet's used range as
// rows of typed cells, and the text form of a cell.

#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "acciones/contenido/lectores.h"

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
};

// Receives one sheet's cells in the order the file gives them; answers false when it needs no more.
using ReceptorCeldas = std::function<bool(std::uint32_t fila, std::uint32_t columna, Celda celda)>;

// Why a sheet gave no cells: a sheet the workbook's text goes without (it repeats another sheet's
// part or position, or names a part that is not there), or, `danada`, one that is there and cannot
// be read, which leaves no workbook's text.
struct FalloHoja {
    std::string texto;
    bool danada = false;
};

// A workbook opened by one format's reader.
struct LibroAbierto {
    std::vector<std::string> hojas;
    // Hands sheet `indice`'s cells to `receptor` as the file gives them; fails only when the sheet
    // cannot be read at all (then no cell was given).
    std::function<std::expected<void, FalloHoja>(std::size_t indice, const ReceptorCeldas& receptor)> recorrer_hoja;
    // The sheet gathered and sorted, within AcopioHoja's bound.
    std::expected<HojaLeida, std::string> leer_hoja(std::size_t indice) const;
};

// Gathers one sheet's cells in the order the file gives them; the sheet comes out sorted by row,
// then column, the last cell given for a position winning. A cell whose text is blank is not kept
// (it would add nothing). Each kept cell is charged the memory it takes (its place, its position
// and any text it holds), and once that passes its bound (LIMITE_ACUMULADO unless told) further cells are refused: a
// sheet of millions of tiny cells stays bounded like one of a few long ones.
class AcopioHoja final {
public:
    explicit AcopioHoja(std::size_t tope = LIMITE_ACUMULADO) : tope_(tope) {}
    // False once the sheet is full: the caller may stop reading it.
    bool anadir(std::uint32_t fila, std::uint32_t columna, Celda celda);
    // The rows, built while the gathered cells are let go.
    HojaLeida terminar() &&;
    // The text of the rows (cells separated by tabs, each row ended by a line break) appended to
    // `salida`, which never passes `tope` bytes by the cells' text.
    void escribir(std::string& salida, std::size_t tope) &&;

private:
    struct Situada {
        std::uint32_t fila;
        std::uint32_t columna;
        std::uint32_t orden;  // of arrival: the last one at a position wins
        Celda celda;
    };
    void ordenar();
    // A deque grows without moving what it holds, and gives its blocks back as it is emptied.
    std::deque<Situada> celdas_;
    std::size_t memoria_ = 0;
    std::size_t tope_;
};

// What keeping a sheet's name in a list costs: the string and what it holds outside itself. The
// readers charge their sheet lists with it against the extraction's bound (LIMITE_ACUMULADO), so a
// workbook that declares millions of sheets lists as many as fit and gives their text.
std::size_t memoria_nombre(const std::string& nombre);

// The readers of each format; a stop request ends their reading of the file.
std::expected<LibroAbierto, std::string> abrir_xls(const std::string& ruta, std::stop_token parada = {});
// The same over the file's bytes (tests and fuzzing).
std::expected<LibroAbierto, std::string> abrir_xls_de_bytes(std::string bytes);
// The workbook stream itself (BIFF8 records), as the compound file holds it.
std::expected<LibroAbierto, std::string> abrir_flujo_biff8(std::string flujo);
std::expected<LibroAbierto, std::string> abrir_xlsb(const std::string& ruta, std::stop_token parada = {});
// The same over its parts' bytes by name, as the archive holds them (tests and fuzzing).
std::expected<LibroAbierto, std::string> abrir_xlsb_de_partes(std::map<std::string, std::string, std::less<>> partes);
// By extension when it names a known format, else each format in turn.
std::expected<LibroAbierto, std::string> abrir_libro(const std::string& ruta, std::stop_token parada = {});

}  // namespace quendra
