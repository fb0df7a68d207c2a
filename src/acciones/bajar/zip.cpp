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

#include "acciones/bajar/persistencia.h"
#include "acciones/bajar/rutas.h"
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
    int fd = -1;
    zip_error_t error{};
};

zip_int64_t leer_fuente(void* datos, void* buffer, zip_uint64_t largo, zip_source_cmd_t orden) {
    auto& f = *static_cast<FuenteFichero*>(datos);
    switch (orden) {
        case ZIP_SOURCE_OPEN:
            if (f.ruta.empty()) return 0;  // a folder's entry: no bytes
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
std::expected<void, std::string> anadir_entrada(zip_t* z, const std::string& nombre, std::string ruta) {
    const bool carpeta = ruta.empty();
    auto* datos = new FuenteFichero{std::move(ruta)};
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
                                                       const std::string& prefijo) {
    std::error_code ec;
    std::filesystem::directory_iterator it(carpeta, ec);
    if (ec) return std::unexpected(ec.message());
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) return std::unexpected(ec.message());
        const auto estado = it->symlink_status(ec);
        if (ec) return std::unexpected(ec.message());
        const std::string nombre = prefijo + utf8_reparado(it->path().filename().string());
        if (std::filesystem::is_directory(estado)) {
            if (auto r = anadir_entrada(z, nombre + "/", {}); !r) return r;
            if (auto r = anadir_carpeta_al_zip(z, it->path(), nombre + "/"); !r) return r;
        } else if (std::filesystem::is_regular_file(estado)) {
            if (auto r = anadir_entrada(z, nombre, it->path().string()); !r) return r;
        }
        // Links (and anything that is neither file nor folder) stay out: a link could lead out of
        // the downloaded folder.
    }
    return {};
}

// The packings running now, by their temporary archive: a second packing of the same folder is
// refused rather than sharing that file.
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
    // Only a folder this download made (it did not exist before): never one the person had, even
    // under a name the download lists. Nothing there is nothing to touch; anything there is someone
    // else's.
    if (!b.carpetas_creadas.contains(temporal) && existe_algo(std::filesystem::path(b.destino) / temporal)) {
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

std::expected<std::string, std::string> comprimir_carpeta_descargada(const TrabajoZip& t) {
    const auto origen = t.destino / t.temporal;
    if (!es_carpeta_real(origen)) return std::unexpected(std::string("no se encuentra la carpeta descargada"));
    auto temporal = t.destino;
    temporal /= t.temporal + ".part";
    {
        const std::lock_guard l(mutex_en_curso);
        if (!en_curso.insert(temporal.string()).second) return std::unexpected(std::string(kYaComprimiendo));
    }
    struct Soltar {
        std::string ruta;
        ~Soltar() {
            const std::lock_guard l(mutex_en_curso);
            en_curso.erase(ruta);
        }
    } soltar{temporal.string()};

    // Only our own temporary archive goes: something else under that name stays.
    auto fallar = [&](std::string texto) -> std::expected<std::string, std::string> {
        struct stat st {};
        if (::lstat(temporal.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(temporal.c_str());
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
    if (auto r = anadir_carpeta_al_zip(z, origen, ""); !r) {
        zip_discard(z);
        return fallar(r.error());
    }
    // An empty folder gives an archive with no entries, which the writer would not create at all.
    if (zip_get_num_entries(z, 0) == 0) {
        zip_discard(z);
        static constexpr unsigned char kVacio[22] = {0x50, 0x4b, 0x05, 0x06};
        const std::string_view vacio(reinterpret_cast<const char*>(kVacio), sizeof kVacio);
        // Never through a link put under the temporary name: the link itself is replaced.
        constexpr int kModo = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;
        Descriptor f(::open(temporal.c_str(), kModo, 0666));
        if (f.fd < 0 && errno == ELOOP && ::unlink(temporal.c_str()) == 0) f.fd = ::open(temporal.c_str(), kModo, 0666);
        if (f.fd < 0) return fallar(texto_errno(errno));
        const bool bien = ::write(f.fd, vacio.data(), vacio.size()) == static_cast<ssize_t>(vacio.size());
        if (f.cerrar() != 0 || !bien) return fallar(texto_errno(errno));
    } else if (zip_close(z) != 0) {
        std::string texto = zip_strerror(z);
        zip_discard(z);
        return fallar(std::move(texto));
    }
    const auto archivo = nombre_zip_libre(t.destino, t.nombre);
    if (::rename(temporal.c_str(), archivo.c_str()) != 0) return fallar(texto_errno(errno));
    if (t.paso) t.paso("zip:colocado");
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
