#include "acciones/arrastrar/arrastre.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>

#include "acciones/abrir/estado.h"
#include "acciones/abrir/parametros.h"
#include "acciones/bajar/rutas.h"
#include "acciones/estado_arrastre.h"
#include "plataforma/puntero.h"
#include "plataforma/restos.h"
#include "plataforma/rutas.h"
#include "red/api.h"
#include "red/estado_http.h"
#include "red/peticion.h"
#include "util/descriptor.h"

namespace quendra {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCerrandoArrastre = "la aplicación se está cerrando";

bool clave_valida(const std::string& c) {
    if (c.empty() || c.size() > 64 || c == "." || c == "..") return false;
    for (const char ch : c) {
        const bool alfanumerico = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
        if (!alfanumerico && ch != '#' && ch != '-' && ch != '.' && ch != '_') return false;
    }
    return true;
}

void emitir_fin(Aplicacion& app, const EstadoArrastre& estado) {
    std::string carga;
    escribir_json(carga, estado);
    app.emitir("arrastre-fin", std::move(carga), std::nullopt);
}

std::string error_sistema(std::string_view prefijo, int error) { return std::string(prefijo) + std::strerror(error); }

// A file an earlier drag of this run downloaded from this same server, still as it was placed, with
// the stated size (or, when none is stated, the size it was downloaded with). Whatever else lies at
// that name (a file of an earlier run, of another server or of anything else) says nothing of whose
// it is, and is fetched again.
bool ya_presente(const fs::path& destino, const std::string& servidor, std::uint64_t tamano) {
    const auto anotado = fichero_arrastrado(destino);
    if (!anotado || !mismo_servidor(anotado->servidor, servidor)) return false;
    const auto actual = version_en(AT_FDCWD, destino.c_str());
    if (!actual || !actual->es_regular() || actual->sin_abrir) return false;
    return *actual == anotado->version && actual->tamano != 0 && (tamano == 0 || tamano == actual->tamano);
}

// Where the partial files of the document folder of `destino` live: a folder beside it, its name
// with ".qebpart" appended, which no document folder can take (their names end with the time or the
// server's mark). So no partial file is ever a document's file, whatever names a page gives.
fs::path carpeta_parciales(const fs::path& destino) {
    fs::path carpeta = destino.parent_path();
    carpeta += bajar::kSufijoParcial;
    return carpeta;
}

// A new partial file of this download alone (two drags of one document at once never write into one
// file), named after the process and a counter; an existing name, a link included, is never opened.
std::expected<fs::path, int> crear_parcial(const fs::path& carpeta, Descriptor& fichero) {
    for (int intento = 0; intento < 100; ++intento) {
        fs::path ruta = carpeta / sello_nuevo();
        fichero.fd = ::open(ruta.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fichero.fd >= 0) return ruta;
        if (errno != EEXIST) return std::unexpected(errno);
    }
    return std::unexpected(EEXIST);
}

// Streams the body of a 2xx answer into a partial file of its own and renames it to `destino`,
// recording what was placed there. The first failure is the answer, and the partial file goes.
std::expected<void, std::string> bajar_fichero(red::Cliente& cliente, const std::string& servidor,
                                               const std::string& token, const FicheroBajada& f,
                                               const fs::path& destino, const std::stop_token& cierre) {
    fs::path parcial;
    red::Peticion peticion = red::peticion_api("GET", red::url_documento(servidor, f.c), token);
    // Closing ends the transfer: a slow server never holds the exit.
    peticion.cancelada = [cierre] { return cierre.stop_requested(); };
    int estado_http = 0;
    std::optional<std::uint64_t> longitud;
    std::uint64_t bytes = 0;
    // A failure of our own side of the body.
    std::optional<std::string> fallo_propio;
    auto fichero = std::make_shared<Descriptor>();
    peticion.al_recibir_cabeza = [&](const red::Respuesta& cabeza) -> std::expected<red::Receptor, std::string> {
        estado_http = cabeza.estado;
        // Another status is judged by its code alone; its body is never read.
        if (!cabeza.exito()) return std::unexpected(std::string("sin cuerpo"));
        longitud = cabeza.longitud_contenido();
        auto creado = crear_parcial(carpeta_parciales(destino), *fichero);
        if (!creado) {
            fallo_propio = error_sistema("No se pudo crear el fichero: ", creado.error());
            return std::unexpected(*fallo_propio);
        }
        parcial = std::move(*creado);
        return [&, fichero](std::string_view trozo) -> std::expected<void, std::string> {
            while (!trozo.empty()) {
                const ssize_t n = ::write(fichero->fd, trozo.data(), trozo.size());
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    fallo_propio = error_sistema("No se pudo escribir: ", n == 0 ? EIO : errno);
                    return std::unexpected(*fallo_propio);
                }
                bytes += static_cast<std::uint64_t>(n);
                trozo.remove_prefix(static_cast<std::size_t>(n));
            }
            if (bytes > kMaxBytesArrastre) {
                fallo_propio = "El documento pesa demasiado para arrastrar";
                return std::unexpected(*fallo_propio);
            }
            return {};
        };
    };
    const auto resultado = red::enviar(cliente, peticion);
    // No later attempt takes up a partial file: it goes with any failure.
    const auto fallar = [&](std::string mensaje) -> std::expected<void, std::string> {
        fichero->cerrar();
        if (!parcial.empty()) ::unlink(parcial.c_str());
        return std::unexpected(std::move(mensaje));
    };

