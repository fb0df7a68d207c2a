#pragma once
// Reading ZIP archives for the text readers: entries in central-directory order, parts found by
// exact name, each read capped by its own limit.
//
// A part is never charged to its neighbours: one that reaches its limit is cut there and the next
// is read all the same. What keeps a hostile archive small is that parts of a sound one never share
// bytes: the compressed sizes of the parts read add up to no more than the archive's own size, and a
// part that would pass it (an entry that points at bytes another one already used, as zip bombs
// do) is not read. No part inflates to more than deflate's highest ratio of its compressed size
// either, so the work stays in proportion to the archive whatever its parts claim.
//
// The entries an archive declares size what the ZIP reader keeps of its directory (a few hundred
// bytes each, and some dozens per extra field), so an archive whose directory would take more than
// LIMITE_DIRECTORIO_ZIP is not opened; nor is one with more than one end record, for which the
// reader would read every directory and every entry's local header (zip_seguro.h). A stop request
// (the application closing) makes every read after it fail at once, also a read under way.
//
// A part that gives no bytes says why: it is not in the archive, it is there and cannot be read (its
// compressed data or its checksum fails, or it would share bytes with the parts already read), or
// the reading was stopped. Only the first is a part the readers may go without: what the others
// leave is no document's text.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "acciones/zip/zip_seguro.h"

typedef struct zip zip_t;
typedef struct zip_file zip_file_t;

namespace quendra {

enum class FalloParte { falta, danada, detenida };
template <class T>
using LecturaParte = std::expected<T, FalloParte>;

// The reader's failure for a part that could not be read: "el documento esta danado: {nombre}", the
// stopped extraction's text, or "el fichero no tiene {nombre}" for a missing one.
std::string texto_fallo_parte(FalloParte fallo, std::string_view nombre);

// A part the reader goes without only when it is not there at all: one that is there and cannot be
// read (or whose reading was stopped) leaves no document's text, and ends the reading with its name.
template <class T>
std::optional<std::string> fallo_sin_parte(const LecturaParte<T>& leida, std::string_view nombre) {
    if (leida || leida.error() == FalloParte::falta) return std::nullopt;
    return texto_fallo_parte(leida.error(), nombre);
}

class ArchivoZip final {
public:
    // The failure is the system's text when the file cannot be opened, else `prefijo` followed by
    // the ZIP reader's text (kDemasiadasEntradas past the directory's bound). `parada` ends reading.
    static std::expected<ArchivoZip, std::string> abrir(const std::string& ruta, std::string_view prefijo,
                                                        std::stop_token parada = {});
    ~ArchivoZip();
    ArchivoZip(ArchivoZip&& otro) noexcept;
    ArchivoZip& operator=(ArchivoZip&&) = delete;
    ArchivoZip(const ArchivoZip&) = delete;

    // Raw entry names, in the central directory's order.
    std::vector<std::string> nombres() const;
    // The first `limite` bytes of the entry with exactly this name, or why there are none (nothing
    // of a part whose read fails is given, also what came before the failure). The bytes stay valid
    // until the next read: one buffer serves every part, so a document of many large parts pays
    // for fresh memory once.
    LecturaParte<std::string_view> leer(std::string_view nombre, std::uint64_t limite);
    // The same bytes a piece at a time, to `tomar` until it answers false; the part is never held
    // whole. What `tomar` was given of a part that then fails is the caller's to drop.
    LecturaParte<void> leer_en_trozos(std::string_view nombre, std::uint64_t limite,
                                      const std::function<bool(std::string_view)>& tomar);
    // Valid UTF-8 of `leer` (ill-formed sequences as U+FFFD); valid until the next read.
    LecturaParte<std::string_view> leer_texto(std::string_view nombre, std::uint64_t limite);
    // The same text a piece at a time (a piece never ends inside a character), to `tomar` until it
    // answers false; the part is never held whole.
    LecturaParte<void> leer_texto_en_trozos(std::string_view nombre, std::uint64_t limite,
                                            const std::function<bool(std::string_view)>& tomar);
    // Entries starting with `prefijo`, ending in ".xml" and not under "/_rels/", by clave_numerica;
    // a name the directory repeats is listed once.
    std::vector<std::string> partes_con_prefijo(std::string_view prefijo) const;
    // Whether the stop was requested: nothing more is read, and the readers stop between parts.
    bool detenido() const { return parada_.stop_requested(); }

private:
    ArchivoZip(zip_t* z, std::uint64_t tamano, std::stop_token parada)
        : zip_(z), tamano_archivo_(tamano), parada_(std::move(parada)) {}
    // The entry opened for reading, and the most bytes it may give; or why it cannot be read.
    LecturaParte<std::pair<zip_file_t*, std::uint64_t>> abrir_parte(std::string_view nombre, std::uint64_t limite);
    // Room made in `bufer` for the size the entry declares and `holgura`, up to `tope`: the bytes are still
    // taken as they come, but an honest part of hundreds of megabytes is never copied as it grows.
    void reservar_declarado(std::string_view nombre, std::uint64_t tope, std::uint64_t holgura, std::string& bufer) const;
    zip_t* zip_ = nullptr;
    std::uint64_t tamano_archivo_ = 0;
    std::stop_token parada_;
    std::uint64_t comprimidos_ = 0;  // compressed bytes of the parts read so far
    std::vector<bool> leidas_;        // by entry index: charged already (each part is charged once)
    std::string bufer_;
    std::string reparado_;
    std::string texto_;        // a text part read whole
    std::uint64_t crudos_ = 0;  // bytes of the part being read in pieces, so far
};

}  // namespace quendra
