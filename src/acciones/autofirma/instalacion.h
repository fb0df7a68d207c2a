#pragma once
// Installing the signing program: the official download page is read, the 64-bit package link with
// the highest version is chosen (https on the official host only), the package is downloaded under a
// size cap, its installer unpacked, refused unless its executable signature checks out, run, and the
// program searched for again. One installation at a time, in a folder no signing identifier can name.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "acciones/aplicacion.h"

namespace quendra {

// The official download page; also what autofirma_abrir_web opens.
inline constexpr const char* kPaginaOficialFirma = "https://firmaelectronica.gob.es/Home/Descargas.html";
inline constexpr std::uint64_t kTopeInstaladorFirma = 419430400;

// The number after "autofirma" in one path segment ("autofirma19" gives 19); none when the rest is
// not all digits, is empty or does not fit in 32 bits.
std::optional<std::uint32_t> numero_version_autofirma(std::string_view pieza);

// The chosen package link of the page, exactly as written: among the href="..." values that, lower
// case, hold "autofirma64" and "/content/dam/" and end in ".zip", the first with the highest number.
std::optional<std::string> enlace_instalador(std::string_view pagina);

struct OpcionesInstalacion {
    std::string pagina = kPaginaOficialFirma;  // its host is the only one a package may come from
    std::uint64_t tope = kTopeInstaladorFirma;
    // Certificate authorities for the two requests (a test's own); empty: the system's.
    std::filesystem::path autoridades_tls;
    // Whether the installer's executable signature is valid.
    std::function<bool(const std::filesystem::path&)> firma_valida;
    // Runs the installer and waits for it (its exit code is not looked at).
    std::function<std::expected<void, std::string>(const std::filesystem::path&, std::stop_token)> ejecutar;
};

// The options of the product: the official page, the system's executable-signature check with the
// build's certificate authorities, and the installer run directly. `parada` (closing's) ends the
// signature check's program.
OpcionesInstalacion opciones_instalacion_sistema(std::stop_token parada = {});

// Body of `autofirma_instalar`: the path of the installed program, or the failure's text, given to
// `fin` once. The download and the checks run on the calling thread, the installer on the blocking
// pool. A second installation while one runs is refused.
void instalar_autofirma(Aplicacion& app, OpcionesInstalacion opciones,
                        std::function<void(std::expected<std::string, std::string>)> fin);

// Bodies of `autofirma_estado` and `autofirma_abrir_web`.
std::expected<std::optional<std::string>, std::string> autofirma_estado();
std::expected<void, std::string> autofirma_abrir_web();

}  // namespace quendra