    if (estado_http == 401 || estado_http == 403) return fallar("Sin permiso para bajar el documento");
    if (estado_http == 404) return fallar("El documento ya no existe o no tienes acceso");
    if (estado_http != 0 && (estado_http < 200 || estado_http > 299)) {
        return fallar("El servidor respondio " + red::texto_estado(estado_http));
    }
    if (fallo_propio) return fallar(*fallo_propio);
    if (!resultado) {
        const auto& e = resultado.error();
        if (e.tipo == red::TipoFallo::Cancelada) return fallar("No se pudo bajar el documento: " + std::string(kCerrandoArrastre));
        if (e.con_respuesta()) return fallar("Error leyendo la descarga: " + e.texto);
        return fallar("No se pudo conectar: " + e.texto);
    }
    if (longitud && *longitud != bytes) return fallar("Descarga incompleta");
    // The document's own time, set and read back on the open file; one the file system cannot hold
    // (past the year 9999 here) is skipped like one it refuses.
    if (f.m > 0 && f.m <= 253402300799) {
        const struct timespec tiempos[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(f.m), 0}};
        (void)::futimens(fichero->fd, tiempos);
    }
    auto colocado = version_en(fichero->fd, "");
    if (fichero->cerrar() != 0) return fallar(error_sistema("No se pudo escribir: ", errno));
    // The rename puts the new file in the old one's place in one step.
    if (::rename(parcial.c_str(), destino.c_str()) != 0) {
        return fallar(error_sistema("No se pudo guardar el fichero: ", errno));
    }
    if (colocado) anotar_fichero_arrastrado(destino, FicheroArrastrado{servidor, std::move(*colocado)});
    return {};
}

// The number of files and the sum of their stated sizes.
std::expected<void, std::string> comprobar_lista(const std::vector<FicheroBajada>& ficheros) {
    if (ficheros.empty()) return std::unexpected(std::string("No hay nada que arrastrar"));
    if (ficheros.size() > kMaxFicherosArrastre) return std::unexpected(std::string("Demasiados ficheros para arrastrar"));
    // Each size is checked against what is left below the cap, so the sum cannot wrap.
    std::uint64_t total = 0;
    for (const auto& f : ficheros) {
        if (f.t > kMaxBytesArrastre - total) {
            return std::unexpected(std::string("Los ficheros pesan demasiado para arrastrar"));
        }
        total += f.t;
    }
    return {};
}

}  // namespace

std::expected<fs::path, std::string> carpeta_arrastre() {
    auto base = base_temporal();
    if (!base) return std::unexpected(base.error());
    return *base / "quendra-arrastre";
}

std::expected<fs::path, std::string> preparar_fichero_arrastre(const fs::path& carpeta, const FicheroBajada& fichero,
                                                               std::optional<std::string_view> otro_servidor) {
    if (!clave_valida(fichero.c)) return std::unexpected(std::string("clave no valida"));
    if (fichero.r.find('/') != std::string::npos || fichero.r.find('\\') != std::string::npos) {
        return std::unexpected(std::string("nombre no valido"));
    }
    std::string documento = fichero.c + "-" + std::to_string(fichero.m);
    if (otro_servidor) documento += marca_servidor(*otro_servidor);
    return bajar::unir_ruta_relativa(carpeta / documento, fichero.r);
}

std::expected<void, std::string> preparar_arrastre(Aplicacion& app, const std::string& servidor,
                                                   const std::string& token, const std::vector<FicheroBajada>& ficheros) {
    if (auto r = comprobar_lista(ficheros); !r) return r;
    // Every file is judged before the temporary base is looked for, so a refused request leaves
    // nothing on disk.
    for (const auto& f : ficheros) {
        if (auto r = preparar_fichero_arrastre({}, f, std::nullopt); !r) return std::unexpected(r.error());
    }
    auto carpeta = carpeta_arrastre();
    if (!carpeta) return std::unexpected("No se pudo crear la carpeta temporal: " + carpeta.error());
    return preparar_arrastre(app, servidor, token, ficheros, servidores_admitidos(app), *carpeta,
                             EscritorioArrastre{boton_izquierdo_pulsado});
}

