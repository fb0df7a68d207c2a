#pragma once
// Text files read as a stream: the bytes are decoded by the rules of decodificar_texto a block at a
// time and handed on, so a file of hundreds of megabytes never sits in memory whole, raw or decoded,
// and nothing past what the text limit keeps is decoded or cleaned.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "acciones/contenido/marcado.h"

namespace quendra {

// What receives the decoded text: `empezar` before the first piece, and again when bytes that
// looked like UTF-8 turn out not to be and the whole is read anew as Windows-1252; then `tomar`
// with each piece (valid UTF-8, though a piece may end inside a character), until it answers false
// because it needs no more.
struct ReceptorTexto {
    std::function<void()> empezar;
    std::function<bool(std::string_view)> tomar;
};

// Where the bytes come from: `leer` fills up to `n` bytes and answers how many (0 at the end);
// `volver` goes back to byte `posicion`.
struct FuenteBytes {
    std::function<std::expected<std::size_t, std::string>(char* destino, std::size_t n)> leer;
    std::function<std::expected<void, std::string>(std::uint64_t posicion)> volver;
};

// Decodes what `fuente` gives. Valid UTF-8 is read once: its validity is checked as it is handed
// on, and checked to the end even after the receiver has had enough, since one invalid sequence
// anywhere makes the whole Windows-1252. The failure is the source's own. `bloque` is the bytes read
// at a time (at least 4).
std::expected<void, std::string> decodificar_en_flujo(const FuenteBytes& fuente, const ReceptorTexto& receptor,
                                                      std::size_t bloque = std::size_t{1} << 20);
// The same over a file (the failure is the system's text; a stop request ends the reading as a
// failure) and over bytes in memory.
std::expected<void, std::string> decodificar_fichero(const std::string& ruta, const ReceptorTexto& receptor,
                                                     std::stop_token parada = {});
void decodificar_memoria(std::string_view bytes, const ReceptorTexto& receptor);

// Where `bytes` stop being whole UTF-8 characters: before a last character that more bytes would
// complete (the end when none is cut).
std::size_t fin_de_caracteres(std::string_view bytes);

// The first `limite` bytes of a text, gathered a piece at a time in room made for `reserva` bytes.
ReceptorTexto receptor_acotado(std::string& salida, std::size_t limite, std::size_t reserva = 0);

// Drops script and style blocks of a web page (openers and closers in any case) and hands the rest
// to `escaner`, a piece at a time.
class FiltroScripts final {
public:
    explicit FiltroScripts(EscanerMarcado& escaner) : escaner_(escaner) {}
    // False once the scanner needs no more.
    bool anadir(std::string_view trozo);
    void terminar();

private:
    void procesar(std::string_view b, bool final);
    EscanerMarcado& escaner_;
    std::string_view cierre_;  // inside a block: the closer looked for
    std::string pendiente_;
};

}  // namespace quendra
