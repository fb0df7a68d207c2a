#include "acciones/autofirma/firma.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "acciones/abrir/parametros.h"
#include "acciones/autofirma/automatico.h"
#include "acciones/autofirma/programa.h"
#include "plataforma/ficheros.h"
#include "plataforma/rutas.h"
#include "red/api.h"
#include "red/estado_http.h"
#include "red/temporal.h"
#include "plataforma/restos.h"
#include "util/descriptor.h"
#include "util/texto.h"

namespace quendra {

namespace {

constexpr std::string_view kNoValido = "identificador no valido";
constexpr std::string_view kSinCertificado = "auto:No hay un certificado guardado para firmar sin ventana";
constexpr std::string_view kNoPudoFirmar = "AutoFirma no ha podido firmar con ese certificado";
constexpr std::string_view kFirmaVacia = "AutoFirma dejo vacio el fichero firmado";
constexpr std::string_view kFirmadoGrande = "el fichero firmado es demasiado grande";

void quitar_carpeta(const std::filesystem::path& carpeta) {
    std::error_code ec;
    std::filesystem::remove_all(carpeta, ec);
}

bool es_fichero(const std::filesystem::path& ruta) {
    std::error_code ec;
    return std::filesystem::is_regular_file(ruta, ec);
}

std::string ascii_minusculas(std::string texto) {
    std::transform(texto.begin(), texto.end(), texto.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return texto;
}

// The text up to its first line feed, without a carriage return before it, trimmed.
std::string primera_linea(std::string_view texto) {
    auto linea = texto.substr(0, texto.find('\n'));
    if (!linea.empty() && linea.back() == '\r') linea.remove_suffix(1);
    return recortar_espacios(linea);
}

// The program's text may quote the password it was given: the page never sees it.
std::string ocultar_clave(std::string texto, const std::string& clave) {
    if (clave.empty()) return texto;
    for (auto pos = texto.find(clave); pos != std::string::npos; pos = texto.find(clave, pos + 3)) {
        texto.replace(pos, clave.size(), "***");
    }
    return texto;
}

// A file the program left that holds something: an empty one is no signature (a run that created
// its output and then failed, or was ended, before writing it).
bool firma_escrita(const std::filesystem::path& ruta) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(ruta, ec)) return false;
    const auto tam = std::filesystem::file_size(ruta, ec);
    return !ec && tam > 0;
}

// The expected name, else the first other "_signed" file of the folder; never the document itself,
// nor an empty file (`vacio` then tells that one was there: the program wrote nothing into it).
std::optional<std::filesystem::path> buscar_firmado(const std::filesystem::path& carpeta,
                                                    const std::filesystem::path& documento,
                                                    const std::string& esperado, bool& vacio) {
    vacio = false;
    if (firma_escrita(carpeta / esperado)) return carpeta / esperado;
    vacio = es_fichero(carpeta / esperado);
    std::error_code ec;
    std::filesystem::directory_iterator it(carpeta, ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const auto& ruta = it->path();
        if (ruta == documento) continue;
        const auto nombre = ascii_minusculas(utf8_reparado(ruta.filename().string()));
        if (nombre.find("_signed") == std::string::npos || !es_fichero(ruta)) continue;
        if (firma_escrita(ruta)) return ruta;
        vacio = true;
    }
    return std::nullopt;
}

// A regular file of at most `maximo` bytes, read once into the answer's own buffer.
std::expected<std::vector<std::uint8_t>, std::string> leer_fichero_acotado(const std::filesystem::path& ruta,
                                                                           std::uint64_t maximo) {
    Descriptor d(::open(ruta.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
    if (d.fd < 0) return std::unexpected(std::string(std::strerror(errno)));
    struct stat st {};
    if (::fstat(d.fd, &st) != 0) return std::unexpected(std::string(std::strerror(errno)));
    if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("no es un fichero regular"));
    const auto tam = static_cast<std::uint64_t>(st.st_size);
    if (tam > maximo) return std::unexpected(std::string(kFirmadoGrande));
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(tam));
    std::size_t leidos = 0;
    while (leidos < bytes.size()) {
        const ssize_t n = ::read(d.fd, bytes.data() + leidos, bytes.size() - leidos);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(std::string(std::strerror(errno)));
        if (n == 0) break;
        leidos += static_cast<std::size_t>(n);
    }
    // Shrunk meanwhile: what is there. Grown: the size it had when looked at is what is answered.
    bytes.resize(leidos);
    return bytes;
}

ResultadoFirma terminar(const ParamsFirma& p, const std::filesystem::path& documento,
                        const std::filesystem::path& firmado) {
    std::error_code ec;
    std::filesystem::remove(documento, ec);
    const auto tam = std::filesystem::file_size(firmado, ec);
    return ResultadoFirma{p.id, utf8_reparado(firmado.filename().string()), ec ? 0 : static_cast<std::uint64_t>(tam)};
}

// The document into its new file, within the cap; the error text is what the request answers. On
// any failure nothing of it stays (the caller removes the folder).
std::expected<void, std::string> bajar_documento(const ParamsFirma& p, const std::filesystem::path& documento,
                                                 std::stop_token cierre) {
    red::Cliente cliente;
    auto peticion = red::peticion_api("GET", red::url_documento(p.servidor, p.clave), p.token);
    // Closing ends the transfer: a slow server never holds the exit.
    peticion.cancelada = [cierre = std::move(cierre)] { return cierre.stop_requested(); };
    red::OpcionesTemporal opciones;
    opciones.tope = kTopeDocumentoFirma;
    auto bajada = red::bajar_a_temporal(cliente, std::move(peticion), documento, opciones);
    if (bajada) return {};
    const auto& fallo = bajada.error();
    if (fallo.cancelada()) {
        return std::unexpected(std::string("No se pudo bajar el documento: la aplicacion se esta cerrando"));
    }
    switch (fallo.tipo) {
        case red::FalloTemporal::Envio: return std::unexpected("No se pudo conectar: " + fallo.texto);
        case red::FalloTemporal::Estado:
            return std::unexpected("El servidor respondio " + red::texto_estado(fallo.estado));
        case red::FalloTemporal::Cuerpo: return std::unexpected("Error en la descarga: " + fallo.texto);
        case red::FalloTemporal::Demasiado: return std::unexpected(std::string(kDocumentoFirmaGrande));
        case red::FalloTemporal::Incompleta: return std::unexpected(std::string(red::kDescargaIncompleta));
        case red::FalloTemporal::Rechazada:
        case red::FalloTemporal::Fichero: break;
    }
    return std::unexpected(fallo.texto);
}

// One request once its document is downloaded.
struct Firma {
    ParamsFirma p;
    std::filesystem::path programa;
    std::filesystem::path carpeta;
    std::filesystem::path documento;
    std::string esperado;
};

// The program runs on the blocking pool for as long as it takes; no task thread waits with it.
void lanzar_firma(Aplicacion& app, Firma f, std::optional<CertificadoGuardado> certificado, FinFirma fin) {
    app.lanzar_bloqueante([f = std::move(f), certificado = std::move(certificado), fin = std::move(fin),
                           parada = app.al_cerrar()] {
        const auto fallar = [&](std::string texto) {
            quitar_carpeta(f.carpeta);
            fin(std::unexpected(std::move(texto)));
        };
        if (certificado) {
            const auto r = firmar_con_certificado(f.programa, f.documento, f.carpeta / f.esperado, *certificado, parada);
            // The file counts whatever the exit status, but only when the run ended by itself and
            // wrote something: a run ended by a signal or the stop may have left half a signature.
            if (!r || r->interrumpida() || !firma_escrita(f.carpeta / f.esperado)) {
                std::string linea;
                if (r && r->interrumpida()) {
                    linea = texto_corrida_interrumpida(*r);
                } else if (r && es_fichero(f.carpeta / f.esperado)) {
                    linea = std::string(kFirmaVacia);
                } else {
                    const std::string texto = r ? r->texto : r.error();
                    linea = texto.empty() ? std::string(kNoPudoFirmar) : primera_linea(texto);
                }
                return fallar("auto:" + ocultar_clave(linea, certificado->clave));
            }
        } else if (auto r = firmar_con_ventana(f.programa, f.documento, parada); !r) {
            return fallar("No se pudo ejecutar AutoFirma: " + r.error());
        } else if (r->interrumpida()) {
            return fallar(texto_corrida_interrumpida(*r));
        }
        bool vacio = false;
        const auto firmado = buscar_firmado(f.carpeta, f.documento, f.esperado, vacio);
        if (!firmado) {
            // An empty signed file is the program's failure, never the person's cancel.
            return fallar(vacio ? std::string(kFirmaVacia) : std::string("cancelado"));
        }
        fin(terminar(f.p, f.documento, *firmado));
    });
}

}  // namespace

