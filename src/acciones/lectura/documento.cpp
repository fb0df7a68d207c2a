/*
 * Opens a local document once and answers later questions through that descriptor.
 * comprobar_documento examines it with fstat, ruta_documento gives the name a child tool reaches
 * the inherited descriptor by, lugar_llamada hands it to tools run in a call's folder, and
 * carpeta_de_llamada names that folder.
 */
#include "acciones/lectura/documento.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "acciones/lectura/zonas.h"
#include "plataforma/ficheros.h"
#include "plataforma/procesos.h"
#include "plataforma/restos.h"
#include "plataforma/rutas.h"

namespace quendra {

namespace fs = std::filesystem;

std::expected<DocumentoLectura, std::string> abrir_documento_lectura(const fs::path& ruta) {
    // Non-blocking, so that a pipe in a document's place cannot hang the call; regular files read
    // the same either way.
    Descriptor fd(::open(ruta.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    // Any failure to open answers as a missing file, whatever errno says.
    if (fd.fd < 0) return std::unexpected(std::string(kDocumentoNoExiste));
    return DocumentoLectura{std::move(fd), ruta};
}

std::expected<std::uint64_t, std::string> comprobar_documento(const DocumentoLectura& documento, std::uint64_t maximo) {
    struct stat st {};
    // fstat on the descriptor, so the file judged is the one opened, wherever the name leads now.
    if (::fstat(documento.fd.fd, &st) != 0) return std::unexpected(std::string(std::strerror(errno)));
    if (!S_ISREG(st.st_mode)) return std::unexpected(std::string(kDocumentoNoExiste));
    const auto tam = static_cast<std::uint64_t>(st.st_size);
    if (tam > maximo) return std::unexpected(std::string(kDocumentoDemasiadoGrande));
    return tam;
}

std::string ruta_documento(const DocumentoLectura& documento) { return ruta_descriptor_heredado(documento.fd.fd); }

LugarHerramienta lugar_llamada(const DocumentoLectura& documento, const fs::path& carpeta) {
    return LugarHerramienta{carpeta, {documento.fd.fd}};
}

std::expected<fs::path, std::string> carpeta_de_llamada(std::string_view prefijo) {
    auto base = base_temporal();
    if (!base) return std::unexpected(std::move(base.error()));
    // Prefix "quendra-texto" gives "<base>/quendra-texto-<stamp>"; a failing base passes its own
    // error through.
    return *base / (std::string(prefijo) + "-" + sello_nuevo());
}

}  // namespace quendra
