/*
 * Downloads a tool package over HTTPS, checks its size and SHA-256 against its table row, and
 * unpacks it into the tools folder, where the discovery searches then find it.
 * instalar_herramienta takes a process-wide turn through con_turno, then runs instalar_con_turno
 * on the blocking pool. That run looks up the package, checks whether it is already installed or
 * left to system packages, checks the origin, downloads into "_descargas/<zip>.part" and calls
 * verificar_y_desempaquetar, emitting a progress event at each phase. The turn is a shared token
 * whose last release starts the next queued job, so installations started through
 * instalar_herramienta never overlap. At start-up herramientas_al_arrancar schedules
 * instalar_pendientes, which chains one installation after another through their completion
 * callbacks.
 */
#include "acciones/herramientas/instalacion.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <set>

#include "acciones/herramientas/descubrimiento.h"
#include "acciones/ocr/localizadores.h"
#include "acciones/zip/zip_seguro.h"
#include "red/estado_http.h"
#include "red/peticion.h"
#include "red/temporal.h"
#include "registros/escritor.h"
#include "registros/eventos.h"
#include "plataforma/ficheros.h"
#include "plataforma/restos.h"
#include "util/descriptor.h"

namespace quendra {

namespace {

namespace fs = std::filesystem;
using Resultado = std::expected<std::string, std::string>;

// Read size for the digest, 1 MiB; a larger archive is hashed over several reads.
constexpr std::size_t kPiezaLectura = 1048576;

// Reads errno, so call it right after the failing call, before anything else can overwrite it.
std::string error_sistema() { return std::strerror(errno); }

// Removal errors are dropped: a missing file is the usual case, such as the ".part" before a first
// download.
void borrar(const fs::path& ruta) {
    std::error_code ec;
    fs::remove(ruta, ec);
}

// One installation at a time in the whole process. A waiting one is queued, not blocked: the
// holder's release starts the next as a task.
struct Turnos {
    std::mutex mutex;
    // True from the moment a job takes the turn until a release finds the queue empty, including
    // while the turn is being handed to a queued job.
    bool ocupado = false;
    // Jobs waiting for the turn, in arrival order.
    std::deque<std::function<void()>> esperando;
};

Turnos& turnos() {
    static Turnos t;
    return t;
}

// Runs `trabajo` now when the turn is free, or once every earlier holder has let it go. The turn
// passes on when the last copy of the token given to `trabajo` is dropped.
using Turno = std::shared_ptr<void>;
void con_turno(Aplicacion& app, std::function<void(Turno)> trabajo);

// The shared_ptr holds no object, only the deleter, which runs once when the last copy is dropped.
// With nothing queued it frees the turn. Otherwise ocupado stays true and the head of the queue is
// launched as a task, so the turn passes straight to it and no newcomer can take it in between.
// The task is launched after the lock is released. app is captured by reference, so it must
// outlive every token.
Turno nuevo_turno(Aplicacion& app) {
    return Turno(nullptr, [&app](void*) {
        std::function<void()> siguiente;
        {
            auto& t = turnos();
            std::lock_guard lock(t.mutex);
            if (t.esperando.empty()) {
                t.ocupado = false;
                return;
            }
            siguiente = std::move(t.esperando.front());
            t.esperando.pop_front();
        }
        app.lanzar_tarea(std::move(siguiente));
    });
}

void con_turno(Aplicacion& app, std::function<void(Turno)> trabajo) {
    {
        auto& t = turnos();
        std::lock_guard lock(t.mutex);
        if (t.ocupado) {
            // The queued job makes its own token only when it finally runs.
            t.esperando.push_back([&app, trabajo]() { trabajo(nuevo_turno(app)); });
            return;
        }
        t.ocupado = true;
    }
    // Called outside the lock, so trabajo may queue more work or drop its token without waiting on
    // t.mutex.
    trabajo(nuevo_turno(app));
}

// Linear search returning the first row with that id, or nullptr when none has it.
const PaqueteHerramienta* buscar_paquete(std::span<const PaqueteHerramienta> paquetes, std::string_view id) {
    for (const auto& p : paquetes) {
        if (p.id == id) return &p;
    }
    return nullptr;
}

// What provides the package's tools on this system.
std::string paquetes_sistema(const PaqueteHerramienta& p) {
    const std::string inicio = "en Linux no se descargan paquetes de herramientas: ";
    if (p.id == "poppler") return inicio + "instale el paquete de Debian poppler-utils (apt-get install poppler-utils)";
    if (p.id == "xpdf") {
        return inicio + "Debian no trae Xpdf; la lectura de texto usa Poppler, del paquete poppler-utils "
                        "(apt-get install poppler-utils)";
    }
    if (p.id == "imagemagick") {
        return inicio + "instale los paquetes de Debian imagemagick y ghostscript (apt-get install imagemagick ghostscript)";
    }
    if (p.id == "tesseract") {
        return inicio + "instale los paquetes de Debian tesseract-ocr, tesseract-ocr-spa y tesseract-ocr-cat "
                        "(apt-get install tesseract-ocr tesseract-ocr-spa tesseract-ocr-cat)";
    }
    return inicio + "instale " + std::string(p.descripcion) + " con los paquetes de Debian";
}

// write may accept only part of the data, and the loop resends the remainder. Example: 100 bytes,
// write takes 60, and the next call sends the last 40. EINTR is retried.
std::expected<void, std::string> escribir_todo(int fd, std::string_view datos) {
    while (!datos.empty()) {
        const ssize_t n = ::write(fd, datos.data(), datos.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(error_sistema());
        datos.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// The archive into `parte`: the received byte count, or the failure text. Every piece is told to
// `progreso`.
std::expected<std::uint64_t, std::string> bajar_paquete(const PaqueteHerramienta& p, const std::string& url,
                                                        const fs::path& parte,
                                                        const OpcionesInstalacionHerramientas& opciones,
                                                        const std::stop_token& parada,
                                                        const std::function<void(std::uint64_t)>& progreso) {
    red::Peticion peticion;
    peticion.url = url;
    peticion.solo_https = true;
    peticion.autoridades = opciones.autoridades_tls;
    red::poner_cabecera(peticion, "User-Agent", "Quendra-Dazo");
    peticion.limites.conexion = opciones.limite_conexion;
    peticion.limites.bytes_por_segundo = 1;
    peticion.limites.ventana_lenta = opciones.limite_lectura;
    peticion.limites.total = std::chrono::milliseconds(0);
    // The address passed the origin check: a redirect may move within it, never elsewhere.
    peticion.solo_mismo_origen = true;
    peticion.cancelada = [parada] { return parada.stop_requested(); };

    red::OpcionesTemporal o;
    // Never more than the package's own size on the disk, and only an answer that announces it.
    o.tope = p.tam;
    // An announced length other than p.tam refuses the answer before its body is written.
    o.revisar_cabeza = [&p](const red::Respuesta& cabeza) -> std::optional<std::string> {
        if (const auto longitud = cabeza.longitud_contenido(); longitud && *longitud != p.tam) {
            return std::string("el paquete del servidor no tiene el tamano esperado");
        }
        return std::nullopt;
    };
    o.al_escribir = progreso;
    red::Cliente cliente;
    const auto r = red::bajar_a_temporal(cliente, std::move(peticion), parte, o);
    if (r) return *r;
    const auto& e = r.error();
    // Maps each failure kind to its user text; Rechazada and Fichero keep the client's own text.
    switch (e.tipo) {
        case red::FalloTemporal::Estado: return std::unexpected("El servidor respondio " + red::texto_estado(e.estado));
        case red::FalloTemporal::Envio: return std::unexpected("No se pudo conectar: " + e.texto);
        case red::FalloTemporal::Cuerpo: return std::unexpected("Error en la descarga: " + e.texto);
        case red::FalloTemporal::Demasiado: return std::unexpected(std::string("el paquete es mas grande de lo esperado"));
        case red::FalloTemporal::Incompleta: return std::unexpected(std::string(red::kDescargaIncompleta));
        case red::FalloTemporal::Rechazada:
        case red::FalloTemporal::Fichero: break;
    }
    return std::unexpected(e.texto);
}

// The checks run in this order: unknown id, already installed (a success with no download), system
// packages (a failure text), origin, then folder. The origin is checked before any folder is
// created.
Resultado instalar_con_turno(Aplicacion& app, const std::string& id, const OpcionesInstalacionHerramientas& opciones,
                             const std::stop_token& parada) {
    const PaqueteHerramienta* p = buscar_paquete(opciones.paquetes, id);
    if (p == nullptr) return std::unexpected(std::string("paquete desconocido"));
    if (opciones.instalada && opciones.instalada(id)) return std::string(p->descripcion) + ": ya instalado";
    if (opciones.paquetes_del_sistema) return std::unexpected(paquetes_sistema(*p));

    const std::string url = opciones.url_base + std::string(p->zip);
    if (!origen_permitido(url, opciones.dominio)) return std::unexpected(std::string("origen no permitido"));
    if (!opciones.carpeta) return std::unexpected(std::string("no se encuentra la carpeta de datos de Dazo"));
    const fs::path& carpeta = *opciones.carpeta;
    const fs::path descargas = carpeta / "_descargas";
    std::error_code ec;
    fs::create_directories(descargas, ec);
    if (ec) return std::unexpected(ec.message());
    // Example: "poppler.zip" becomes "<carpeta>/_descargas/poppler.zip.part". A leftover from an
    // earlier attempt is removed first, so no old bytes remain under that name.
    const fs::path parte = descargas / (std::string(p->zip) + ".part");
    borrar(parte);

    emitir_progreso_herramienta(app, *p, "descargando", 0);
    // Each written piece reports its running byte count under the "descargando" phase.
    auto recibidos = bajar_paquete(*p, url, parte, opciones, parada, [&app, p](std::uint64_t hecho) {
        emitir_progreso_herramienta(app, *p, "descargando", hecho);
    });
    if (!recibidos) return std::unexpected(recibidos.error());
    emitir_progreso_herramienta(app, *p, "comprobando", *recibidos);

    auto ficheros = verificar_y_desempaquetar(*p, parte, carpeta);
    // The archive is removed whether unpacking succeeded or not; only the unpacked files stay.
    borrar(parte);
    if (!ficheros) return std::unexpected(ficheros.error());
    emitir_progreso_herramienta(app, *p, "instalando", p->tam);
    // Example: "Poppler (...): 120 ficheros". The count is the files written; folder entries are
    // not counted.
    return std::string(p->descripcion) + ": " + std::to_string(*ficheros) + " ficheros";
}

// Lowercase hex, high nibble first: a byte 0xA7 becomes "a7". SHA-256's 32 bytes give 64
// characters, the form the table's sha256 field holds.
std::expected<std::string, std::string> sha256_de(const fs::path& ruta) {
    Descriptor f;
    f.fd = ::open(ruta.c_str(), O_RDONLY | O_CLOEXEC);
    if (f.fd < 0) return std::unexpected(error_sistema());
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
        return std::unexpected(std::string("no se pudo calcular el resumen SHA-256"));
    }
    std::vector<char> bufer(kPiezaLectura);
    while (true) {
        const ssize_t n = ::read(f.fd, bufer.data(), bufer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(error_sistema());
        if (n == 0) break;
        EVP_DigestUpdate(ctx.get(), bufer.data(), static_cast<std::size_t>(n));
    }
    unsigned char resumen[EVP_MAX_MD_SIZE];
    unsigned int largo = 0;
    EVP_DigestFinal_ex(ctx.get(), resumen, &largo);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < largo; ++i) {
        hex += kHex[resumen[i] >> 4];
        hex += kHex[resumen[i] & 0x0F];
    }
    return hex;
}

struct CerrarZip {
    // zip_discard closes the archive without writing anything back to it.
    void operator()(zip_t* z) const { zip_discard(z); }
};

// One entry's data into `destino`: written under a temporary name beside it (temporal_junto),
// flushed, then renamed over whatever stood there (a link left there goes, nothing is written
// through it). A kill leaves the old file or the new one under the name, never part of one. The bytes
// written come off `restantes`, whatever the entry declares; past it the entry fails.
std::expected<void, std::string> escribir_entrada(zip_t* z, zip_uint64_t indice, const fs::path& destino,
                                                  mode_t modo, const GanchoDisco& gancho, std::uint64_t& restantes) {
    const fs::path temporal = temporal_junto(destino);
    anunciar_paso(gancho, "crear", temporal);
    Descriptor salida;
    // O_EXCL and O_NOFOLLOW make the open fail if anything already stands under the temporary
    // name, a link included, instead of writing elsewhere.
    salida.fd = ::open(temporal.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, modo);
    if (salida.fd < 0) return std::unexpected(destino.string() + ": " + error_sistema());
    // Closes and removes the temporary, so a failed entry leaves no partial file behind.
    const auto fallar = [&](std::string texto) -> std::expected<void, std::string> {
        salida.cerrar();
        borrar(temporal);
        return std::unexpected(std::move(texto));
    };
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> entrada(zip_fopen_index(z, indice, 0), zip_fclose);
    if (!entrada) return fallar(zip_strerror(z));
    std::vector<char> bufer(65536);
    while (true) {
        const zip_int64_t n = zip_fread(entrada.get(), bufer.data(), bufer.size());
        if (n < 0) return fallar(zip_file_strerror(entrada.get()));
        if (n == 0) break;
        // restantes is shared by all entries of one package. Example: with 100000 left, a
        // 65536-byte piece leaves 34464, and a next 65536-byte piece fails the entry.
        if (static_cast<std::uint64_t>(n) > restantes) return fallar("el paquete es demasiado grande");
        restantes -= static_cast<std::uint64_t>(n);
        anunciar_paso(gancho, "escribir", temporal);
        if (auto e = escribir_todo(salida.fd, std::string_view(bufer.data(), static_cast<std::size_t>(n))); !e) {
            return fallar(e.error());
        }
    }
    anunciar_paso(gancho, "sincronizar", temporal);
    // The data is flushed and the close checked before the rename, so the name never points at
    // data that is not yet on the disk.
    if (::fsync(salida.fd) != 0 || salida.cerrar() != 0) return fallar(error_sistema());
    anunciar_paso(gancho, "renombrar", destino);
    if (::rename(temporal.c_str(), destino.c_str()) != 0) return fallar(destino.string() + ": " + error_sistema());
    return {};
}

// The files a package's locators look for: its program, and for ImageMagick also Ghostscript's
// programs in "gs". While any of them is missing the package does not count as installed.
bool buscado_por_localizador(const PaqueteHerramienta& paquete, const fs::path& relativa, const fs::path& exe) {
    // Example: the ImageMagick entries "gs/gs" and "gs/gswin64c" both match, since nombre_programa
    // adds no suffix here.
    if (relativa == exe) return true;
    if (paquete.id != "imagemagick") return false;
    for (const char* gs : {"gswin32c", "gswin64c", "gs"}) {
        if (relativa == fs::path("gs") / nombre_programa(gs)) return true;
    }
    return false;
}

// The start-up run from row `desde` on: one package after another, the next once the previous has
// answered, whatever it answered.
void instalar_pendientes(Aplicacion& app, std::shared_ptr<const OpcionesInstalacionHerramientas> opciones,
                                std::size_t desde) {
    // Example: with poppler installed and xpdf not, row 0 is skipped, xpdf is started and the loop
    // returns; xpdf's callback resumes at row 2. The result is ignored, so one failure does not
    // stop the rest. The shared options live as long as some pending callback holds them.
    for (std::size_t i = desde; i < opciones->paquetes.size(); ++i) {
        const std::string id(opciones->paquetes[i].id);
        if (opciones->instalada && opciones->instalada(id)) continue;
        instalar_herramienta(app, id, *opciones, [&app, opciones, i](Resultado) { instalar_pendientes(app, opciones, i + 1); });
        return;
    }
}

}  // namespace

// Both values come from build-time macros.
std::string url_base_herramientas() { return QUENDRA_HERRAMIENTAS_URL; }
std::string dominio_herramientas() { return QUENDRA_DOMINIO; }

// carpeta comes from carpeta_herramientas, the folder the discovery searches try right after the
// QEB_ variables, so an unpacked package is found by the next search. paquetes and
// paquetes_del_sistema keep their defaults here.
OpcionesInstalacionHerramientas opciones_instalacion_herramientas() {
    OpcionesInstalacionHerramientas o;
    o.url_base = url_base_herramientas();
    o.dominio = dominio_herramientas();
    o.carpeta = carpeta_herramientas();
    o.instalada = [](std::string_view id) { return herramienta_instalada(id); };
    return o;
}

// ImageMagick counts only when Ghostscript is found too; an unknown id is never installed.
bool herramienta_instalada(std::string_view id) {
    if (id == "xpdf") return buscar_pdftotext_xpdf().has_value();
    if (id == "poppler") return buscar_pdftotext_poppler().has_value();
    if (id == "imagemagick") {
        return buscar_imagemagick(kImagemagickVerDefecto).has_value() && buscar_ghostscript().has_value();
    }
    if (id == "tesseract") return buscar_tesseract(kTesseractVerDefecto).has_value();
    return false;
}

bool origen_permitido(std::string_view direccion, std::string_view dominio) {
    constexpr std::string_view kPrefijo = "https://";
    if (direccion.size() < kPrefijo.size() || !direccion.starts_with(kPrefijo) || dominio.empty()) return false;
    std::string_view autoridad = direccion.substr(kPrefijo.size());
    autoridad = autoridad.substr(0, autoridad.find_first_of("/?#"));
    std::string_view host = autoridad;
    // Userinfo up to the last '@' and the port after ':' are dropped. Only ASCII A-Z is
    // lowercased, and dominio is compared as given.
    if (const auto arroba = host.rfind('@'); arroba != std::string_view::npos) host.remove_prefix(arroba + 1);
    host = host.substr(0, host.find(':'));
    std::string bajo(host);
    for (char& c : bajo) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    const std::string sufijo = "." + std::string(dominio);
    // The dot boundary is required, and the size test demands at least one character before that
    // dot.
    return bajo == dominio || (bajo.size() > sufijo.size() && bajo.ends_with(sufijo));
}

void emitir_progreso_herramienta(Aplicacion& app, const PaqueteHerramienta& paquete, std::string_view fase,
                                 std::uint64_t hecho) {
    // The event carries the id, the phase, the bytes done and the package size.
    app.emitir("herramientas-progreso",
               a_json(ProgresoHerramienta{std::string(paquete.id), std::string(fase), hecho, paquete.tam}),
               std::nullopt);
}

// Example: "a/./b/../c" gives "a/c". "../x", "a/../../x", "/x", "\\srv\x" and "C:x" give none.
std::optional<fs::path> ruta_segura_entrada(std::string_view nombre) {
    if (nombre.empty() || nombre.find('\0') != std::string_view::npos) return std::nullopt;
    auto separador = [](char c) { return c == '/' || c == '\\'; };
    // Read as a Windows path too: a leading separator (root or network share) or a drive prefix.
    if (separador(nombre.front())) return std::nullopt;
    if (nombre.size() >= 2 && nombre[1] == ':' &&
        ((nombre[0] >= 'A' && nombre[0] <= 'Z') || (nombre[0] >= 'a' && nombre[0] <= 'z'))) {
        return std::nullopt;
    }
    std::vector<std::string_view> partes;
    std::size_t inicio = 0;
    // The test uses <= so the piece after the last separator, possibly empty, is also handled;
    // empty and "." pieces vanish.
    while (inicio <= nombre.size()) {
        std::size_t fin = inicio;
        while (fin < nombre.size() && !separador(nombre[fin])) ++fin;
        const std::string_view parte = nombre.substr(inicio, fin - inicio);
        // ".." takes back the previous piece, and one with nothing to take back refuses the name,
        // so the result never climbs out of the folder.
        if (parte == "..") {
            if (partes.empty()) return std::nullopt;
            partes.pop_back();
        } else if (!parte.empty() && parte != ".") {
            partes.push_back(parte);
        }
        inicio = fin + 1;
    }
    // A name of only "." pieces, such as "./", gives an empty path.
    fs::path r;
    for (const auto& parte : partes) r /= std::string(parte);
    return r;
}

std::expected<std::uint64_t, std::string> verificar_y_desempaquetar(const PaqueteHerramienta& paquete,
                                                                   const fs::path& parte, const fs::path& carpeta,
                                                                   const GanchoDisco& gancho) {
    const std::string id(paquete.id);
    std::error_code ec;
    // The size is checked first, then the digest, and only then is the archive opened, so nothing
    // is unpacked unless both match.
    const auto tam = fs::file_size(parte, ec);
    if (ec) return std::unexpected(ec.message());
    if (tam != paquete.tam) return std::unexpected("el paquete " + id + " no tiene el tamano esperado");
    auto resumen = sha256_de(parte);
    if (!resumen) return std::unexpected(resumen.error());
    if (*resumen != paquete.sha256) {
        return std::unexpected("el paquete " + id + " no coincide con la firma esperada: se ha descartado");
    }

    auto abierto = abrir_zip_lectura(parte);
    if (!abierto) return std::unexpected("el paquete no es un zip valido: " + abierto.error().texto);
    std::unique_ptr<zip_t, CerrarZip> z(abierto->zip);
    const zip_int64_t n = zip_get_num_entries(z.get(), 0);
    struct Entrada {
        zip_uint64_t indice;
        fs::path relativa;
        bool carpeta;
    };
    std::vector<Entrada> entradas;
    // Every name is checked before anything is written, so a single refused name leaves the tools
    // folder untouched.
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        if (zip_stat_index(z.get(), static_cast<zip_uint64_t>(i), 0, &st) != 0 || st.name == nullptr) {
            return std::unexpected(std::string(zip_strerror(z.get())));
        }
        const std::string_view nombre(st.name);
        auto relativa = ruta_segura_entrada(nombre);
        if (!relativa) return std::unexpected("el paquete trae una ruta no permitida: " + std::string(nombre));
        // A name ending in a separator marks a folder entry.
        entradas.push_back({static_cast<zip_uint64_t>(i), std::move(*relativa),
                            nombre.back() == '/' || nombre.back() == '\\'});
    }

    fs::create_directories(carpeta, ec);
    if (ec) return std::unexpected(ec.message());
    // The files the locators look for are placed last, once every other file is in place and on the
    // disk; any earlier copy of the program goes first. So a package stopped on the way, by a
    // failure, a kill or a power cut, never counts as installed with part of its files.
    const fs::path exe = fs::path(std::string(paquete.exe)).lexically_normal();
    // When an old program existed, its folder is synced so the removal is on the disk before any
    // new file arrives; a failed unlink, such as for a missing file, just goes on.
    if (::unlink((carpeta / exe).c_str()) == 0) {
        if (auto r = sincronizar_carpetas({(carpeta / exe).parent_path()}, gancho); !r) return std::unexpected(r.error());
    }
    std::vector<const Entrada*> ultimas;
    std::set<fs::path> tocadas;
    std::uint64_t escritos = 0;
    std::uint64_t restantes = TOPE_DESEMPAQUETADO_ZIP;
    // Creates the parent folders and records every folder from the destination's parent up to
    // carpeta, and carpeta itself, so they can be synced and the new names made durable.
    auto escribir = [&](const Entrada& e, mode_t modo) -> std::expected<void, std::string> {
        const fs::path destino = carpeta / e.relativa;
        fs::create_directories(destino.parent_path(), ec);
        if (ec) return std::unexpected(ec.message());
        for (fs::path c = destino.parent_path(); c != carpeta && c.has_relative_path(); c = c.parent_path()) {
            tocadas.insert(c);
        }
        tocadas.insert(carpeta);
        if (auto r = escribir_entrada(z.get(), e.indice, destino, modo, gancho, restantes); !r) return r;
        ++escritos;
        return {};
    };
    // Folder entries only create folders, and the files the locators look for wait in ultimas;
    // every other file is written now with mode 0644.
    for (const auto& e : entradas) {
        if (e.carpeta) {
            fs::create_directories(carpeta / e.relativa, ec);
            if (ec) return std::unexpected(ec.message());
            continue;
        }
        if (buscado_por_localizador(paquete, e.relativa, exe)) {
            ultimas.push_back(&e);
            continue;
        }
        if (auto r = escribir(e, 0644); !r) return std::unexpected(r.error());
    }
    // The set is synced and then cleared, so the second sync covers only the folders the last
    // files touched.
    if (auto r = sincronizar_carpetas(tocadas, gancho); !r) return std::unexpected(r.error());
    tocadas.clear();
    for (const Entrada* e : ultimas) {
        // The program gets 0755; the other files set aside here get 0644.
        if (auto r = escribir(*e, e->relativa == exe ? 0755 : 0644); !r) return std::unexpected(r.error());
    }
    if (auto r = sincronizar_carpetas(tocadas, gancho); !r) return std::unexpected(r.error());
    // An archive without the program fails here, after its other files were written.
    if (!es_fichero(carpeta / exe)) {
        return std::unexpected("el paquete " + id + " no trae " + std::string(paquete.exe));
    }
    return escritos;
}

void limpiar_restos_herramientas(const fs::path& carpeta) {
    // Sweeps the tree with limpiar_restos_en_arbol, judging each name by dueno_tras_marca against
    // kMarcaTemporalJunto, the kind of temporary escribir_entrada creates through temporal_junto
    // and a kill can leave.
    limpiar_restos_en_arbol(carpeta, [](std::string_view nombre) { return dueno_tras_marca(nombre, kMarcaTemporalJunto); });
}

void instalar_herramienta(Aplicacion& app, std::string id, OpcionesInstalacionHerramientas opciones,
                          std::function<void(std::expected<std::string, std::string>)> fin) {
    con_turno(app, [&app, id = std::move(id), opciones = std::move(opciones), fin = std::move(fin)](Turno turno) {
        // The download and the unpacking block: they run on the blocking pool, holding the turn.
        app.lanzar_bloqueante([&app, id, opciones, fin, turno = std::move(turno), parada = app.al_cerrar()]() mutable {
            auto r = instalar_con_turno(app, id, opciones, parada);
            // The next installation may start as soon as this one has answered.
            turno.reset();
            fin(std::move(r));
        });
    });
}

void herramientas_al_arrancar(Aplicacion& app, const ProgramarTarea& programar, OpcionesInstalacionHerramientas opciones,
                              std::chrono::steady_clock::duration espera) {
    // The options go into a shared_ptr, so every callback in the start-up chain shares one copy.
    programar(espera, [&app, opciones = std::make_shared<const OpcionesInstalacionHerramientas>(std::move(opciones))] {
        instalar_pendientes(app, opciones, 0);
    });
}

}  // namespace quendra