bool identificador_firma_valido(std::string_view id) {
    if (id.empty() || id.size() > 64) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

std::expected<std::filesystem::path, std::string> carpeta_temporal_firma() {
    auto base = base_temporal();
    if (!base) return std::unexpected(base.error());
    return *base / kCarpetaFirma;
}

std::expected<std::filesystem::path, std::string> carpeta_firma(std::string_view id) {
    auto area = carpeta_temporal_firma();
    if (!area) return std::unexpected(area.error());
    return *area / marca_proceso() / std::string(id);
}

void limpiar_restos_firma(const std::filesystem::path& area) {
    // Only the folders of ended processes: "instalador" and any other name is not a mark.
    limpiar_restos_si(area, marca_de_proceso_muerto);
}

std::string nombre_fichero_firma(std::string_view nombre) {
    const std::string texto = utf8_reparado(nombre);
    std::string limpio;
    limpio.reserve(texto.size());
    for (char c : texto) {
        const auto u = static_cast<unsigned char>(c);
        const bool prohibido = u < 0x20 || std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos;
        limpio.push_back(prohibido ? '_' : c);
    }
    limpio = recortar_espacios(limpio);
    while (!limpio.empty() && limpio.back() == '.') limpio.pop_back();
    return limpio.empty() ? "documento" : limpio;
}

std::string nombre_firmado_esperado(std::string_view nombre) {
    const auto punto = nombre.rfind('.');
    const std::string_view tronco = punto == std::string_view::npos ? nombre : nombre.substr(0, punto);
    const std::string_view extension = punto == std::string_view::npos ? std::string_view() : nombre.substr(punto + 1);
    std::string mayusculas(extension);
    std::transform(mayusculas.begin(), mayusculas.end(), mayusculas.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); });
    if (mayusculas == "PDF" || mayusculas == "ODT" || mayusculas == "DOCX") {
        return std::string(tronco) + "_signed." + std::string(extension);
    }
    if (mayusculas == "XLSX") return std::string(tronco) + "_signed." + std::string(extension) + ".ooxml";
    if (mayusculas == "XML") return std::string(nombre) + "_signed.xsig";
    return std::string(nombre) + "_signed.csig";
}

