#include "acciones/arrastrar/arrastre.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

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
#include "red/temporal.h"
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

// Streams the body of a 2xx answer into a partial file of its own, never past `tope` bytes, and
// renames it to `destino`, recording what was placed there: the bytes received, or the first
// failure, after which no partial file stays.
std::expected<std::uint64_t, std::string> bajar_fichero(red::Cliente& cliente, const std::string& servidor,
                                                        const std::string& token, const FicheroBajada& f,
                                                        const fs::path& destino, std::uint64_t tope,
                                                        const std::stop_token& cierre) {
    red::Peticion peticion = red::peticion_api("GET", red::url_documento(servidor, f.c), token);
    // Closing ends the transfer: a slow server never holds the exit.
    peticion.cancelada = [cierre] { return cierre.stop_requested(); };
    red::OpcionesTemporal opciones;
    opciones.tope = tope;
    // The file the drop target copies: with the permissions any file of the person's has.
    opciones.modo = 0666;
    // A name of this download alone (two drags of one document at once never write into one file).
    const fs::path parcial = carpeta_parciales(destino) / sello_nuevo();
    auto bajada = red::bajar_a_temporal(cliente, std::move(peticion), parcial, opciones);
    if (!bajada) {
        const auto& e = bajada.error();
        if (e.cancelada()) return std::unexpected("No se pudo bajar el documento: " + std::string(kCerrandoArrastre));
        switch (e.tipo) {
            case red::FalloTemporal::Estado:
                if (e.estado == 401 || e.estado == 403) return std::unexpected(std::string("Sin permiso para bajar el documento"));
                if (e.estado == 404) return std::unexpected(std::string("El documento ya no existe o no tienes acceso"));
                return std::unexpected("El servidor respondio " + red::texto_estado(e.estado));
            case red::FalloTemporal::Envio: return std::unexpected("No se pudo conectar: " + e.texto);
            case red::FalloTemporal::Cuerpo: return std::unexpected("Error leyendo la descarga: " + e.texto);
            case red::FalloTemporal::Demasiado:
                // Past what is left of the drag's cap: the document alone, or with those before it.
                return std::unexpected(std::string(tope == kMaxBytesArrastre ? "El documento pesa demasiado para arrastrar"
                                                                             : "Los ficheros pesan demasiado para arrastrar"));
            case red::FalloTemporal::Incompleta: return std::unexpected(std::string(red::kDescargaIncompleta));
            case red::FalloTemporal::Rechazada:
            case red::FalloTemporal::Fichero: break;
        }
        return std::unexpected("No se pudo escribir: " + e.texto);
    }
    const auto fallar = [&](std::string mensaje) -> std::expected<std::uint64_t, std::string> {
        ::unlink(parcial.c_str());
        return std::unexpected(std::move(mensaje));
    };
    Descriptor fichero(::open(parcial.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fichero.fd < 0) return fallar(error_sistema("No se pudo escribir: ", errno));
    // The document's own time, set and read back on the open file; one the file system cannot hold
    // (past the year 9999 here) is skipped like one it refuses.
    if (f.m > 0 && f.m <= 253402300799) {
        const struct timespec tiempos[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(f.m), 0}};
        (void)::futimens(fichero.fd, tiempos);
    }
    auto colocado = version_en(fichero.fd, "");
    if (fichero.cerrar() != 0) return fallar(error_sistema("No se pudo escribir: ", errno));
    // The rename puts the new file in the old one's place in one step.
    if (::rename(parcial.c_str(), destino.c_str()) != 0) {
        return fallar(error_sistema("No se pudo guardar el fichero: ", errno));
    }
    if (colocado) anotar_fichero_arrastrado(destino, FicheroArrastrado{servidor, std::move(*colocado)});
    return *bajada;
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

// Takes back the files a failed drag placed, each only while it is still the one placed.
void quitar_colocados(const std::vector<std::pair<fs::path, VersionFichero>>& colocados) {
    for (const auto& [ruta, version] : colocados) {
        const auto actual = version_en(AT_FDCWD, ruta.c_str());
        if (actual && actual->mismo_fichero(version)) ::unlink(ruta.c_str());
    }
}

// The document folders and partial-file folders of a drag, when nothing is left in them.
void quitar_carpetas_vacias(const std::vector<fs::path>& destinos) {
    for (const auto& d : destinos) {
        ::rmdir(carpeta_parciales(d).c_str());
        ::rmdir(d.parent_path().c_str());
    }
}

// The drags under way in this process and the document folders they use.
struct ArrastresEnCurso {
    std::mutex mutex;
    std::size_t en_curso = 0;
    std::multiset<std::string> carpetas;  // names of document folders (and their partial folders)
};

ArrastresEnCurso& arrastres_en_curso() {
    static auto* a = new ArrastresEnCurso;
    return *a;
}

// Bytes of the files under `carpeta`, links neither followed nor counted.
std::uint64_t bytes_bajo(const fs::path& carpeta) {
    std::uint64_t total = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(carpeta, fs::directory_options::none, ec), fin; !ec && it != fin;
         it.increment(ec)) {
        std::error_code e;
        if (it->is_regular_file(e) && !it->is_symlink(e)) total += it->file_size(e);
    }
    return total;
}

}  // namespace

PlazaArrastre::PlazaArrastre(PlazaArrastre&& o) noexcept
    : carpetas_(std::move(o.carpetas_)), activa_(std::exchange(o.activa_, false)) {}

PlazaArrastre::~PlazaArrastre() {
    if (!activa_) return;
    auto& a = arrastres_en_curso();
    const std::lock_guard l(a.mutex);
    --a.en_curso;
    for (const auto& c : carpetas_) {
        if (auto it = a.carpetas.find(c); it != a.carpetas.end()) a.carpetas.erase(it);
    }
}

