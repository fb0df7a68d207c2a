#include "acciones/bajar/trabajador.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <variant>

#include "acciones/bajar/persistencia.h"
#include "acciones/bajar/rutas.h"
#include "red/api.h"
#include "red/estado_http.h"
#include "red/fichero.h"
#include "registros/bajada_ficheros.h"
#include "util/descriptor.h"

namespace quendra::bajar {

namespace {

// Outcomes of one attempt.
struct Hecho {
    std::uint8_t codigo;
};
struct Detener {};
struct SinToken {};
struct DiscoLleno {};
struct Reintentar {
    std::string mensaje;
};
struct Error {
    std::string mensaje;
};
using ResultadoFichero = std::variant<Hecho, Detener, SinToken, DiscoLleno, Reintentar, Error>;

// What a worker copies under the lock when it takes a file.
struct Tarea {
    std::uint64_t indice = 0;
    FicheroBajada fichero;
    std::string destino;
    std::string servidor;
    std::string token;
    std::string politica;
};

std::string texto_errno(int e) { return std::strerror(e); }

// Bytes of one attempt in the download's `bytes_hechos`, taken back unless the file was saved.
struct ContadorBytes {
    Bajada& bajada;
    std::uint64_t total = 0;
    bool terminado = false;

    void sumar(std::uint64_t n) {
        total += n;
        const std::lock_guard l(bajada.mutex);
        bajada.bytes_hechos += n;
    }
    ~ContadorBytes() {
        if (terminado) return;
        const std::lock_guard l(bajada.mutex);
        bajada.bytes_hechos = bajada.bytes_hechos >= total ? bajada.bytes_hechos - total : 0;
    }
};

bool detenido(const ColaBajadas& cola, const Bajada& b) { return b.pausa || b.cancelacion || cola.cerrando; }

// The partial file one worker holds for one file: no other worker writes it meanwhile.
class Reclamo {
public:
    Reclamo(ColaBajadas& cola) : cola_(cola) {}
    ~Reclamo() { soltar(); }
    Reclamo(const Reclamo&) = delete;
    Reclamo& operator=(const Reclamo&) = delete;

