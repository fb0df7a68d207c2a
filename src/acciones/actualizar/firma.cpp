/*
 * Checks an update package against a minisign public key with OpenSSL, and ties the file name the
 * signature names to the version on offer. verificar_firma decodes the key file and the .minisig
 * file and compares their key ids. It then builds the signed message in mensaje_firmado and checks
 * two Ed25519 signatures: the one over the package and the global one over signature plus trusted
 * comment. The trusted comment it returns then goes to comprobar_nombre_firmado, together with the
 * name nombre_paquete takes from the download address.
 */
#include "acciones/actualizar/firma.h"

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <memory>
#include <vector>

#include "contexto/direccion.h"
#include "util/base64.h"

namespace quendra {
namespace {

// Byte sizes inside the decoded blobs. Each blob starts with a two-byte algorithm tag and then
// this key id, so a key blob is 2 + 8 + 32 = 42 bytes and a signature blob 2 + 8 + 64 = 74.
constexpr std::size_t kIdClave = 8;
constexpr std::size_t kClave = 32;
constexpr std::size_t kFirma = 64;
// The legacy form signs the whole file in one piece, so it must fit in memory.
constexpr std::uintmax_t kTopeLegado = std::uintmax_t{1} << 30;

// Both fields are raw bytes held in strings: the 8-byte key id and the 32-byte Ed25519 public key.
struct ClavePublica {
    std::string id;
    std::string clave;
};

// Every field except comentario holds decoded binary bytes; the id is compared byte for byte with
// the key's.
struct FirmaPaquete {
    std::string algoritmo;  // "ED" or "Ed"
    std::string id;
    std::string firma;
    std::string comentario;     // the trusted comment, without its "trusted comment: " prefix
    std::string firma_global;   // over firma + comentario
};

// Splits on '\n' and drops one trailing '\r' per line. A final newline adds no empty line ("a\n"
// gives one line), an empty input gives none, and "a\n\nb" keeps its empty middle line.
std::vector<std::string> lineas(std::string_view texto) {
    std::vector<std::string> r;
    while (!texto.empty()) {
        auto fin = texto.find('\n');
        std::string_view l = texto.substr(0, fin);
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        r.emplace_back(l);
        if (fin == std::string_view::npos) break;
        texto.remove_prefix(fin + 1);
    }
    return r;
}

// The argument is the base64 of the whole key file. Its second line is base64 once more and holds
// the blob; the first line is not looked at.
std::expected<ClavePublica, std::string> leer_clave(std::string_view base64) {
    const auto fichero = decodificar_base64(base64);
    if (!fichero) return std::unexpected("la clave publica de actualizacion no es base64");
    const auto l = lineas(*fichero);
    if (l.size() < 2) return std::unexpected("la clave publica de actualizacion no es una clave minisign");
    const auto bruto = decodificar_base64(l[1]);
    if (!bruto || bruto->size() != 2 + kIdClave + kClave || !bruto->starts_with("Ed")) {
        return std::unexpected("la clave publica de actualizacion no es una clave Ed25519 de minisign");
    }
    // The id is bytes 2 to 9 of the blob and the key is everything from byte 10, which the size
    // check has fixed at 32 bytes.
    return ClavePublica{bruto->substr(2, kIdClave), bruto->substr(2 + kIdClave)};
}

// It needs at least four lines: untrusted comment, signature blob, trusted comment and global
// signature. Lines after the fourth are ignored.
std::expected<FirmaPaquete, std::string> leer_firma(std::string_view base64) {
    auto invalida = [] { return std::unexpected(std::string("la firma del paquete no es una firma minisign")); };
    const auto fichero = decodificar_base64(base64);
    if (!fichero) return invalida();
    const auto l = lineas(*fichero);
    constexpr std::string_view kComentario = "trusted comment: ";
    if (l.size() < 4 || !l[0].starts_with("untrusted comment:") || !l[2].starts_with(kComentario)) return invalida();
    const auto firma = decodificar_base64(l[1]);
    const auto global = decodificar_base64(l[3]);
    // The signature blob must be exactly 74 bytes and the global signature exactly 64.
    if (!firma || firma->size() != 2 + kIdClave + kFirma || !global || global->size() != kFirma) return invalida();
    FirmaPaquete f;
    f.algoritmo = firma->substr(0, 2);
    // Only these two tags pass, even when the sizes matched; the tag later picks how the signed
    // message is built.
    if (f.algoritmo != "ED" && f.algoritmo != "Ed") return std::unexpected("la firma del paquete usa un algoritmo desconocido");
    f.id = firma->substr(2, kIdClave);
    f.firma = firma->substr(2 + kIdClave);
    f.comentario = l[2].substr(kComentario.size());
    f.firma_global = *global;
    return f;
}

struct LiberarClave {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct LiberarContexto {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Builds an OpenSSL key from the 32 raw bytes. Ed25519 takes no separate digest, hence the null
// digest and the one-shot EVP_DigestVerify. Any failure to set it up counts as an invalid
// signature.
bool ed25519_valida(const std::string& clave, std::string_view firma, std::string_view mensaje) {
    std::unique_ptr<EVP_PKEY, LiberarClave> k(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(clave.data()), clave.size()));
    std::unique_ptr<EVP_MD_CTX, LiberarContexto> c(EVP_MD_CTX_new());
    if (!k || !c || EVP_DigestVerifyInit(c.get(), nullptr, nullptr, nullptr, k.get()) != 1) return false;
    return EVP_DigestVerify(c.get(), reinterpret_cast<const unsigned char*>(firma.data()), firma.size(),
                            reinterpret_cast<const unsigned char*>(mensaje.data()), mensaje.size()) == 1;
}

// What the signature covers: the BLAKE2b-512 hash of the file ("ED") or the file itself ("Ed").
std::expected<std::string, std::string> mensaje_firmado(const std::filesystem::path& fichero, bool prehash) {
    std::ifstream f(fichero, std::ios::binary);
    if (!f) return std::unexpected("no se pudo leer el paquete descargado");
    if (!prehash) {
        std::error_code ec;
        const auto tamano = std::filesystem::file_size(fichero, ec);
        // A file_size error refuses as well, and so does anything over 1 GiB.
        if (ec || tamano > kTopeLegado) return std::unexpected("el paquete es demasiado grande para su forma de firma");
        std::string todo(static_cast<std::size_t>(tamano), '\0');
        // A short read leaves the string partly unfilled, so it fails instead of verifying the
        // wrong bytes.
        if (!f.read(todo.data(), static_cast<std::streamsize>(todo.size()))) {
            return std::unexpected("no se pudo leer el paquete descargado");
        }
        return todo;
    }
    std::unique_ptr<EVP_MD_CTX, LiberarContexto> c(EVP_MD_CTX_new());
    if (!c || EVP_DigestInit_ex(c.get(), EVP_blake2b512(), nullptr) != 1) {
        return std::unexpected("BLAKE2b-512 no esta disponible");
    }
    std::array<char, 1 << 16> trozo;
    // read() is false on the last partial block, but gcount() still feeds those bytes. The loop
    // stops only when a read yields nothing.
    while (f.read(trozo.data(), trozo.size()) || f.gcount() > 0) {
        EVP_DigestUpdate(c.get(), trozo.data(), static_cast<std::size_t>(f.gcount()));
    }
    // End of file sets failbit, so only badbit tells a real read error apart from reaching the
    // end.
    if (f.bad()) return std::unexpected("no se pudo leer el paquete descargado");
    // The buffer takes the largest digest size and is then trimmed to n, which is 64 for
    // BLAKE2b-512.
    std::string resumen(EVP_MAX_MD_SIZE, '\0');
    unsigned int n = 0;
    EVP_DigestFinal_ex(c.get(), reinterpret_cast<unsigned char*>(resumen.data()), &n);
    resumen.resize(n);
    return resumen;
}

}  // namespace

// The key id is compared before the package is read, so a signature made by another key fails
// without touching the file.
std::expected<std::string, std::string> verificar_firma(const std::filesystem::path& fichero, std::string_view firma,
                                                        std::string_view clave) {
    const auto k = leer_clave(clave);
    if (!k) return std::unexpected(k.error());
    const auto f = leer_firma(firma);
    if (!f) return std::unexpected(f.error());
    if (f->id != k->id) return std::unexpected("el paquete esta firmado con otra clave");
    const auto mensaje = mensaje_firmado(fichero, f->algoritmo == "ED");
    if (!mensaje) return std::unexpected(mensaje.error());
    if (!ed25519_valida(k->clave, f->firma, *mensaje)) return std::unexpected("la firma del paquete no es valida");
    // The global signature covers the 64 raw signature bytes followed by the comment text without
    // its prefix. The comment is returned only when both checks pass.
    if (!ed25519_valida(k->clave, f->firma_global, f->firma + f->comentario)) {
        return std::unexpected("el comentario de confianza de la firma no es valido");
    }
    return f->comentario;
}

// The address must have an authority. With no '/' in the path, rfind gives npos, and npos + 1
// wraps to 0, so the whole path is taken. For example, ".../dl/quendra-1.3.0-linux.tar.gz" gives
// "quendra-1.3.0-linux.tar.gz".
std::string nombre_paquete(std::string_view url) {
    const auto d = analizar_direccion(url);
    if (!d || !d->con_autoridad) return {};
    std::string nombre = decodificar_porcentajes(std::string_view(d->ruta).substr(d->ruta.rfind('/') + 1));
    // This is checked after decoding: a "%2F" that becomes '/', a backslash or a NUL empties the
    // name, and so do "." and "..".
    if (nombre == "." || nombre == ".." || nombre.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos) return {};
    return nombre;
}

std::expected<void, std::string> comprobar_nombre_firmado(std::string_view comentario, std::string_view nombre,
                                                          std::string_view version, std::string_view plataforma) {
    // The name runs from "file:" to the end of the comment, less the marker newer minisign adds.
    constexpr std::string_view kCampo = "file:";
    constexpr std::string_view kMarca = "\thashed";
    // The field counts only at the very start or right after a tab. Searching from p then finds
    // "file:" at p itself or at p + 1.
    const std::size_t p = comentario.starts_with(kCampo) ? 0 : comentario.find("\tfile:");
    if (p == std::string_view::npos) {
        return std::unexpected("la firma del paquete no dice que fichero se firmo: firmelo con minisign -S sin -t");
    }
    // Everything after "file:" up to the end of the comment is the name; only a trailing
    // "\thashed" is cut off.
    std::string_view firmado = comentario.substr(comentario.find(kCampo, p) + kCampo.size());
    if (firmado.ends_with(kMarca)) firmado.remove_suffix(kMarca.size());
    // An empty offered name always fails, even when the signed name is empty too.
    if (nombre.empty() || firmado != nombre) {
        return std::unexpected("el paquete ofrecido (\"" + std::string(nombre) + "\") no es el fichero firmado (\"" +
                               std::string(firmado) + "\")");
    }
    // ASCII letters, digits and dots: characters that would make the version part of a longer
    // token.
    const auto parte = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.';
    };
    // The two published forms; anything else after the version (a pre-release, a build, another
    // number) names another package.
    const std::string colas[] = {"-" + std::string(plataforma) + ".zip", "-" + std::string(plataforma) + ".tar.gz",
                                 "_amd64.zip", "_amd64.tar.gz"};
    bool con_version = false;
    // Each occurrence is tried in turn. With version "1.3.0", "quendra-11.3.0-linux.zip" is
    // skipped because of the '1' before it. In "quendra-v1.3.0-linux.zip" the 'v' follows '-', so
    // the occurrence counts and its tail is checked.
    for (auto i = nombre.find(version); !version.empty() && i != std::string_view::npos; i = nombre.find(version, i + 1)) {
        const std::string_view antes = nombre.substr(0, i);
        const bool suelta = antes.empty() || !parte(antes.back()) ||
                            (antes.back() == 'v' && (antes.size() == 1 || !parte(antes[antes.size() - 2])));
        if (!suelta) continue;
        con_version = true;
        // The tail must equal one of the four exactly, so with platform "linux",
        // "1.3.0-rc.1-linux.zip" leaves "-rc.1-linux.zip" and fails.
        const std::string_view cola = nombre.substr(i + version.size());
        for (const auto& c : colas) {
            if (cola == c) return {};
        }
    }
    // Separate messages for a version that was found but has the wrong tail, and for one never
    // found standing alone. An empty version always ends here.
    if (con_version) {
        return std::unexpected("el nombre del paquete firmado (\"" + std::string(nombre) +
                               "\") no termina tras la version ofrecida " + std::string(version) + " en " + colas[0] +
                               ", " + colas[1] + ", " + colas[2] + " ni " + colas[3]);
    }
    return std::unexpected("el nombre del paquete firmado (\"" + std::string(nombre) +
                           "\") no lleva la version ofrecida " + std::string(version));
}

}  // namespace quendra
