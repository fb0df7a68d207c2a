#pragma once
// Reading ZIP archives for the text readers: entries in central-directory order, parts found by
// exact name, reads capped per part and for the whole archive.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct zip zip_t;

namespace quendra {

class ArchivoZip final {
public:
    // The failure is the system's text when the file cannot be opened, else `prefijo` followed by
    // the ZIP reader's text.
    static std::expected<ArchivoZip, std::string> abrir(const std::string& ruta, std::string_view prefijo,
                                                        std::uint64_t presupuesto);
    ~ArchivoZip();
    ArchivoZip(ArchivoZip&& otro) noexcept;
    ArchivoZip& operator=(ArchivoZip&&) = delete;
    ArchivoZip(const ArchivoZip&) = delete;

    // Raw entry names, in the central directory's order.
    std::vector<std::string> nombres() const;
    // The first `limite` bytes of the entry with exactly this name; none when it is missing or its
    // read fails. Every read counts against the archive's inflation budget. The bytes stay valid
    // until the next read: one buffer serves every part, so a document of many large parts pays
    // for fresh memory once.
    std::optional<std::string_view> leer(std::string_view nombre, std::uint64_t limite);
    // Valid UTF-8 of `leer` (ill-formed sequences as U+FFFD); valid until the next read.
    std::optional<std::string_view> leer_texto(std::string_view nombre, std::uint64_t limite);
    // Entries starting with `prefijo`, ending in ".xml" and not under "/_rels/", by clave_numerica.
    std::vector<std::string> partes_con_prefijo(std::string_view prefijo) const;

private:
    ArchivoZip(zip_t* z, std::uint64_t presupuesto) : zip_(z), presupuesto_(presupuesto) {}
    zip_t* zip_ = nullptr;
    std::uint64_t presupuesto_ = 0;
    std::uint64_t gastado_ = 0;
    std::string bufer_;
    std::string reparado_;
};

}  // namespace quendra