    bool tomar(const std::filesystem::path& ruta) {
        soltar();
        const std::lock_guard l(cola_.mutex_parciales);
        if (!cola_.parciales_en_uso.insert(ruta.string()).second) return false;
        ruta_ = ruta;
        return true;
    }
    void soltar() {
        if (ruta_.empty()) return;
        const std::lock_guard l(cola_.mutex_parciales);
        cola_.parciales_en_uso.erase(ruta_.string());
        ruta_.clear();
    }
    const std::filesystem::path& ruta() const { return ruta_; }

private:
    ColaBajadas& cola_;
    std::filesystem::path ruta_;
};

// Whether another file (of this or any download) has `ruta` on record as its partial file.
bool registrado_por_otro(ColaBajadas& cola, const Bajada& propia, std::uint64_t indice, const std::string& ruta) {
    std::vector<ManejadorBajada> todas;
    {
        const std::lock_guard l(cola.mutex);
        todas = cola.lista;
    }
    for (const auto& o : todas) {
        const std::lock_guard l(o->mutex);
        for (const auto& [i, p] : o->parciales) {
            if (p.ruta == ruta && !(o.get() == &propia && i == indice)) return true;
        }
    }
    return false;
}

// The partial file of this file: its recorded one when nobody else holds it, else the usual name
// or, when that one is another file's (two names that clean alike, two downloads into one
// folder), "name~2.qebpart" and on. Answers whether the file was on record (so may be resumed).
bool elegir_parcial(ColaBajadas& cola, const Bajada& b, std::uint64_t indice,
                    const std::optional<ParcialRegistrado>& registro, const std::filesystem::path& destino,
                    Reclamo& reclamo) {
    if (registro && reclamo.tomar(registro->ruta)) return true;
    const auto carpeta = destino.parent_path();
    const std::string nombre = destino.filename().string();
    for (unsigned n = 1;; ++n) {
        const auto ruta = n == 1 ? ruta_parcial(destino)
                                 : carpeta / (nombre + "~" + std::to_string(n) + std::string(kSufijoParcial));
        if (!reclamo.tomar(ruta)) continue;
        if (!registrado_por_otro(cola, b, indice, ruta.string())) return false;
    }
}

void registrar_parcial(Bajada& b, std::uint64_t indice, std::optional<ParcialRegistrado> p) {
    const std::lock_guard l(b.mutex);
    if (p) {
        b.parciales[indice] = std::move(*p);
    } else {
        b.parciales.erase(indice);
    }
}

std::uint64_t tamano_de(const std::filesystem::path& ruta) {
    struct stat st {};
    return ::stat(ruta.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// Renames without replacing anything: a name taken meanwhile (by another worker's result) is
// reported as EEXIST, never overwritten.
int renombrar_sin_reemplazar(const std::filesystem::path& de, const std::filesystem::path& a) {
    if (::renameat2(AT_FDCWD, de.c_str(), AT_FDCWD, a.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without that rename: a hard link fails the same way on a taken name.
    if (::link(de.c_str(), a.c_str()) != 0) return errno;
    ::unlink(de.c_str());
    return 0;
}

// Every partial file carries the download's identifier and the file's index in an extended
// attribute, which its rename keeps: a run killed right after a rename finds its file by it, rather
// than fetching it again under a copy name. Where the file system keeps no such attribute, the
// name is put on record before each rename instead (slower: a state write per file).
constexpr const char* kAtributoMarca = "user.quendra.bajada";

bool marcar(int fd, const std::string& marca) {
    return ::fsetxattr(fd, kAtributoMarca, marca.data(), marca.size(), 0) == 0;
}

bool lleva_marca(int fd, const std::string& marca) {
    char valor[256];
    const ssize_t n = ::fgetxattr(fd, kAtributoMarca, valor, sizeof valor);
    return n >= 0 && std::string_view(valor, static_cast<std::size_t>(n)) == marca;
}

// This file saved whole by an earlier run under its name or a copy name (the names taken in a row
// from the destination on): the path and its size.
std::optional<std::pair<std::filesystem::path, std::uint64_t>> buscar_guardado(const std::filesystem::path& destino,
                                                                                const std::string& marca) {
    auto candidato = destino;
    for (std::uint64_t n = 2;; ++n) {
        struct stat st {};
        if (::lstat(candidato.c_str(), &st) != 0) return std::nullopt;
        if (S_ISREG(st.st_mode)) {
            Descriptor d;
            d.fd = ::open(candidato.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
            if (d.fd >= 0 && lleva_marca(d.fd, marca)) {
                return std::pair{candidato, static_cast<std::uint64_t>(st.st_size)};
            }
        }
        candidato = nombre_copia(destino, n);
    }
}

// Puts on record, and on disk, the name the partial file is about to take.
void anotar_colocacion(ColaBajadas& cola, const ManejadorBajada& h, std::uint64_t indice,
                       const std::filesystem::path& objetivo) {
    {
        const std::lock_guard l(h->mutex);
        const auto p = h->parciales.find(indice);
        if (p == h->parciales.end()) return;
        p->second.colocado = objetivo.string();
    }
    anotar_estado_bajada(cola, h);
}

// Step 14-15: the name policy, then the rename. Answers the code, or the failure.
std::expected<std::uint8_t, std::string> colocar(ColaBajadas& cola, const ManejadorBajada& h, std::uint64_t indice,
                                                 const std::filesystem::path& parcial,
                                                 const std::filesystem::path& destino, const std::string& politica,
                                                 bool marcado, bool& omitido) {
    for (int vueltas = 0; vueltas < 1000; ++vueltas) {
        const bool ocupado = existe_algo(destino);
        if (ocupado && politica == "omitir") {
            std::error_code ec;
            std::filesystem::remove(parcial, ec);
            omitido = true;
            return RES_OMITIDO;
        }
        if (ocupado && politica != "copia") {
            if (!marcado) anotar_colocacion(cola, h, indice, destino);
            if (::rename(parcial.c_str(), destino.c_str()) != 0) {
                return std::unexpected("No se pudo guardar el fichero: " + texto_errno(errno));
            }
            return RES_GUARDADO;
        }
        const auto objetivo = ocupado ? nombre_libre_copia(destino) : destino;
        if (!marcado) anotar_colocacion(cola, h, indice, objetivo);
        const int e = renombrar_sin_reemplazar(parcial, objetivo);
        if (e == 0) return ocupado ? RES_RENOMBRADO : RES_GUARDADO;
        if (e != EEXIST) return std::unexpected("No se pudo guardar el fichero: " + texto_errno(e));
        // Taken between the look and the rename: look again.
    }
    return std::unexpected("No se pudo guardar el fichero: " + texto_errno(EEXIST));
}

// Marks in a receiver's failure text which of our own reasons stopped the body.
constexpr std::string_view kMarcaReinicio = "\x01reinicio";
constexpr std::string_view kMarcaDisco = "\x01disco";

ResultadoFichero intento(ColaBajadas& cola, const ManejadorBajada& h, red::Cliente& cliente, const Tarea& t) {
    Bajada& b = *h;
    auto destino = unir_ruta_relativa(t.destino, t.fichero.r);
    if (!destino) return Error{destino.error()};
    if (t.politica == "omitir" && existe_algo(*destino)) return Hecho{RES_OMITIDO};

    // The record as it is now: an earlier attempt at this file may have made it.
    std::optional<ParcialRegistrado> registro;
    {
        const std::lock_guard l(b.mutex);
        if (const auto p = b.parciales.find(t.indice); p != b.parciales.end()) registro = p->second;
    }
    const std::string marca = h->id + "/" + std::to_string(t.indice);
    if (existe_algo(*destino)) {
        if (const auto guardado = buscar_guardado(*destino, marca)) {
            {
                const std::lock_guard l(b.mutex);
                b.bytes_hechos += guardado->second;
            }
            return Hecho{guardado->first == *destino ? RES_GUARDADO : RES_RENOMBRADO};
        }
    }
    // Killed right after its rename (a file system without the mark): the file is where the
    // record says, whole.
    if (registro && !registro->colocado.empty() && registro->total > 0 && !existe_algo(registro->ruta)) {
        struct stat st {};
        if (::lstat(registro->colocado.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            static_cast<std::uint64_t>(st.st_size) == registro->total) {
            {
                const std::lock_guard l(b.mutex);
                b.bytes_hechos += registro->total;
            }
            return Hecho{registro->colocado == destino->string() ? RES_GUARDADO : RES_RENOMBRADO};
        }
    }
    Reclamo reclamo(cola);
    const bool registrado = elegir_parcial(cola, b, t.indice, registro, *destino, reclamo);
    const auto parcial = reclamo.ruta();

    if (destino->has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(destino->parent_path(), ec);
        if (ec) return Error{"No se pudo crear la carpeta: " + ec.message()};
    }

    // Only a partial file on record, short of its recorded total and with a validator to send, is
    // resumed; anything else starts from the first byte.
    std::uint64_t desde = 0;
    std::optional<ParcialRegistrado> previo = registrado ? registro : std::nullopt;
    if (previo && !previo->validador.empty()) {
        const auto tam = tamano_de(parcial);
        if (tam > 0 && tam < previo->total) desde = tam;
    }

    ContadorBytes contador{b};
    bool reiniciado = false;
    bool marcado = false;
    for (;;) {
        red::Peticion p = red::peticion_api("GET", red::url_documento(t.servidor, t.fichero.c), t.token);
        p.limites = cola.entorno.limites;
        p.desde = desde;
        p.trozo_recepcion = 256 * 1024;
        if (desde > 0) red::poner_cabecera(p, "If-Range", previo->validador);
        p.cancelada = [&cola, &b] { return detenido(cola, b); };

        Descriptor fichero;
        int estado = 0;
        std::uint64_t esperado = 0;
        int error_escritura = 0;
        p.al_recibir_cabeza = [&](const red::Respuesta& cabeza) -> std::expected<red::Receptor, std::string> {
            estado = cabeza.estado;
            if (!cabeza.exito()) {
                // The status is the answer; an error page's body is not read.
                return std::unexpected(std::string("sin cuerpo"));
            }
            const bool parcial_206 = cabeza.estado == 206;
            esperado = tamano_esperado_respuesta(cabeza, parcial_206);
            const auto validador = cabeza.cabecera("ETag").value_or(cabeza.cabecera("Last-Modified").value_or(""));
            bool anadir = false;
            if (parcial_206 && desde > 0) {
                // The same document, from the byte we asked for; else its bytes would be spliced
                // onto another version's.
                const auto rango = cabeza.cabecera("Content-Range");
                const auto inicio = rango ? red::inicio_de_rango(*rango) : std::nullopt;
                const auto total = rango ? red::total_de_rango(*rango) : std::nullopt;
                if (inicio != desde || total != previo->total ||
                    (!validador.empty() && validador != previo->validador)) {
                    return std::unexpected(std::string(kMarcaReinicio));
                }
                anadir = true;
            }
            if (anadir) {
                fichero.fd = ::open(parcial.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
                if (fichero.fd < 0) return std::unexpected("No se pudo abrir el temporal: " + texto_errno(errno));
                marcado = cola.entorno.marcar_parciales && lleva_marca(fichero.fd, marca);
                contador.sumar(desde);
            } else {
                desde = 0;
                // On record before its first byte, so a resume never trusts bytes of an answer it
                // did not see.
                registrar_parcial(b, t.indice,
                                  ParcialRegistrado{parcial.string(), esperado, validador});
                fichero.fd = ::open(parcial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
                if (fichero.fd < 0) return std::unexpected("No se pudo crear el fichero: " + texto_errno(errno));
                marcado = cola.entorno.marcar_parciales && marcar(fichero.fd, marca);
            }
            return [&](std::string_view trozo) -> std::expected<void, std::string> {
                while (!trozo.empty()) {
                    const ssize_t n = ::write(fichero.fd, trozo.data(), trozo.size());
                    if (n < 0 && errno == EINTR) continue;
                    if (n <= 0) {
                        error_escritura = n == 0 ? EIO : errno;
                        return std::unexpected(std::string(error_escritura == ENOSPC || error_escritura == EDQUOT
                                                               ? kMarcaDisco
                                                               : "escritura"));
                    }
                    trozo.remove_prefix(static_cast<std::size_t>(n));
                    contador.sumar(static_cast<std::uint64_t>(n));
                }
                return {};
            };
        };

        auto r = red::enviar(cliente, p);
        if (!r) {
            const auto& f = r.error();
            if (f.tipo == red::TipoFallo::Cancelada) return Detener{};
            if (f.tipo == red::TipoFallo::Receptor && f.texto == kMarcaReinicio) {
                if (reiniciado) return Reintentar{"El servidor no acepta el rango pedido"};
                reiniciado = true;
                std::error_code ec;
                std::filesystem::remove(parcial, ec);
                registrar_parcial(b, t.indice, std::nullopt);
                desde = 0;
                continue;
            }
            if (f.tipo == red::TipoFallo::Receptor && f.texto == kMarcaDisco) return DiscoLleno{};
            if (f.tipo == red::TipoFallo::Receptor && error_escritura != 0) {
                return Error{"No se pudo escribir: " + texto_errno(error_escritura)};
            }
            if (f.tipo == red::TipoFallo::Receptor && !f.texto.starts_with("sin cuerpo")) return Error{f.texto};
            if (!f.con_respuesta()) return Reintentar{"No se pudo conectar: " + f.texto};
            estado = f.estado;
            if (estado >= 200 && estado <= 299) return Reintentar{"Error leyendo la descarga: " + f.texto};
        } else {
            estado = r->estado;
        }

        if (estado == 401 || estado == 403) return SinToken{};
        if (estado == 404) return Error{"El documento ya no existe o no tienes acceso"};
        if (estado == 416) {
            std::error_code ec;
            std::filesystem::remove(parcial, ec);
            registrar_parcial(b, t.indice, std::nullopt);
            if (desde > 0 && !reiniciado) {
                desde = 0;
                reiniciado = true;
                continue;
            }
            return Error{"El servidor no acepta el rango pedido"};
        }
        if (estado < 200 || estado > 299) return Reintentar{"El servidor respondio " + red::texto_estado(estado)};

        if (t.fichero.m > 0 && fichero.fd >= 0) {
            const struct timespec tiempos[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(t.fichero.m), 0}};
            (void)::futimens(fichero.fd, tiempos);
        }
        fichero.cerrar();

        const auto tam = tamano_de(parcial);
        if (esperado != 0 && tam != esperado) {
            std::error_code ec;
            std::filesystem::remove(parcial, ec);
            registrar_parcial(b, t.indice, std::nullopt);
            return Reintentar{"Descarga incompleta"};
        }
        bool omitido = false;
        const auto codigo = colocar(cola, h, t.indice, parcial, *destino, t.politica, marcado, omitido);
        if (!codigo) return Error{codigo.error()};
        contador.terminado = true;
        return Hecho{*codigo};
    }
}

void esperar_reintento(ColaBajadas& cola, std::chrono::seconds s) {
    if (cola.entorno.esperar) {
        cola.entorno.esperar(s);
        return;
    }
    std::unique_lock l(cola.mutex_espera);
    cola.espera.wait_for(l, s, [&cola] { return cola.cerrando.load(); });
}

void anotar(ColaBajadas& cola, Aplicacion& app, const ManejadorBajada& h, std::uint64_t i, std::uint8_t codigo,
            std::optional<std::string> error) {
    {
        // A saved file's record goes in the same step as its result: a state snapshot taken by
        // another worker in between would hold neither, and a resume would save the file again
        // under a copy name.
        const std::lock_guard l(h->mutex);
        if (i < h->res.size()) h->res[i] = codigo;
        if (error) {
            h->errores[i] = std::move(*error);
        } else {
            h->parciales.erase(i);
        }
    }
    emitir_progreso_bajada(cola, app, h, false);
    guardar_estado_bajada(cola, h, false);
}

enum class Siguiente { Fichero, Parar };

Siguiente manejar_fichero(ColaBajadas& cola, Aplicacion& app, const ManejadorBajada& h, red::Cliente& cliente,
                          const Tarea& t) {
    for (int n = 0;; ++n) {
        auto r = intento(cola, h, cliente, t);
        if (auto* x = std::get_if<Reintentar>(&r)) {
            if (n < 3) {
                esperar_reintento(cola, std::chrono::seconds(2 * n + 2));
                continue;
            }
            r = Error{std::move(x->mensaje)};
        }
        if (auto* x = std::get_if<Hecho>(&r)) {
            anotar(cola, app, h, t.indice, x->codigo, std::nullopt);
            return Siguiente::Fichero;
        }
        if (auto* x = std::get_if<Error>(&r)) {
            anotar(cola, app, h, t.indice, RES_FALLIDO, std::move(x->mensaje));
            return Siguiente::Fichero;
        }
        if (std::holds_alternative<SinToken>(r)) {
            {
                const std::lock_guard l(h->mutex);
                h->estado = std::string(kSinToken);
            }
            h->pausa = true;
            return Siguiente::Parar;
        }
        if (std::holds_alternative<DiscoLleno>(r)) {
            // A full disk fails every later file too: pause instead, and let the page resume once
            // there is room. The partial file stays for that.
            h->pausa = true;
            return Siguiente::Parar;
        }
        return Siguiente::Parar;  // Detener
    }
}

}  // namespace

void trabajador_bajada(ColaBajadas& cola, Aplicacion& app, ManejadorBajada h, std::uint64_t ejecucion) {
    {
        red::Cliente cliente;
        while (!detenido(cola, *h)) {
            const auto i = h->siguiente.fetch_add(1);
            Tarea t;
            {
                const std::lock_guard l(h->mutex);
                if (h->ejecucion != ejecucion || i >= h->ficheros.size()) break;
                if (h->res[i] != RES_PENDIENTE) continue;
                t.indice = i;
                t.fichero = h->ficheros[i];
                t.destino = h->destino;
                t.servidor = h->servidor;
                t.token = h->token;
                t.politica = h->politica;
            }
            if (manejar_fichero(cola, app, h, cliente, t) == Siguiente::Parar) break;
        }
    }
    trabajador_terminado(cola, app, h, ejecucion);
}

}  // namespace quendra::bajar
