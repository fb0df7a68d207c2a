#include "acciones/bajar/zip.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <future>
#include <mutex>
#include <memory>
#include <set>

#include "acciones/bajar/carpetas.h"
#include "acciones/bajar/empaquetado.h"
#include "acciones/bajar/ocupadas.h"
#include "acciones/bajar/persistencia.h"
#include "acciones/bajar/rutas.h"
#include "plataforma/ficheros.h"
#include "plataforma/restos.h"
#include "util/descriptor.h"
#include "util/nombres.h"
#include "util/texto.h"

namespace quendra::bajar {

namespace {

std::string texto_errno(int e) { return std::strerror(e); }

std::string texto_cambiado(const std::string& entrada) { return "el fichero " + entrada + " cambio mientras se comprimia"; }

// What the packing has put into its archive so far, and the first file that changed while it was
// read (none went in torn: the packing then fails).
struct Empaquetando {
    std::vector<std::shared_ptr<Empaquetado>> entradas;
    std::string cambiado;
    bool interrumpido = false;  // stopped at closing
};

bool seguir(const TrabajoZip& t) { return !t.seguir || t.seguir(); }

// A file read as the archive is written (never whole in memory). Its size is not announced, which
// is what makes the writer put ZIP64 information into the local header whatever the size.
struct FuenteFichero {
    std::string ruta;  // announced to the hook; empty for a folder
    const TrabajoZip* trabajo = nullptr;
    std::shared_ptr<Empaquetado> entrada;
    Empaquetando* empaquetando = nullptr;
    std::string nombre;  // its entry's
    int fd = -1;
    std::optional<VersionFichero> antes{};
    std::optional<HuellaSha256> huella{};
    bool al_final = false;
    zip_error_t error{};
};

// The file has been read to its end: it went in whole only if it was the same version from its
// first byte to its last.
zip_int64_t fin_de_lectura(FuenteFichero& f) {
    if (f.al_final) return 0;
    f.al_final = true;
    const auto despues = version_en(f.fd, "");
    if (!f.antes || despues != f.antes) {
        if (f.empaquetando->cambiado.empty()) f.empaquetando->cambiado = texto_cambiado(f.nombre);
        zip_error_set(&f.error, ZIP_ER_READ, EAGAIN);
        return -1;
    }
    f.entrada->version = *f.antes;
    f.entrada->huella = f.huella->terminar();
    f.entrada->leido = true;
    return 0;
}

zip_int64_t leer_fuente(void* datos, void* buffer, zip_uint64_t largo, zip_source_cmd_t orden) {
    auto& f = *static_cast<FuenteFichero*>(datos);
    switch (orden) {
        case ZIP_SOURCE_OPEN:
            if (f.ruta.empty()) return 0;  // a folder's entry: no bytes
            // Its bytes go into the archive's temporary file from here on.
            anunciar_paso(f.trabajo->gancho, "escribir", f.ruta);
            if (f.fd >= 0) ::close(f.fd);
            {
                // Through the folders as they are now, never a link: one swapped in since the walk
                // would lead out of the folder.
                const auto carpeta = carpeta_de(f.trabajo->destino, f.trabajo->temporal, *f.entrada);
                const char* nombre = f.entrada->partes.back().c_str();
                f.fd = carpeta ? ::openat(carpeta->fd, nombre, O_RDONLY | O_CLOEXEC | O_NOFOLLOW) : -1;
                if (f.fd < 0) {
                    zip_error_set(&f.error, ZIP_ER_OPEN, carpeta ? errno : carpeta.error());
                    return -1;
                }
            }
            f.entrada->leido = false;
            f.entrada->leido_en = HoraFichero::clock::now();
            f.antes = version_en(f.fd, "");
            f.huella.emplace();
            f.al_final = false;
            return 0;
        case ZIP_SOURCE_READ: {
            if (f.fd < 0) return 0;
            if (!seguir(*f.trabajo)) {
                f.empaquetando->interrumpido = true;
                zip_error_set(&f.error, ZIP_ER_CANCELLED, 0);
                return -1;
            }
            for (;;) {
                const ssize_t n = ::read(f.fd, buffer, largo);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) {
                    zip_error_set(&f.error, ZIP_ER_READ, errno);
                    return -1;
                }
                if (n == 0) return fin_de_lectura(f);
                f.huella->anadir(buffer, static_cast<std::size_t>(n));
                return n;
            }
        }
        case ZIP_SOURCE_CLOSE:
            if (f.fd >= 0) ::close(f.fd);
            f.fd = -1;
            return 0;
        case ZIP_SOURCE_STAT: {
            auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, buffer, largo, &f.error);
            if (st == nullptr) return -1;
            zip_stat_init(st);
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&f.error, buffer, largo);
        case ZIP_SOURCE_FREE:
            if (f.fd >= 0) ::close(f.fd);
            zip_error_fini(&f.error);
            delete &f;
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default:
            zip_error_set(&f.error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

std::time_t fecha_1980() {
    std::tm t{};
    t.tm_year = 80;
    t.tm_mon = 0;
    t.tm_mday = 1;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

// One entry: a file read from `ruta`, or a folder (name ending "/", no `ruta`). Folders go through
// the same unsized source as files, so that their local headers carry the ZIP64 field too.
std::expected<void, std::string> anadir_entrada(zip_t* z, const std::string& nombre, std::string ruta,
                                               std::vector<std::string> partes, const TrabajoZip& trabajo,
                                               Empaquetando& empaquetando) {
    const bool carpeta = ruta.empty();
    auto entrada = std::make_shared<Empaquetado>();
    entrada->partes = std::move(partes);
    entrada->carpeta = carpeta;
    empaquetando.entradas.push_back(entrada);
    auto* datos = new FuenteFichero{std::move(ruta), &trabajo, std::move(entrada), &empaquetando, nombre};
    zip_error_init(&datos->error);
    zip_source_t* fuente = zip_source_function(z, leer_fuente, datos);
    if (fuente == nullptr) {
        zip_error_fini(&datos->error);
        delete datos;
        return std::unexpected(std::string(zip_strerror(z)));
    }
    const auto indice = zip_file_add(z, nombre.c_str(), fuente, ZIP_FL_ENC_UTF_8);
    if (indice < 0) {
        zip_source_free(fuente);
        return std::unexpected(std::string(zip_strerror(z)));
    }
    const auto i = static_cast<zip_uint64_t>(indice);
    constexpr zip_uint32_t kAtributosCarpeta = (040755u << 16) | 0x10u;  // Unix mode, and the DOS folder bit
    if (zip_set_file_compression(z, i, carpeta ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0) != 0 ||
        zip_file_set_mtime(z, i, fecha_1980(), 0) != 0 ||
        (carpeta && zip_file_set_external_attributes(z, i, 0, ZIP_OPSYS_UNIX, kAtributosCarpeta) != 0)) {
        return std::unexpected(std::string(zip_strerror(z)));
    }
    return {};
}

// What a folder of the packed folder holds, in the listing's order: each name, and whether it is a
// folder or a regular file (anything else, a link included, is neither).
struct Listado {
    std::string nombre;
    bool carpeta = false;
    bool fichero = false;
};

// Lists the folder at `partes` below the packed folder, entered without following a link.
std::expected<std::vector<Listado>, std::string> listar(const TrabajoZip& t, const std::vector<std::string>& partes) {
    std::vector<std::string> camino{t.temporal};
    camino.insert(camino.end(), partes.begin(), partes.end());
    auto abierta = abrir_carpeta(t.destino, camino, false);
    if (!abierta) return std::unexpected(texto_errno(abierta.error()));
    const int fd = ::dup(abierta->fd);
    DIR* d = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (d == nullptr) {
        const int e = errno;
        if (fd >= 0) ::close(fd);
        return std::unexpected(texto_errno(e));
    }
    std::unique_ptr<DIR, int (*)(DIR*)> cerrar(d, ::closedir);
    std::vector<Listado> r;
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(d);
        if (e == nullptr) {
            if (errno != 0) return std::unexpected(texto_errno(errno));
            return r;
        }
        const std::string_view nombre = e->d_name;
        if (nombre == "." || nombre == "..") continue;
        struct stat st {};
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(texto_errno(errno));
        r.push_back({std::string(nombre), S_ISDIR(st.st_mode), S_ISREG(st.st_mode)});
    }
}

// Depth-first: each folder's entry before its content, entries in the listing's order.
std::expected<void, std::string> anadir_carpeta_al_zip(zip_t* z, const TrabajoZip& t, const std::string& prefijo,
                                                       const std::vector<std::string>& partes_carpeta,
                                                       Empaquetando& empaquetando) {
    if (!seguir(t)) return std::unexpected(std::string(kCompresionInterrumpida));
    const auto listado = listar(t, partes_carpeta);
    if (!listado) return std::unexpected(listado.error());
    for (const auto& e : *listado) {
        const std::string nombre = prefijo + utf8_reparado(e.nombre);
        auto partes = partes_carpeta;
        partes.push_back(e.nombre);
        if (e.carpeta) {
            if (auto r = anadir_entrada(z, nombre + "/", {}, partes, t, empaquetando); !r) return r;
            if (auto r = anadir_carpeta_al_zip(z, t, nombre + "/", partes, empaquetando); !r) return r;
        } else if (e.fichero) {
            auto ruta = t.destino / t.temporal;
            for (const auto& p : partes) ruta /= p;
            if (auto r = anadir_entrada(z, nombre, ruta.string(), partes, t, empaquetando); !r) return r;
        }
        // Links (and anything that is neither file nor folder) stay out: a link could lead out of
        // the downloaded folder.
    }
    return {};
}

// The packings running now, by their source folder: a second packing of the same folder is refused.
std::mutex mutex_en_curso;
std::set<std::string> en_curso;

// A folder of a download taken for packing or clean-up, until this is dropped.
class ReservaCarpeta {
public:
    ReservaCarpeta(ManejadorBajada h, std::string nombre) : h_(std::move(h)), nombre_(std::move(nombre)) {}
    ReservaCarpeta(ReservaCarpeta&& o) noexcept : h_(std::move(o.h_)), nombre_(std::move(o.nombre_)) {}
    ReservaCarpeta(const ReservaCarpeta&) = delete;
    ReservaCarpeta& operator=(const ReservaCarpeta&) = delete;
    ReservaCarpeta& operator=(ReservaCarpeta&&) = delete;
    ~ReservaCarpeta() {
        if (!h_) return;
        const std::lock_guard l(h_->mutex);
        h_->carpetas_en_uso.erase(nombre_);
    }
    const ManejadorBajada& bajada() const { return h_; }

private:
    ManejadorBajada h_;
    std::string nombre_;
};

// A folder the download may pack or remove: one it made itself, directly in its destination.
struct CarpetaAdmitida {
    ReservaCarpeta reserva;
    std::filesystem::path destino;
};

// Whether the folder under that name in the destination is the very one the download made.
bool carpeta_propia(const Bajada& b, const std::string& temporal) {
    const auto registrada = b.carpetas_creadas.find(temporal);
    if (registrada == b.carpetas_creadas.end() || registrada->second.empty()) return false;
    const Descriptor destino(::open(b.destino.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return destino.fd >= 0 && misma_identidad(destino.fd, temporal, registrada->second);
}

// Checks and takes the folder under one hold of the download's lock: a run cannot start between
// the look at its workers and the reservation, and none starts until the reservation is dropped.
std::expected<CarpetaAdmitida, std::string> carpeta_admitida(ColaBajadas& cola, const std::string& id,
                                                             const std::string& temporal, UsoCarpeta uso) {
    auto h = buscar_bajada(cola, id);
    if (!h) return std::unexpected(h.error());
    const std::lock_guard l((*h)->mutex);
    auto& b = **h;
    if (!nombre_temporal_valido(temporal)) return std::unexpected(std::string(kNombreNoValido));
    if (b.trabajadores != 0) return std::unexpected(std::string("la bajada esta en marcha"));
    if (const auto en_uso = b.carpetas_en_uso.find(temporal); en_uso != b.carpetas_en_uso.end()) {
        return std::unexpected(std::string(en_uso->second == UsoCarpeta::Compresion ? kYaComprimiendo : kYaBorrando));
    }
    // Only a folder this download made (it did not exist before), and still that very folder: never
    // one the person had, even under a name the download lists, nor one the person made again under
    // the name of ours. Nothing there is nothing to touch; anything else there is someone else's.
    if (existe_algo(std::filesystem::path(b.destino) / temporal) && !carpeta_propia(b, temporal)) {
        return std::unexpected(std::string(kCarpetaAjena));
    }
    b.carpetas_en_uso.emplace(temporal, uso);
    return CarpetaAdmitida{ReservaCarpeta(*h, temporal), b.destino};
}

// The folder is gone: the name leaves the record, so a folder made later under it is not ours.
void olvidar_carpeta(ColaBajadas& cola, const ManejadorBajada& h, const std::string& temporal) {
    {
        const std::lock_guard l(h->mutex);
        h->carpetas_creadas.erase(temporal);
    }
    guardar_estado_bajada(cola, h, true);
}

bool es_carpeta_real(const std::filesystem::path& ruta) {
    struct stat st {};
    return ::lstat(ruta.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool nombre_temporal_valido(std::string_view temporal) {
    return !temporal.empty() && temporal != "." && temporal != ".." &&
           temporal.find_first_of("/\\:") == std::string_view::npos;
}

std::filesystem::path nombre_zip_libre(const std::filesystem::path& destino, std::string_view nombre) {
    auto ruta = destino / (std::string(nombre) + ".zip");
    for (std::uint64_t n = 2; existe_algo(ruta); ++n) {
        ruta = destino / (std::string(nombre) + " (" + std::to_string(n) + ").zip");
    }
    return ruta;
}

std::optional<DuenoNombre> dueno_resto_zip(std::string_view nombre) {
    if (!nombre.starts_with(kPrefijoZip)) return std::nullopt;
    const auto resto = nombre.substr(kPrefijoZip.size());
    if (auto dueno = dueno_de_sello(resto)) return dueno;
    // The writer's own temporary file beside it: "<that name>.XXXXXX".
    const auto punto = resto.rfind('.');
    if (punto == std::string_view::npos || resto.size() - punto != 7) return std::nullopt;
    return dueno_de_sello(resto.substr(0, punto));
}

void limpiar_restos_zip(const std::filesystem::path& destino) { limpiar_restos(destino, dueno_resto_zip); }

std::expected<std::string, std::string> comprimir_carpeta_descargada(const TrabajoZip& t) {
    const auto origen = t.destino / t.temporal;
    if (!es_carpeta_real(origen)) return std::unexpected(std::string("no se encuentra la carpeta descargada"));
    {
        const std::lock_guard l(mutex_en_curso);
        if (!en_curso.insert(origen.string()).second) return std::unexpected(std::string(kYaComprimiendo));
    }
    struct Soltar {
        std::string ruta;
        ~Soltar() {
            const std::lock_guard l(mutex_en_curso);
            en_curso.erase(ruta);
        }
    } soltar{origen.string()};
    // What a killed packing left here goes first, once its process has ended.
    limpiar_restos_zip(t.destino);

    // Written under a name of ours, made here and now (never a name a person's file has, never
    // through a link); the writer finishes it as "<name>.XXXXXX" and renames that over it.
    const auto temporal = t.destino / (std::string(kPrefijoZip) + sello_nuevo());
    anunciar_paso(t.gancho, "crear", temporal);
    Descriptor reservado(::open(temporal.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (reservado.fd < 0) return std::unexpected(texto_errno(errno));
    // Only our own archive goes, wherever it stands when the packing fails.
    std::filesystem::path escrito = temporal;
    auto fallar = [&](std::string texto) -> std::expected<std::string, std::string> {
        ::unlink(escrito.c_str());
        return std::unexpected(std::move(texto));
    };
    int error = 0;
    zip_t* z = zip_open(temporal.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (z == nullptr) {
        zip_error_t e;
        zip_error_init_with_code(&e, error);
        std::string texto = zip_error_strerror(&e);
        zip_error_fini(&e);
        return fallar(std::move(texto));
    }
    Empaquetando empaquetando;
    if (auto r = anadir_carpeta_al_zip(z, t, "", {}, empaquetando); !r) {
        zip_discard(z);
        return fallar(r.error());
    }
    // An empty folder gives an archive with no entries, which the writer would not create at all.
    if (zip_get_num_entries(z, 0) == 0) {
        zip_discard(z);
        static constexpr unsigned char kVacio[22] = {0x50, 0x4b, 0x05, 0x06};
        anunciar_paso(t.gancho, "escribir", temporal);
        const bool bien = ::write(reservado.fd, kVacio, sizeof kVacio) == static_cast<ssize_t>(sizeof kVacio);
        if (reservado.cerrar() != 0 || !bien) return fallar(texto_errno(errno));
    } else {
        reservado.cerrar();
        if (zip_close(z) != 0) {
            std::string texto = empaquetando.interrumpido      ? std::string(kCompresionInterrumpida)
                                : empaquetando.cambiado.empty() ? std::string(zip_strerror(z))
                                                                : empaquetando.cambiado;
            zip_discard(z);
            return fallar(std::move(texto));
        }
        if (const auto cambiado = cambiado_tras_leer(t.destino, t.temporal, empaquetando.entradas)) {
            return fallar(texto_cambiado(*cambiado));
        }
    }
    // The archive's bytes on the disk before it takes its name, its name on the disk before the
    // folder goes: a power cut leaves the folder, or the whole archive in its place.
    anunciar_paso(t.gancho, "sincronizar", temporal);
    {
        const Descriptor archivo(::open(temporal.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (archivo.fd < 0 || ::fsync(archivo.fd) != 0) return fallar(texto_errno(errno));
    }
    std::filesystem::path archivo;
    for (;;) {
        archivo = nombre_zip_libre(t.destino, t.nombre);
        anunciar_paso(t.gancho, "renombrar", archivo);
        // Never over a file that took the name meanwhile: the next free name then.
        if (::renameat2(AT_FDCWD, temporal.c_str(), AT_FDCWD, archivo.c_str(), RENAME_NOREPLACE) == 0) break;
        if (errno != EEXIST) return fallar(texto_errno(errno));
    }
    escrito = archivo;
    if (auto r = sincronizar_carpetas({t.destino}, t.gancho); !r) return fallar(r.error());
    if (t.paso) t.paso("zip:colocado");
    anunciar_paso(t.gancho, "borrar", origen);
    quitar_lo_empaquetado(t.destino, t.temporal, empaquetando.entradas);
    return archivo.string();
}

std::expected<std::string, std::string> bajada_comprimir(ColaBajadas& cola, Aplicacion& app, const std::string& id,
                                                         const std::string& temporal, const std::string& nombre) {
    auto admitida = carpeta_admitida(cola, id, temporal, UsoCarpeta::Compresion);
    if (!admitida) return std::unexpected(admitida.error());
    const auto ocupada = CarpetaOcupada::tomar(cola, *admitida->reserva.bajada(), admitida->destino / temporal);
    if (!ocupada) return std::unexpected(ocupada.error());
    std::string limpio = recortar_espacios(limpiar_nombre_zip(nombre));
    if (limpio.empty()) limpio = "documentos";
    TrabajoZip trabajo{admitida->destino, temporal, std::move(limpio), cola.entorno.paso};
    // The exit does not wait for a long packing: it stops, and leaves the folder as it was.
    trabajo.seguir = [&cola] { return !cola.cerrando; };
    auto promesa = std::make_shared<std::promise<std::expected<std::string, std::string>>>();
    auto futuro = promesa->get_future();
    app.lanzar_bloqueante([promesa, trabajo = std::move(trabajo)] {
        promesa->set_value(comprimir_carpeta_descargada(trabajo));
    });
    try {
        auto r = futuro.get();
        if (r) olvidar_carpeta(cola, admitida->reserva.bajada(), temporal);
        return r;
    } catch (const std::future_error&) {
        return std::unexpected(std::string("la compresion no llego a terminar"));
    }
}

std::expected<void, std::string> bajada_zip_limpiar(ColaBajadas& cola, const std::string& id,
                                                    const std::string& temporal) {
    const auto admitida = carpeta_admitida(cola, id, temporal, UsoCarpeta::Limpieza);
    if (!admitida) return std::unexpected(admitida.error());
    const auto origen = admitida->destino / temporal;
    const auto ocupada = CarpetaOcupada::tomar(cola, *admitida->reserva.bajada(), origen);
    if (!ocupada) return std::unexpected(ocupada.error());
    if (es_carpeta_real(origen)) {
        if (cola.entorno.paso) cola.entorno.paso("limpieza:borrar");
        std::error_code ec;
        std::filesystem::remove_all(origen, ec);
        if (!es_carpeta_real(origen)) olvidar_carpeta(cola, admitida->reserva.bajada(), temporal);
    }
    return {};
}

}  // namespace quendra::bajar