std::string texto_servidor_firma_rechazado(std::string_view servidor) {
    return "El servidor \"" + std::string(servidor) +
           "\" no es el servidor configurado en Quendra Dazo: el documento no se firma.";
}

void firmar_documento(Aplicacion& app, ParamsFirma p, FinFirma fin) {
    if (!identificador_firma_valido(p.id)) return fin(std::unexpected(std::string(kNoValido)));
    // The user's token goes only to a server of ours, as when opening documents.
    auto servidor = servidor_admitido(p.servidor, servidores_admitidos(app));
    if (!servidor) return fin(std::unexpected(texto_servidor_firma_rechazado(p.servidor)));
    p.servidor = std::move(*servidor);

    auto programa = buscar_autofirma();
    if (!programa) return fin(std::unexpected(std::string("AutoFirma no esta instalado")));
    auto carpeta_id = carpeta_firma(p.id);
    if (!carpeta_id) return fin(std::unexpected(carpeta_id.error()));
    const auto carpeta = *carpeta_id;
    quitar_carpeta(carpeta);
    std::error_code ec;
    std::filesystem::create_directories(carpeta, ec);
    if (ec) {
        quitar_carpeta(carpeta);
        return fin(std::unexpected(ec.message()));
    }
    const std::string nombre = nombre_fichero_firma(p.nombre);
    const auto documento = carpeta / nombre;
    if (auto r = bajar_documento(p, documento, app.al_cerrar()); !r) {
        quitar_carpeta(carpeta);
        return fin(std::unexpected(r.error()));
    }

    Firma firma{std::move(p), std::move(*programa), carpeta, documento, nombre_firmado_esperado(nombre)};
    if (!firma.p.automatica) return lanzar_firma(app, std::move(firma), std::nullopt, std::move(fin));
    config_auto_con_clave(app, [&app, firma = std::move(firma), fin = std::move(fin)](
                                   std::optional<CertificadoGuardado> certificado) mutable {
        if (!certificado) {
            quitar_carpeta(firma.carpeta);
            return fin(std::unexpected(std::string(kSinCertificado)));
        }
        lanzar_firma(app, std::move(firma), std::move(certificado), std::move(fin));
    });
}

std::expected<std::vector<std::uint8_t>, std::string> autofirma_leer(const std::string& id, const std::string& nombre) {
    if (!identificador_firma_valido(id)) return std::unexpected(std::string(kNoValido));
    constexpr std::string_view kPrefijo = "No se pudo leer el fichero firmado: ";
    auto carpeta = carpeta_firma(id);
    if (!carpeta) return std::unexpected(std::string(kPrefijo) + carpeta.error());
    // Read once, straight into the answer, and only up to what a signing of a capped document
    // gives: a file the program (or anything else) left larger is refused, never held twice.
    auto contenido = leer_fichero_acotado(*carpeta / nombre_fichero_firma(nombre), kTopeLecturaFirmado);
    if (!contenido) return std::unexpected(std::string(kPrefijo) + contenido.error());
    return contenido;
}

std::expected<void, std::string> autofirma_limpiar(const std::string& id) {
    if (!identificador_firma_valido(id)) return {};
    if (auto carpeta = carpeta_firma(id)) quitar_carpeta(*carpeta);
    return {};
}

}  // namespace quendra
