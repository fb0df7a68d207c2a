#include "acciones/bajar/zip.h"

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

// A file read as the archive is written (never whole in memory). Its size is not announced, which
// is what makes the writer put ZIP64 information into the local header whatever the size.
struct FuenteFichero {
    std::string ruta;
    const GanchoDisco* gancho = nullptr;
    int fd = -1;
    zip_error_t error{};
};

zip_int64_t leer_fuente(void* datos, void* buffer, zip_uint64_t largo, zip_source_cmd_t orden) {
    auto& f = *static_cast<FuenteFichero*>(datos);
    switch (orden) {
        case ZIP_SOURCE_OPEN:
            if (f.ruta.empty()) return 0;  // a folder's entry: no bytes
            // Its bytes go into the archive's temporary file from here on.
            if (f.gancho != nullptr) anunciar_paso(*f.gancho, "escribir", f.ruta);
            f.fd = ::open(f.ruta.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
            if (f.fd < 0) {
                zip_error_set(&f.error, ZIP_ER_OPEN, errno);
                return -1;
            }
            return 0;
        case ZIP_SOURCE_READ: {
            if (f.fd < 0) return 0;
            for (;;) {
                const ssize_t n = ::read(f.fd, buffer, largo);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) {
                    zip_error_set(&f.error, ZIP_ER_READ, errno);
                    return -1;
                }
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
                                               const GanchoDisco& gancho) {
    const bool carpeta = ruta.empty();
    auto* datos = new FuenteFichero{std::move(ruta), &gancho};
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

// Depth-first: each folder's entry before its content, entries in the listing's order.
std::expected<void, std::string> anadir_carpeta_al_zip(zip_t* z, const std::filesystem::path& carpeta,
                                                       const std::string& prefijo, const GanchoDisco& gancho) {
    std::error_code ec;
    std::filesystem::directory_iterator it(carpeta, ec);
    if (ec) return std::unexpected(ec.message());
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) return std::unexpected(ec.message());
        const auto estado = it->symlink_status(ec);
        if (ec) return std::unexpected(ec.message());
        const std::string nombre = prefijo + utf8_reparado(it->path().filename().string());
        if (std::filesystem::is_directory(estado)) {
            if (auto r = anadir_entrada(z, nombre + "/", {}, gancho); !r) return r;
            if (auto r = anadir_carpeta_al_zip(z, it->path(), nombre + "/", gancho); !r) return r;
        } else if (std::filesystem::is_regular_file(estado)) {
            if (auto r = anadir_entrada(z, nombre, it->path().string(), gancho); !r) return r;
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

std::optional<std::uint32_t> dueno_resto_zip(std::string_view nombre) {
    if (!nombre.starts_with(kPrefijoZip)) return std::nullopt;
    const auto resto = nombre.substr(kPrefijoZip.size());
    if (const auto pid = pid_de_sello(resto)) return pid;
    // The writer's own temporary file beside it: "<that name>.XXXXXX".
    const auto punto = resto.rfind('.');
    if (punto == std::string_view::npos || resto.size() - punto != 7) return std::nullopt;
    return pid_de_sello(resto.substr(0, punto));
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
    if (auto r = anadir_carpeta_al_zip(z, origen, "", t.gancho); !r) {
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
            std::string texto = zip_strerror(z);
            zip_discard(z);
            return fallar(std::move(texto));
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
    std::error_code ec;
    std::filesystem::remove_all(origen, ec);
    return archivo.string();
}

std::expected<std::string, std::string> bajada_comprimir(ColaBajadas& cola, Aplicacion& app, const std::string& id,
                                                         const std::string& temporal, const std::string& nombre) {
    auto admitida = carpeta_admitida(cola, id, temporal, UsoCarpeta::Compresion);
    if (!admitida) return std::unexpected(admitida.error());
    std::string limpio = recortar_espacios(limpiar_nombre_zip(nombre));
    if (limpio.empty()) limpio = "documentos";
    TrabajoZip trabajo{admitida->destino, temporal, std::move(limpio), cola.entorno.paso};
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
    if (es_carpeta_real(origen)) {
        if (cola.entorno.paso) cola.entorno.paso("limpieza:borrar");
        std::error_code ec;
        std::filesystem::remove_all(origen, ec);
        if (!es_carpeta_real(origen)) olvidar_carpeta(cola, admitida->reserva.bajada(), temporal);
    }
    return {};
}

}  // namespace quendra::bajar