std::expected<PlazaArrastre, std::string> tomar_plaza_arrastre(const std::vector<fs::path>& destinos) {
    auto& a = arrastres_en_curso();
    const std::lock_guard l(a.mutex);
    if (a.en_curso >= kMaxArrastresEnCurso) return std::unexpected(std::string(kDemasiadosArrastres));
    PlazaArrastre p;
    p.activa_ = true;
    ++a.en_curso;
    for (const auto& d : destinos) {
        for (auto nombre : {d.parent_path().filename().string(), carpeta_parciales(d).filename().string()}) {
            a.carpetas.insert(nombre);
            p.carpetas_.push_back(std::move(nombre));
        }
    }
    return p;
}

std::size_t arrastres_en_marcha() {
    auto& a = arrastres_en_curso();
    const std::lock_guard l(a.mutex);
    return a.en_curso;
}

void acotar_carpeta_arrastre(const fs::path& carpeta) {
    struct Entrada {
        fs::path ruta;
        fs::file_time_type cambio;
        std::uint64_t bytes;
    };
    std::vector<Entrada> libres;
    std::uint64_t total = 0;
    {
        auto& a = arrastres_en_curso();
        const std::lock_guard l(a.mutex);
        std::error_code ec;
        for (fs::directory_iterator it(carpeta, ec), fin; !ec && it != fin; it.increment(ec)) {
            std::error_code e;
            if (!fs::is_directory(it->symlink_status(e)) || e) continue;
            if (a.carpetas.contains(it->path().filename().string())) continue;
            const auto cambio = it->last_write_time(e);
            libres.push_back({it->path(), e ? fs::file_time_type::min() : cambio, 0});
        }
    }
    for (auto& e : libres) {
        e.bytes = bytes_bajo(e.ruta);
        total += e.bytes;
    }
    // The oldest go first, until what no drag uses leaves room for every drag that may be under way.
    std::sort(libres.begin(), libres.end(), [](const Entrada& x, const Entrada& y) { return x.cambio < y.cambio; });
    for (const auto& e : libres) {
        if (total <= kTopeCarpetaArrastre - kMaxArrastresEnCurso * kMaxBytesArrastre) break;
        std::error_code ec;
        fs::remove_all(e.ruta, ec);
        if (!ec) total -= e.bytes;
    }
}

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
    // A bounded number of drags download at once: each may put the cap on the disk.
    auto plaza = tomar_plaza_arrastre(destinos);
    if (!plaza) return std::unexpected(plaza.error());
    const std::uint64_t generacion = avanzar_arrastre();
    app.lanzar_tarea([&app, ficheros, destinos, servidor = base, token, generacion,
                      escritorio = std::move(escritorio), plaza = std::make_shared<PlazaArrastre>(std::move(*plaza))] {
        arrastre_tarea(app, ficheros, destinos, servidor, token, generacion, escritorio, std::move(*plaza));
    });
    return {};
}

void arrastre_tarea(Aplicacion& app, const std::vector<FicheroBajada>& ficheros, const std::vector<fs::path>& destinos,
                    const std::string& servidor, const std::string& token, std::uint64_t generacion,
                    const EscritorioArrastre& escritorio, PlazaArrastre plaza) {
    EstadoArrastre estado;
    red::Cliente cliente;
    if (!destinos.empty()) acotar_carpeta_arrastre(destinos.front().parent_path().parent_path());
    // What this drag received and placed: the cap counts the whole drag, and a failure takes back
    // every file it wrote (those it reused stay, as they were).
    std::uint64_t recibidos = 0;
    std::vector<std::pair<fs::path, VersionFichero>> colocados;
    for (std::size_t i = 0; i < ficheros.size() && i < destinos.size(); ++i) {
        const auto& destino = destinos[i];
        if (ya_presente(destino, servidor, ficheros[i].t)) continue;
        std::error_code ec;
        fs::create_directories(destino.parent_path(), ec);
        if (!ec) fs::create_directories(carpeta_parciales(destino), ec);
        auto r = ec ? std::unexpected("No se pudo crear la carpeta temporal: " + ec.message())
                    : bajar_fichero(cliente, servidor, token, ficheros[i], destino, kMaxBytesArrastre - recibidos,
                                    app.al_cerrar());
        if (!r) {
            quitar_colocados(colocados);
            quitar_carpetas_vacias(destinos);
            estado.error = std::move(r.error());
            emitir_fin(app, estado);
            return;
        }
        recibidos += *r;
        if (auto v = version_en(AT_FDCWD, destino.c_str())) colocados.emplace_back(destino, std::move(*v));
    }
    estado.preparado = true;
    app.emitir("arrastre-preparado", "null", std::nullopt);
    // A newer drag or a cancel silences this one, and so does a button let go meanwhile.
    if (arrastre_vigente(generacion) && escritorio.boton_izquierdo_pulsado && escritorio.boton_izquierdo_pulsado()) {
        // The files stay in use (never evicted) until the drag itself is over.
        auto en_uso = std::make_shared<PlazaArrastre>(std::move(plaza));
        if (app.en_hilo_principal([&app, estado, destinos, en_uso] { iniciar_arrastre_nativo(app, estado, destinos); })) {
            return;
        }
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
        } else if (it->path().filename().string().ends_with(bajar::kSufijoParcial)) {
            // A killed drag's partial files go now; the folder keeps the day's rule.
            limpiar_restos(it->path(), dueno_de_sello);
        }
    }
}

}  // namespace quendra