std::expected<void, std::string> preparar_arrastre(Aplicacion& app, const std::string& servidor,
                                                   const std::string& token, const std::vector<FicheroBajada>& ficheros,
                                                   const ServidoresAdmitidos& admitidos, const fs::path& carpeta,
                                                   EscritorioArrastre escritorio) {
    if (auto r = comprobar_lista(ficheros); !r) return r;
    // The page's token goes only to a server of ours, as when opening documents.
    auto admitido = servidor_admitido(servidor, admitidos);
    if (!admitido) return std::unexpected(std::move(admitido.error()));
    const std::string& base = *admitido;
    const std::optional<std::string_view> otro_servidor =
        es_servidor_configurado(base, admitidos.configurado) ? std::nullopt : std::optional<std::string_view>(base);
    std::vector<fs::path> destinos;
    destinos.reserve(ficheros.size());
    for (const auto& f : ficheros) {
        auto destino = preparar_fichero_arrastre(carpeta, f, otro_servidor);
        if (!destino) return std::unexpected(destino.error());
        destinos.push_back(std::move(*destino));
    }
    const std::uint64_t generacion = avanzar_arrastre();
    app.lanzar_tarea([&app, ficheros, destinos = std::move(destinos), servidor = base, token, generacion,
                      escritorio = std::move(escritorio)] {
        arrastre_tarea(app, ficheros, destinos, servidor, token, generacion, escritorio);
    });
    return {};
}

void arrastre_tarea(Aplicacion& app, const std::vector<FicheroBajada>& ficheros, const std::vector<fs::path>& destinos,
                    const std::string& servidor, const std::string& token, std::uint64_t generacion,
                    const EscritorioArrastre& escritorio) {
    EstadoArrastre estado;
    red::Cliente cliente;
    for (std::size_t i = 0; i < ficheros.size() && i < destinos.size(); ++i) {
        const auto& destino = destinos[i];
        if (ya_presente(destino, servidor, ficheros[i].t)) continue;
        std::error_code ec;
        fs::create_directories(destino.parent_path(), ec);
        if (!ec) fs::create_directories(carpeta_parciales(destino), ec);
        auto r = ec ? std::unexpected("No se pudo crear la carpeta temporal: " + ec.message())
                    : bajar_fichero(cliente, servidor, token, ficheros[i], destino, app.al_cerrar());
        if (!r) {
            estado.error = std::move(r.error());
            emitir_fin(app, estado);
            return;
        }
    }
    estado.preparado = true;
    app.emitir("arrastre-preparado", "null", std::nullopt);
    // A newer drag or a cancel silences this one, and so does a button let go meanwhile.
    if (arrastre_vigente(generacion) && escritorio.boton_izquierdo_pulsado && escritorio.boton_izquierdo_pulsado()) {
        if (app.en_hilo_principal([&app, estado, destinos] { iniciar_arrastre_nativo(app, estado, destinos); })) return;
        estado.error = "No se pudo iniciar el arrastre: " + std::string(kCerrandoArrastre);
    }
    emitir_fin(app, estado);
}

void iniciar_arrastre_nativo(Aplicacion& app, EstadoArrastre estado, const std::vector<fs::path>& rutas) {
    app.emitir("arrastre-iniciado", "null", std::nullopt);
    if (auto r = app.arrastrar_ficheros(rutas)) {
        estado.aceptado = *r;
    } else {
        estado.error = "No se pudo iniciar el arrastre: " + r.error();
    }
    estado.iniciado = true;
    emitir_fin(app, estado);
}

void limpiar_carpeta_arrastre() {
    if (auto carpeta = carpeta_arrastre()) limpiar_carpeta_arrastre(*carpeta, fs::file_time_type::clock::now());
}

void limpiar_carpeta_arrastre(const fs::path& carpeta, fs::file_time_type ahora) {
    std::error_code ec;
    for (fs::directory_iterator it(carpeta, ec), fin; !ec && it != fin; it.increment(ec)) {
        std::error_code e;
        const auto tipo = it->symlink_status(e);
        if (e || !fs::is_directory(tipo)) continue;
        const auto cambio = it->last_write_time(e);
        // A day or more: 86399 whole seconds is still young.
        if (!e && std::chrono::duration_cast<std::chrono::seconds>(ahora - cambio).count() > 86399) {
            fs::remove_all(it->path(), e);
        }
    }
}

}  // namespace quendra
