#include "acciones/abrir/marcas.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#include "plataforma/restos.h"

namespace quendra {

namespace fs = std::filesystem;

namespace {

struct timespec como_timespec(HoraFichero t) {
    const auto sistema = std::chrono::file_clock::to_sys(t);
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(sistema.time_since_epoch());
    const auto s = std::chrono::floor<std::chrono::seconds>(ns);
    struct timespec r {};
    r.tv_sec = static_cast<time_t>(s.count());
    r.tv_nsec = static_cast<long>((ns - s).count());
    return r;
}

bool no_anterior(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec >= b.tv_nsec;
}

bool escribir_todo(int fd, std::string_view texto) {
    while (!texto.empty()) {
        const ssize_t n = ::write(fd, texto.data(), texto.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        texto.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The whole of a small plain file, not through a link; none when it is not one or is larger.
std::optional<std::string> leer_pequeno(const fs::path& ruta, std::size_t maximo) {
    const int fd = ::open(ruta.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string r(maximo + 1, '\0');
    std::size_t leidos = 0;
    bool ok = true;
    while (leidos < r.size()) {
        const ssize_t n = ::read(fd, r.data() + leidos, r.size() - leidos);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        leidos += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (!ok || leidos > maximo) return std::nullopt;
    r.resize(leidos);
    return r;
}

bool existe_algo(const std::string& ruta) {
    struct stat st {};
    return ::lstat(ruta.c_str(), &st) == 0;
}

// Renames only where nothing is: the first marker of a copy never replaces what it did not make.
bool renombrar_sin_reemplazar(const fs::path& desde, const std::string& hasta) {
    if (::renameat2(AT_FDCWD, desde.c_str(), AT_FDCWD, hasta.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the flag: a hard link fails as well where the name is taken.
    if (::link(desde.c_str(), hasta.c_str()) != 0) return false;
    ::unlink(desde.c_str());
    return true;
}

bool listada(const EstadoAbrir& estado, const std::string& ruta) {
    return std::any_of(estado.documentos.begin(), estado.documentos.end(),
                       [&](const DocumentoAbierto& d) { return !d.ruta.empty() && d.ruta == ruta; });
}

// A copy this run placed or listed, of whatever document.
bool es_copia(const EstadoAbrir& estado, const std::string& ruta) {
    return estado.copias_colocadas.contains(ruta) || listada(estado, ruta);
}

}  // namespace

MarcaPreparada::~MarcaPreparada() {
    if (!temporal_.empty()) ::unlink(temporal_.c_str());
}

std::string texto_marca(const VersionCopia& version) {
    return "quendra-sync " + std::to_string(version.identidad.inodo) + " " + std::to_string(version.tamano) + "\n";
}

std::optional<MarcaPreparada> preparar_marca(const fs::path& copia, const VersionCopia& version) {
    const std::string nombre = std::string(kPrefijoMarcaTemporal) + sello_nuevo();
    fs::path temporal = copia.parent_path() / nombre;
    const int fd = ::open(temporal.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::nullopt;
    MarcaPreparada marca(std::move(temporal), version.hora);
    // Created with the current time, which would claim a version the server may not have: the name
    // keeps it from counting as a marker until its line and its own time are set and on disk.
    const std::string texto = texto_marca(version);
    const struct timespec tiempos[2] = {{0, UTIME_OMIT}, como_timespec(version.hora)};
    const bool hecho = escribir_todo(fd, texto) && ::futimens(fd, tiempos) == 0 && ::fsync(fd) == 0;
    const bool cerrado = ::close(fd) == 0;
    if (!hecho || !cerrado) return std::nullopt;
    return marca;
}

bool colocar_marca(EstadoAbrir& estado, MarcaPreparada& marca, const fs::path& copia) {
    const std::string destino = copia.string() + ".sync";
    if (es_copia(estado, destino)) return false;
    if (estado.marcas_colocadas.contains(destino)) {
        struct stat actual {};
        // An older version's marker never replaces one that vouches for the copy as it is; one that
        // no longer does (the copy was saved again, maybe with an earlier time) may give way.
        if (::lstat(destino.c_str(), &actual) == 0 && !no_anterior(como_timespec(marca.version()), actual.st_mtim) &&
            copia_al_dia(copia)) {
            return false;
        }
        if (::rename(marca.temporal().c_str(), destino.c_str()) != 0) return false;
    } else if (!renombrar_sin_reemplazar(marca.temporal(), destino)) {
        return false;
    }
    marca.colocada();
    estado.marcas_colocadas.insert(destino);
    return true;
}

void retirar_marca(EstadoAbrir& estado, const fs::path& copia) {
    const std::string destino = copia.string() + ".sync";
    if (!estado.marcas_colocadas.contains(destino)) return;
    ::unlink(destino.c_str());
}

void marcar_sincronizado(EstadoAbrir& estado, const fs::path& copia, const std::optional<VersionCopia>& version) {
    if (!version) return;
    auto marca = preparar_marca(copia, *version);
    if (!marca) return;
    std::lock_guard lock(estado.mutex_documentos);
    (void)colocar_marca(estado, *marca, copia);
}

std::optional<DuenoNombre> dueno_de_marca_temporal(std::string_view nombre) {
    if (!nombre.starts_with(kPrefijoMarcaTemporal)) return std::nullopt;
    nombre.remove_prefix(kPrefijoMarcaTemporal.size());
    const auto dos_puntos = nombre.find(':');
    if (dos_puntos == std::string_view::npos) {
        // This version's: a stamp with its owner's mark.
        auto dueno = dueno_de_sello(nombre);
        if (dueno && dueno->inicio) return dueno;
        return std::nullopt;
    }
    // Earlier versions': "<pid>:<n>".
    const std::string_view contador = nombre.substr(dos_puntos + 1);
    if (contador.empty() || contador.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    return dueno_de_pid(nombre.substr(0, dos_puntos));
}

namespace {

constexpr std::string_view kPrefijoDescarga = ".descarga-";
constexpr std::string_view kSufijoDescarga = ".parcial";

}  // namespace

fs::path ruta_descarga_parcial(const fs::path& carpeta) {
    return carpeta / (std::string(kPrefijoDescarga) + sello_nuevo() + std::string(kSufijoDescarga));
}

std::optional<DescargaParcial> descarga_parcial(std::string_view nombre) {
    if (!nombre.starts_with(kPrefijoDescarga) || !nombre.ends_with(kSufijoDescarga)) return std::nullopt;
    if (nombre.size() < kPrefijoDescarga.size() + kSufijoDescarga.size()) return std::nullopt;
    const std::string_view medio =
        nombre.substr(kPrefijoDescarga.size(), nombre.size() - kPrefijoDescarga.size() - kSufijoDescarga.size());
    if (auto dueno = dueno_de_sello(medio)) return DescargaParcial{dueno};
    const bool contador = !medio.empty() && medio.find_first_not_of("0123456789") == std::string_view::npos;
    if (contador) return DescargaParcial{std::nullopt};
    return std::nullopt;
}

bool copia_al_dia(const fs::path& copia) {
    struct stat c {};
    struct stat m {};
    fs::path marca = copia;
    marca += ".sync";
    if (::lstat(copia.c_str(), &c) != 0 || !S_ISREG(c.st_mode)) return false;
    if (::lstat(marca.c_str(), &m) != 0 || !S_ISREG(m.st_mode)) return false;
    if (m.st_mtim.tv_sec != c.st_mtim.tv_sec || m.st_mtim.tv_nsec != c.st_mtim.tv_nsec) return false;
    // Its line names this very file and size: a ".sync" holding anything else is no marker of it
    // (a document's copy may bear that name).
    VersionCopia version;
    version.tamano = static_cast<std::uint64_t>(c.st_size);
    version.identidad.inodo = static_cast<std::uint64_t>(c.st_ino);
    const std::string esperado = texto_marca(version);
    if (static_cast<std::size_t>(m.st_size) != esperado.size()) return false;
    const auto texto = leer_pequeno(marca, esperado.size());
    return texto && *texto == esperado;
}

bool nombre_libre_para_copia(const EstadoAbrir& estado, const fs::path& ruta, const IdDocumento& documento,
                             bool entrada_garante) {
    const std::string r = ruta.string();
    const std::string su_marca = r + ".sync";
    // Where a marker is, or would be: a copy there would be taken for one, and written over.
    if (estado.marcas_colocadas.contains(r)) return false;
    if (r.ends_with(".sync") && es_copia(estado, r.substr(0, r.size() - 5))) return false;
    // Where its own marker would land on a copy, or on anything that is not a marker of ours.
    if (es_copia(estado, su_marca)) return false;
    if (!estado.marcas_colocadas.contains(su_marca) && existe_algo(su_marca)) return false;
    if (listada(estado, r)) return false;
    if (!existe_algo(r)) return true;
    // Only an earlier copy of this document, dropped from the list, whose content the server has.
    const auto it = estado.copias_colocadas.find(r);
    return it != estado.copias_colocadas.end() && it->second.clave == documento.clave &&
           mismo_servidor(it->second.servidor, documento.servidor) && (entrada_garante || copia_al_dia(ruta));
}

}  // namespace quendra
