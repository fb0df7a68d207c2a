#pragma once
// Signing a server document: the download into a folder of its own under "quendra-firma", the
// signing program (in its window, or without it with the stored certificate), the signed file found
// there, its bytes for the page, and the folder's removal. A signing identifier chosen by the page
// names the folder and ties the three commands together.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "acciones/aplicacion.h"
#include "registros/argumentos.h"
#include "registros/resultados.h"

namespace quendra {

// Most bytes of a document downloaded for signing: the indexing download's own cap.
inline constexpr std::uint64_t kTopeDocumentoFirma = 419430400;
inline constexpr std::string_view kDocumentoFirmaGrande = "el documento es demasiado grande";
// Most bytes of a signed file answered to the page: a capped document with its signature, whatever
// form the program gives it.
inline constexpr std::uint64_t kTopeLecturaFirmado = std::uint64_t{512} << 20;

// 1 to 64 characters, each an ASCII letter, digit, "-" or "_".
bool identificador_firma_valido(std::string_view id);

// The signing downloads' folder under the per-user temporary base; the sweep at start knows it by it.
inline constexpr std::string_view kCarpetaFirma = "quendra-firma";

// "quendra-firma" in the application's temporary base.
std::expected<std::filesystem::path, std::string> carpeta_temporal_firma();

// The signing folder of an identifier: under "quendra-firma", in the folder of this process (its
// owner mark, marca_proceso), so that what a killed run left is swept at the next start.
std::expected<std::filesystem::path, std::string> carpeta_firma(std::string_view id);

// At start-up: the folders of ended processes in the signing area; the installer's folder and any
// other name stay.
void limpiar_restos_firma(const std::filesystem::path& area);

// A document name as a file name of the signing folder: "\"*/:<>?\\|" and control characters become
// "_", white space at both ends and dots at the end go, and nothing left gives "documento".
std::string nombre_fichero_firma(std::string_view nombre);

// The name the signed file takes from the cleaned name: "informe_signed.pdf" (PDF, ODT, DOCX),
// "datos_signed.xlsx.ooxml" (XLSX), "datos.xml_signed.xsig" (XML), "acta.txt_signed.csig" (others).
std::string nombre_firmado_esperado(std::string_view nombre);

// "El servidor "<servidor>" no es el servidor configurado en Quendra Dazo: el documento no se firma."
std::string texto_servidor_firma_rechazado(std::string_view servidor);

using FinFirma = std::function<void(std::expected<ResultadoFirma, std::string>)>;

// Body of `autofirma_firmar`. Runs the download on the calling thread and the signing program on the
// blocking pool, and gives the outcome to `fin` once (from the thread that ends the work); a person
// working in the program's window holds no task thread. `fin` is dropped uncalled when the runtime
// stops first.
void firmar_documento(Aplicacion& app, ParamsFirma p, FinFirma fin);

// Body of `autofirma_leer`: the bytes of `nombre` (cleaned) in the identifier's folder.
std::expected<std::vector<std::uint8_t>, std::string> autofirma_leer(const std::string& id, const std::string& nombre);

// Body of `autofirma_limpiar`: removes the identifier's folder; an invalid identifier does nothing.
std::expected<void, std::string> autofirma_limpiar(const std::string& id);

}  // namespace quendra
