#pragma once
// What a packing put into its archive, entry by entry; a second read of each file read before its
// version settled (a write in the same timestamp step would not show), which must find the same
// bytes; and the removal of exactly what went in once the archive is in place: a file goes only while it is still the version read into the archive (a file
// read before its version settled, only while it still holds the bytes read), a folder only once
// nothing is left in it. What came into the folder, or changed, while it was packed stays, with the
// folders on its way.

#include <openssl/evp.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plataforma/identidad.h"
#include "util/descriptor.h"

namespace quendra::bajar {

// SHA-256 fed in pieces.
class HuellaSha256 {
public:
    HuellaSha256();
    void anadir(const void* datos, std::size_t n);
    // The digest of everything added; empty when the digest could not be made.
    std::string terminar();

private:
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx_;
    bool bien_ = true;
};

struct Empaquetado {
    std::vector<std::string> partes;  // below the packed folder
    bool carpeta = false;
    // A file, read whole into the archive with no change between its first and its last byte: the
    // version read, when the read began, and the bytes' SHA-256.
    bool leido = false;
    VersionFichero version{};
    HoraFichero leido_en{};
    std::string huella;
};

// The open folder of the entry below `destino`/`temporal`, entered part by part without following
// a link (a folder swapped for one since the walk is not entered).
std::expected<Descriptor, int> carpeta_de(const std::filesystem::path& destino, const std::string& temporal,
                                          const Empaquetado& e);

// The entry name of the first file read into the archive before its version settled that no
// longer holds what was read (read again, its bytes differ): the entry may be torn. None when all
// still do.
std::optional<std::string> cambiado_tras_leer(const std::filesystem::path& destino, const std::string& temporal,
                                              const std::vector<std::shared_ptr<Empaquetado>>& entradas);

// Removes, below `destino`/`temporal` and never through a link, each entry (last first) while it is
// still what went in, then the packed folder itself when nothing is left in it.
void quitar_lo_empaquetado(const std::filesystem::path& destino, const std::string& temporal,
                           const std::vector<std::shared_ptr<Empaquetado>>& entradas);

}  // namespace quendra::bajar
