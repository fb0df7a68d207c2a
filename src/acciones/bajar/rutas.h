#pragma once
// Where a downloaded document lands and how its bytes wait until complete: the relative path from
// the page joined under the destination folder without ever leaving it, the partial file beside the
// destination, the first free copy name, and the size an answer promises.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "red/peticion.h"

namespace quendra::bajar {

inline constexpr std::string_view kSufijoParcial = ".qebpart";
inline constexpr std::string_view kRutaNoValida = "ruta no valida";

// `relativa` split at every "/", each part refused when empty, "." or "..", cleaned of the
// characters a file name cannot hold and of trailing dots and blanks, and refused when nothing is
// left; the parts joined under `base`. The result always lies inside `base`.
std::expected<std::filesystem::path, std::string> unir_ruta_relativa(const std::filesystem::path& base,
                                                                     std::string_view relativa);
// The same parts, cleaned, one per element: what a walk below `base` takes one step at a time.
std::expected<std::vector<std::string>, std::string> partes_ruta_relativa(std::string_view relativa);

// The destination's name with ".qebpart" appended, in the destination's folder.
std::filesystem::path ruta_parcial(const std::filesystem::path& destino);

// "stem (n).ext" beside `ruta` ("a.tar.gz" gives "a.tar (n).gz", ".perfil" gives ".perfil (n)").
std::filesystem::path nombre_copia(const std::filesystem::path& ruta, std::uint64_t n);

// The first of "stem (2).ext", "stem (3).ext", ... beside `ruta` under which nothing exists (a
// dangling link counts as taken). Never `ruta` itself.
std::filesystem::path nombre_libre_copia(const std::filesystem::path& ruta);

// The size an answer promises: Content-Length of a 200, the total of a 206's Content-Range; 0 when
// it gives none (no size check then).
std::uint64_t tamano_esperado_respuesta(const red::Respuesta& respuesta, bool parcial);

// Whether anything (file, folder, link) is at `ruta`, links not followed.
bool existe_algo(const std::filesystem::path& ruta);

}  // namespace quendra::bajar
