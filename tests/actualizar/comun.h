#pragma once
// Update test kit: keys and signatures made by minisign, a private certificate authority with a
// server certificate for 127.0.0.2, an https download area served from memory, and ZIP packages.

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quendra::pruebas {

// The base64 of a file's bytes, the form the manifest and the build use for keys and signatures.
std::string base64_de(std::string_view bytes);

struct ClavesMinisign {
    std::filesystem::path secreta;
    std::string publica;  // base64 of the public-key file
};

// A new key pair in `carpeta` (no password).
ClavesMinisign crear_claves(const std::filesystem::path& carpeta, const std::string& nombre);

// The base64 of the .minisig file minisign writes for `fichero` (prehashed "ED", or legacy "Ed"),
// with minisign's own trusted comment ("timestamp:<n>\tfile:<name>", "\thashed" added by newer
// versions) unless `comentario` gives another.
std::string firmar(const ClavesMinisign& claves, const std::filesystem::path& fichero, bool legado,
                   const std::optional<std::string>& comentario = std::nullopt);

// The name under which the test packages of `version` are published and signed.
std::string nombre_paquete_prueba(const std::string& version);

// A manifest in the common form offering `version` for this build's platform.
std::string manifiesto_comun(const std::string& version, const std::string& url, const std::string& firma);

// A certificate authority and a certificate it issued for 127.0.0.2 and 127.0.0.1, in `carpeta`.
struct MaterialTls {
    std::filesystem::path autoridad;  // CA certificate (PEM), what clients trust
    std::filesystem::path certificado;
    std::filesystem::path clave;
};
MaterialTls crear_material_tls(const std::filesystem::path& carpeta);

// An https server on 127.0.0.2 answering the files given to it by path, logging each request's path.
class DescargasHttps final {
public:
    explicit DescargasHttps(const MaterialTls& tls);
    ~DescargasHttps();
    DescargasHttps(const DescargasHttps&) = delete;
    DescargasHttps& operator=(const DescargasHttps&) = delete;

    std::string base() const;  // "https://127.0.0.2:<port>"
    // Serves `contenido` at `ruta`; without a length, the body is sent in chunks.
    void servir(const std::string& ruta, std::string contenido, bool con_longitud = true);
    std::vector<std::string> peticiones() const;

    struct Interno;

private:
    std::unique_ptr<Interno> interno_;
};

struct EntradaZip {
    std::string nombre;
    std::string contenido;
    unsigned modo = 0100644;  // Unix mode; 0120777 makes a link whose target is `contenido`
};
void crear_zip(const std::filesystem::path& ruta, const std::vector<EntradaZip>& entradas);

// A package of version `version` whose quendra-link writes its arguments into `marca`, written to
// `carpeta` under nombre_paquete_prueba(version); its bytes.
std::string paquete_con_marca(const std::filesystem::path& carpeta, const std::string& version,
                              const std::filesystem::path& marca);

}  // namespace quendra::pruebas
