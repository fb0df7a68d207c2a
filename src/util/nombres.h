#pragma once
// Filters that turn texts from the server or the page into safe file names, keys and numbers, the
// machine name, and two byte-to-text converters. All pure; none fails. Input is read as UTF-8
// (ill-formed bytes count as U+FFFD) and the output is always valid UTF-8.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quendra {

// The machine name reported to the server ("X-Qeb-Equipo") and through the beacon.
std::string nombre_equipo();

// A file name made from a document name; never empty ("documento"), never "." or "..".
std::string nombre_fichero_seguro(std::string_view nombre);

// Replacing filters: each offending character becomes one "_".
std::string limpiar_caracteres_nombre(std::string_view texto);
std::string limpiar_nombre_documento(std::string_view texto);
std::string limpiar_nombre_zip(std::string_view texto);
std::string limpiar_nombre_ruta(std::string_view texto);
std::string limpiar_nombre_exportacion(std::string_view texto);

// Keeping filters: every character outside the kept set is dropped.
std::string limpiar_clave(std::string_view texto);
std::string limpiar_nombre_equipo(std::string_view texto);
std::string solo_digitos(std::string_view texto);

// The first n characters (code points, not bytes).
std::string recortar_caracteres(std::string_view texto, std::size_t n);

// Text from Windows-1252 bytes; the five undefined positions give "?".
std::string texto_desde_cp1252(std::span<const std::uint8_t> bytes);
std::string texto_desde_cp1252(std::string_view bytes);

// One digit per byte: 0..8 as themselves, 9 and above as "9".
std::string cifras_de_valores(std::span<const std::uint8_t> bytes);

}  // namespace quendra
