/*
 * Finds, downloads, checks and runs the signing program's installer. instalar_autofirma takes a
 * process-wide flag, then preparar_instalador fetches the official page, picks a package link with
 * enlace_instalador, resolves it and insists on https and the page's host, downloads the zip into
 * the ".instalador" folder of the signing area and copies out its first installer with
 * desempaquetar. Only an installer that passes firma_valida is handed to the blocking pool, where
 * ejecutar runs it, the folder is removed and buscar_autofirma decides whether the installation
 * worked. The flag is released through a shared handle when its last copy goes.
 */
#include "acciones/autofirma/instalacion.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>

#include "acciones/autofirma/firma.h"
#include "acciones/autofirma/programa.h"
#include "acciones/configuracion/configuracion.h"
#include "acciones/zip/zip_seguro.h"
#include "contexto/direccion.h"
#include "plataforma/abrir_con.h"
#include "plataforma/firma_ejecutable.h"
#include "plataforma/procesos.h"
#include "red/estado_http.h"
#include "red/peticion.h"
#include "red/temporal.h"
#include "util/descriptor.h"
#include "util/texto.h"

namespace quendra {

namespace {

using Resultado = std::expected<std::string, std::string>;

// ASCII only: bytes outside A-Z, including every byte of a multibyte UTF-8 character, stay as they
// are, so matching on the result ignores case for ASCII letters alone.
std::string minusculas(std::string_view texto) {
    std::string r(texto);
    std::transform(r.begin(), r.end(), r.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return r;
}

bool acaba_en(std::string_view texto, std::string_view final) {
    return texto.size() >= final.size() && texto.substr(texto.size() - final.size()) == final;
}

// Failures are swallowed through the error code, and a folder that is not there is no error.
void quitar_carpeta(const std::filesystem::path& carpeta) {
    std::error_code ec;
    std::filesystem::remove_all(carpeta, ec);
}

// The link as an absolute address, resolved against the page's address.
std::expected<std::string, std::string> resolver_enlace(const Direccion& pagina, const std::string& enlace) {
    const auto dos_puntos = enlace.find(':');
    const bool con_esquema =
        dos_puntos != std::string::npos && dos_puntos > 0 && std::isalpha(static_cast<unsigned char>(enlace[0])) &&
        std::all_of(enlace.begin(), enlace.begin() + static_cast<std::ptrdiff_t>(dos_puntos), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
        });
    std::string absoluto;
    const std::string origen = pagina.esquema + "://" + pagina.host + (pagina.puerto.empty() ? "" : ":" + pagina.puerto);
    if (con_esquema) {
        absoluto = enlace;
    } else if (enlace.starts_with("//")) {
        absoluto = pagina.esquema + ":" + enlace;
    } else if (enlace.starts_with("/")) {
        absoluto = origen + enlace;
    } else {
        // A bare relative link replaces the last segment of the page's path: path
        // "/Home/Descargas.html" and link "f/a.zip" give the origin followed by "/Home/f/a.zip".
        absoluto = origen + pagina.ruta.substr(0, pagina.ruta.rfind('/') + 1) + enlace;
    }
    // Parsing and serializing again gives the form that the host comparison in preparar_instalador
    // works on, and turns an address that does not parse into an error.
    auto d = analizar_direccion(absoluto);
    if (!d) return std::unexpected(d.error());
    return serializar_direccion(*d);
}

// Both requests of an installation, the page and the package, go out with the same certificate
// authorities and User-Agent.
red::Peticion peticion_instalacion(std::string url, const OpcionesInstalacion& opciones) {
    red::Peticion p;
    p.url = std::move(url);
    p.autoridades = opciones.autoridades_tls;
    red::poner_cabecera(p, "User-Agent", "Quendra-Dazo");
    return p;
}

// zip_discard closes the archive without writing anything back to it.
struct CerrarZip {
    void operator()(zip_t* z) const { zip_discard(z); }
};

// The first ".exe" entry that is neither a folder nor a link, copied into `carpeta`.
Resultado desempaquetar(const std::filesystem::path& paquete, const std::filesystem::path& carpeta) {
    auto abierto = abrir_zip_lectura(paquete);
    if (!abierto) return std::unexpected("El fichero descargado no es un zip valido: " + abierto.error().texto);
    std::unique_ptr<zip_t, CerrarZip> z(abierto->zip);
    const zip_int64_t n = zip_get_num_entries(z.get(), 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        if (zip_stat_index(z.get(), static_cast<zip_uint64_t>(i), 0, &st) != 0 || st.name == nullptr) {
            return std::unexpected(std::string(zip_strerror(z.get())));
        }
        const std::string nombre = st.name;
        // Folder entries end in a separator and hold nothing to copy.
        if (nombre.empty() || nombre.back() == '/' || nombre.back() == '\\') continue;
        zip_uint8_t sistema = 0;
        zip_uint32_t atributos = 0;
        // For entries made on Unix the file mode sits in the high 16 bits of the external
        // attributes, so a symbolic link entry is never unpacked.
        if (zip_file_get_external_attributes(z.get(), static_cast<zip_uint64_t>(i), 0, &sistema, &atributos) == 0 &&
            sistema == ZIP_OPSYS_UNIX && ((atributos >> 16) & S_IFMT) == S_IFLNK) {
            continue;
        }
        if (!acaba_en(minusculas(nombre), ".exe")) continue;
        const auto barra = nombre.find_last_of("/\\");
        // Only the last path component is kept, cleaned by nombre_fichero_firma, so an entry such
        // as "a/../../setup.exe" still lands directly in carpeta as "setup.exe".
        const auto destino = carpeta / nombre_fichero_firma(barra == std::string::npos ? nombre : nombre.substr(barra + 1));
        zip_file_t* f = zip_fopen_index(z.get(), static_cast<zip_uint64_t>(i), 0);
        if (f == nullptr) return std::unexpected(std::string(zip_strerror(z.get())));
        // A name of ours in the folder this run made: never written through a link found there.
        Descriptor salida(::open(destino.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (salida.fd < 0) {
            zip_fclose(f);
            return std::unexpected("no se pudo escribir " + destino.string() + ": " + std::strerror(errno));
        }
        char bufer[65536];
        zip_int64_t leidos = 0;
        std::uint64_t escritos = 0;
        bool bien = true;
        bool grande = false;
        // The first entry that gets this far decides the outcome: the function returns after it
        // whether its copy works or not, and later entries are never looked at.
        while (bien && (leidos = zip_fread(f, bufer, sizeof bufer)) > 0) {
            // Whatever the entry declares, the disk never takes more than the bound.
            escritos += static_cast<std::uint64_t>(leidos);
            // The count is checked before the chunk is written, so a chunk that would pass the
            // bound never reaches the disk.
            if (escritos > TOPE_DESEMPAQUETADO_ZIP) {
                grande = true;
                break;
            }
            // write may take fewer bytes than asked, so the loop resumes where it stopped, retries
            // on EINTR and treats 0 or any other error as failure.
            for (zip_int64_t hecho = 0; bien && hecho < leidos;) {
                const ssize_t w = ::write(salida.fd, bufer + hecho, static_cast<std::size_t>(leidos - hecho));
                if (w < 0 && errno == EINTR) continue;
                bien = w > 0;
                if (bien) hecho += w;
            }
        }
        // Only a negative zip_fread result is a read error; a break for size or for a failed write
        // leaves leidos positive, so neither sets error_zip.
        const std::string error_zip = leidos < 0 ? zip_file_strerror(f) : "";
        zip_fclose(f);
        // A nonzero result from cerrar also counts the copy as failed.
        bien = salida.cerrar() == 0 && bien;
        // No part of an installer stays behind.
        if (grande || !error_zip.empty() || !bien) ::unlink(destino.c_str());
        if (grande) return std::unexpected(std::string("El instalador es demasiado grande"));
        if (!error_zip.empty()) return std::unexpected(error_zip);
        if (!bien) return std::unexpected("no se pudo escribir " + destino.string());
        return destino.string();
    }
    return std::unexpected(std::string("El zip no contiene un instalador"));
}

// Steps up to the checked installer: its path, or the answer.
Resultado preparar_instalador(const OpcionesInstalacion& opciones, const std::filesystem::path& carpeta) {
    red::Cliente cliente;
    auto pagina = red::enviar(cliente, peticion_instalacion(opciones.pagina, opciones));
    if (!pagina) return std::unexpected("No se pudo abrir la pagina oficial: " + pagina.error().texto);
    const auto enlace = enlace_instalador(utf8_reparado(pagina->cuerpo));
    if (!enlace) return std::unexpected(std::string("No se ha encontrado el instalador en la pagina oficial"));
    // The official page's own address is the base for relative links and gives the host the
    // package must come from.
    const auto oficial = analizar_direccion(opciones.pagina);
    if (!oficial) return std::unexpected(oficial.error());
    const auto url = resolver_enlace(*oficial, *enlace);
    if (!url) return std::unexpected(url.error());
    const auto destino = analizar_direccion(*url);
    // Only an https address on exactly the official page's host is downloaded; a link to another
    // host or over http is refused before any package request.
    if (!destino || destino->esquema != "https" || destino->host != oficial->host) {
        return std::unexpected(std::string("El enlace del instalador no es de la web oficial"));
    }

    const auto paquete = carpeta / "AutoFirma.zip";
    // The folder is made anew only for an answer that brings a package; a refused one leaves it as
    // it was. The package is never more than the cap on the disk, and goes with any failure.
    red::OpcionesTemporal o;
    o.tope = opciones.tope;
    std::optional<std::string> sin_carpeta;
    // Called on the answer's head before the body: a declared length above the cap refuses it,
    // otherwise the old folder is wiped and made again so the package starts alone, and a folder
    // that cannot be made becomes a refusal carrying the system's message.
    o.revisar_cabeza = [&](const red::Respuesta& cabeza) -> std::optional<std::string> {
        if (const auto longitud = cabeza.longitud_contenido(); longitud && *longitud > opciones.tope) {
            return std::string("El instalador es demasiado grande");
        }
        quitar_carpeta(carpeta);
        std::error_code ec;
        std::filesystem::create_directories(carpeta, ec);
        if (ec) sin_carpeta = ec.message();
        return sin_carpeta;
    };
    auto bajada = red::bajar_a_temporal(cliente, peticion_instalacion(*url, opciones), paquete, o);
    if (!bajada) {
        const auto& f = bajada.error();
        // Each failure kind gets its own text; Fichero, a local write problem, breaks out to the
        // generic message below the switch.
        switch (f.tipo) {
            case red::FalloTemporal::Estado:
                return std::unexpected("La descarga respondio " + red::texto_estado(f.estado));
            case red::FalloTemporal::Envio: return std::unexpected("No se pudo descargar AutoFirma: " + f.texto);
            case red::FalloTemporal::Cuerpo: return std::unexpected("Error en la descarga: " + f.texto);
            case red::FalloTemporal::Demasiado: return std::unexpected(std::string("El instalador es demasiado grande"));
            case red::FalloTemporal::Incompleta: return std::unexpected(std::string(red::kDescargaIncompleta));
            case red::FalloTemporal::Rechazada: return std::unexpected(f.texto);
            case red::FalloTemporal::Fichero: break;
        }
        return std::unexpected("no se pudo escribir " + paquete.string());
    }

    auto instalador = desempaquetar(paquete, carpeta);
    if (!instalador) return instalador;
    // A missing check counts as a failed one, so without firma_valida no installer is ever run,
    // and a refused installer is deleted with its folder.
    if (!opciones.firma_valida || !opciones.firma_valida(*instalador)) {
        quitar_carpeta(carpeta);
        return std::unexpected(std::string("El instalador no tiene una firma digital valida de Windows: no se ejecuta"));
    }
    return instalador;
}

// Process-wide: set while an installation is in progress, so a second call is refused rather than
// queued.
std::atomic<bool> instalando{false};

}  // namespace

std::optional<std::uint32_t> numero_version_autofirma(std::string_view pieza) {
    constexpr std::string_view kPrefijo = "autofirma";
    // Ten characters is the prefix plus at least one digit, so "autofirma" alone gives none.
    if (pieza.size() < 10 || !pieza.starts_with(kPrefijo)) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : pieza.substr(kPrefijo.size())) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after each digit: n is at most 0xFFFFFFFF before the step, so n * 10 + 9 cannot
        // overflow the 64-bit counter, and "autofirma4294967296" gives none.
        if (n > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<std::uint32_t>(n);
}

std::optional<std::string> enlace_instalador(std::string_view pagina) {
    constexpr std::string_view kAtributo = "href=\"";
    std::optional<std::string> elegido;
    std::uint32_t mejor = 0;
    std::size_t pos = 0;
    // Only double-quoted href values are seen; one with no closing quote ends the search.
    while ((pos = pagina.find(kAtributo, pos)) != std::string_view::npos) {
        const auto inicio = pos + kAtributo.size();
        const auto cierre = pagina.find('"', inicio);
        if (cierre == std::string_view::npos) break;
        const std::string_view valor = pagina.substr(inicio, cierre - inicio);
        // The next search starts at the closing quote.
        pos = cierre;
        const std::string bajo = minusculas(valor);
        if (bajo.find("autofirma64") == std::string::npos || !acaba_en(bajo, ".zip") ||
            bajo.find("/content/dam/") == std::string::npos) {
            continue;
        }
        std::uint32_t puntos = 0;
        std::string_view resto = bajo;
        // Every "/"-separated segment is tried and the highest number wins:
        // ".../autofirma19/autofirma64.zip" scores 19, since "autofirma64.zip" is not all digits
        // after the prefix; a link with no such segment scores 0.
        while (true) {
            const auto barra = resto.find('/');
            if (auto n = numero_version_autofirma(resto.substr(0, barra))) puntos = std::max(puntos, *n);
            if (barra == std::string_view::npos) break;
            resto.remove_prefix(barra + 1);
        }
        // Strictly greater: on a tie the earlier link stays, and the first qualifying link is kept
        // even with 0 points.
        if (!elegido || puntos > mejor) {
            elegido = std::string(valor);
            mejor = puntos;
        }
    }
    return elegido;
}

OpcionesInstalacion opciones_instalacion_sistema(std::stop_token parada) {
    OpcionesInstalacion o;
    // Captures the token given here, so closing ends the signature check; ejecutar gets its token
    // with each call instead.
    o.firma_valida = [parada](const std::filesystem::path& ruta) {
        return firma_ejecutable_valida(ruta, kAutoridadesEjecutables, parada);
    };
    o.ejecutar = [](const std::filesystem::path& ruta, std::stop_token parada) -> std::expected<void, std::string> {
        OrdenPrograma orden;
        orden.programa = ruta.string();
        // No time limit: only the stop token ends the installer early.
        orden.limite = std::nullopt;
        orden.parada = std::move(parada);
        // As in firmar_con_ventana, the output is read and dropped.
        orden.tope_salida = 0;
        const auto r = ejecutar_programa(orden);
        if (!r) return std::unexpected(r.error());
        // Its exit status is its own (what it installed is looked for after), but an installer that
        // a signal or closing ended may have left half a program: it did not run to its end.
        if (r->cancelado) return std::unexpected(std::string("se detuvo al cerrarse la aplicacion"));
        if (r->senal != 0) return std::unexpected("termino con error (senal " + std::to_string(r->senal) + ")");
        return {};
    };
    return o;
}

void instalar_autofirma(Aplicacion& app, OpcionesInstalacion opciones,
                        std::function<void(std::expected<std::string, std::string>)> fin) {
    // exchange returns the previous value, so of two calls at once only one sees false and goes
    // on; the refused one never touches the flag.
    if (instalando.exchange(true)) return fin(std::unexpected(std::string("Ya se esta instalando AutoFirma")));
    // Cleared when the last holder of the installation lets go, whichever thread that is.
    auto turno = std::shared_ptr<void>(nullptr, [](void*) { instalando = false; });
    auto area = carpeta_temporal_firma();
    if (!area) return fin(std::unexpected(area.error()));
    // A signing identifier cannot start with ".": no request can reach this folder.
    const auto carpeta = *area / ".instalador";
    auto instalador = preparar_instalador(opciones, carpeta);
    if (!instalador) return fin(std::unexpected(instalador.error()));
    // Only the run and the search after it go to the blocking pool; the download and the checks
    // above have already run on the calling thread.
    app.lanzar_bloqueante([turno, carpeta, instalador = std::move(*instalador), opciones = std::move(opciones),
                           fin = std::move(fin), parada = app.al_cerrar()]() mutable {
        // The next installation may start as soon as this one has answered.
        auto responder = [&](std::expected<std::string, std::string> r) {
            // Dropping this copy before fin lets a new installation start from within fin once the
            // outer copy has gone too.
            turno.reset();
            fin(std::move(r));
        };
        // The exit code is not looked at: success is judged by whether buscar_autofirma finds the
        // program afterwards.
        if (auto r = opciones.ejecutar(instalador, parada); !r) {
            return responder(std::unexpected("No se pudo ejecutar el instalador: " + r.error()));
        }
        quitar_carpeta(carpeta);
        const auto programa = buscar_autofirma();
        if (!programa) return responder(std::unexpected(std::string("La instalacion no se ha completado")));
        responder(utf8_reparado(programa->string()));
    });
}

std::expected<std::optional<std::string>, std::string> autofirma_estado() {
    const auto programa = buscar_autofirma();
    // Not installed is a value, an empty optional, not an error; both returns here give a value.
    if (!programa) return std::optional<std::string>();
    return std::optional<std::string>(utf8_reparado(programa->string()));
}

std::expected<void, std::string> autofirma_abrir_web() {
    // The official page is the one argument handed to xdg-open through lanzar_desacoplado.
    return lanzar_desacoplado("xdg-open", {kPaginaOficialFirma});
}

}  // namespace quendra
