#include "acciones/bajar/trabajador.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <span>
#include <variant>

#include "acciones/bajar/carpetas.h"
#include "acciones/bajar/colocacion.h"
#include "acciones/bajar/hallazgo.h"
#include "acciones/bajar/ocupadas.h"
#include "acciones/bajar/parcial.h"
#include "acciones/bajar/persistencia.h"
#include "acciones/bajar/rutas.h"
#include "plataforma/identidad.h"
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
    // Bytes this attempt counted as under way that now belong to the saved file, and the size of a
    // file an earlier run saved, counted now.
    std::uint64_t en_curso = 0;
    std::uint64_t previos = 0;
    // Where the saved file is (folder parts below the destination, and its name): it is flushed to
    // the disk before the state file records it. No name: nothing was placed (skipped).
    std::vector<std::string> carpeta{};
    std::string nombre{};
    // Its mark, when it carries one: the flush then vouches for its size.
    std::string marca{};
};
struct Detener {};
struct SinToken {};
struct DiscoLleno {
    std::string mensaje;
};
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

std::uint64_t restar(std::uint64_t a, std::uint64_t b) { return a >= b ? a - b : 0; }

// Bytes of one attempt in the download's `bytes_hechos` (and under way), taken back unless the file
// was saved.
struct ContadorBytes {
    Bajada& bajada;
    std::uint64_t total = 0;
    bool terminado = false;

    void sumar(std::uint64_t n) {
        total += n;
        const std::lock_guard l(bajada.mutex);
        bajada.bytes_hechos += n;
        bajada.bytes_en_curso += n;
    }
    // The file is saved: its bytes stay counted, and stop being under way when its result is
    // recorded (anotar), in the same step.
    std::uint64_t entregar() {
        terminado = true;
        return total;
    }
    ~ContadorBytes() {
        if (terminado) return;
        const std::lock_guard l(bajada.mutex);
        bajada.bytes_hechos = restar(bajada.bytes_hechos, total);
        bajada.bytes_en_curso = restar(bajada.bytes_en_curso, total);
    }
};

bool detenido(const ColaBajadas& cola, const Bajada& b) { return b.pausa || b.cancelacion || cola.cerrando; }

void paso(const ColaBajadas& cola, std::string_view nombre) {
    if (cola.entorno.paso) cola.entorno.paso(nombre);
}

// Puts the record of the file's partial file in place; answers whether one was there before (and so
// may be in the state file).
bool registrar_parcial(Bajada& b, std::uint64_t indice, ParcialRegistrado p) {
    const std::lock_guard l(b.mutex);
    auto [it, nuevo] = b.parciales.try_emplace(indice, std::move(p));
    if (!nuevo) it->second = std::move(p);
    return !nuevo;
}

// The partial file is about to go: its record leaves the state file first, on the disk, so that
// it never describes the bytes of the next one, nor a file put later under its placed name.
void soltar_parcial(ColaBajadas& cola, const ManejadorBajada& h, std::uint64_t indice) {
    {
        const std::lock_guard l(h->mutex);
        const auto p = h->parciales.find(indice);
        if (p != h->parciales.end() && !p->second.colocado_id.empty()) {
            // What it says of a placed file stays (only that very file can ever match it); nothing
            // of the bytes is trusted any more.
            p->second.total = 0;
            p->second.validador.clear();
            p->second.asentado = 0;
        } else if (p != h->parciales.end()) {
            h->parciales.erase(p);
        }
    }
    anotar_estado_bajada(cola, h, true);
}

// The placing failed: the name it was about to take leaves the record, on the disk, before the
// failure is told (a later run must never take a file of that name for this one's).
void anular_colocacion(ColaBajadas& cola, const ManejadorBajada& h, std::uint64_t indice) {
    {
        const std::lock_guard l(h->mutex);
        const auto p = h->parciales.find(indice);
        if (p == h->parciales.end() || p->second.colocado.empty()) return;
        p->second.colocado.clear();
    }
    anotar_estado_bajada(cola, h, true);
}

// The partial file's flushed length goes on record, and into the state file at once (a kill right
// after a flush then loses nothing of it).
void anotar_asentado(ColaBajadas& cola, const ManejadorBajada& h, std::uint64_t indice,
                     const std::filesystem::path& ruta, std::uint64_t asentado) {
    {
        const std::lock_guard l(h->mutex);
        const auto p = h->parciales.find(indice);
        if (p == h->parciales.end() || p->second.ruta != ruta.string()) return;
        p->second.asentado = asentado;
    }
    anotar_estado_bajada(cola, h);
}

// Puts on record, and on disk, the name the partial file is about to take, what the partial file
// is (so that only that very file is ever taken for it there), and whether its data is on the disk
// already (`asentado` bytes of it).
void anotar_colocacion(ColaBajadas& cola, const ManejadorBajada& h, std::uint64_t indice,
                       const std::filesystem::path& objetivo, std::string identidad,
                       std::optional<std::uint64_t> asentado) {
    {
        const std::lock_guard l(h->mutex);
        const auto p = h->parciales.find(indice);
        if (p == h->parciales.end()) return;
        p->second.colocado = objetivo.string();
        p->second.colocado_id = std::move(identidad);
        p->second.vaciado = asentado.has_value();
        if (asentado) p->second.asentado = *asentado;
    }
    anotar_estado_bajada(cola, h);
}

// A record read back from the state file is trusted only for this file's own folder and a partial
// file's name: it never leads a write, a rename or a deletion anywhere else.
bool registro_valido(const ParcialRegistrado& r, const std::filesystem::path& destino) {
    const std::filesystem::path ruta(r.ruta);
    if (ruta.parent_path() != destino.parent_path() || !ruta.filename().string().ends_with(kSufijoParcial)) {
        return false;
    }
    return r.colocado.empty() || std::filesystem::path(r.colocado).parent_path() == destino.parent_path();
}

// A top folder of the destination that this download just made: on record, and on disk at once.
void anotar_carpeta_creada(ColaBajadas& cola, const ManejadorBajada& h, const CarpetaCreada& carpeta) {
    {
        const std::lock_guard l(h->mutex);
        h->carpetas_creadas.insert_or_assign(carpeta.nombre, carpeta.identidad);
    }
    anotar_estado_bajada(cola, h);
}

bool sin_espacio(int e) { return e == ENOSPC || e == EDQUOT; }

// The last-write time a finished file is placed with: the document's, unless it is too recent (or
// missing, or past) to be told from a save the person makes right after; then one a little earlier,
// which any later write beats on every file system.
HoraFichero hora_colocada(std::int64_t m) {
    const auto limite = hora_asentada(HoraFichero::clock::now());
    const auto limite_s =
        std::chrono::floor<std::chrono::seconds>(std::chrono::file_clock::to_sys(limite)).time_since_epoch().count();
    if (m <= 0 || m > limite_s) return limite;
    return std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(m)));
}

// Marks in a receiver's failure text which of our own reasons stopped the body.
constexpr std::string_view kMarcaReinicio = "\x01reinicio";
constexpr std::string_view kMarcaDisco = "\x01disco";
// Something that is not this file's took the partial file's name meanwhile.
constexpr std::string_view kMarcaOcupado = "\x01ocupado";
// The state file could not be put on the disk before a partial file is started anew.
constexpr std::string_view kSinEstado = "No se pudo guardar el estado de la descarga";

std::string clave_nombre(const std::vector<std::string>& partes) {
    std::string clave;
    for (const auto& p : partes) clave += (clave.empty() ? "" : "/") + p;
    return clave;
}

// The policy entry `indice` is placed with under its cleaned name `clave`: the download's, unless
// another entry of this download has taken that name, or is taking it; then a copy name beside it,
// so that neither replaces the other nor is left out as if the person had chosen it.
std::string politica_de_entrada(Bajada& b, std::uint64_t indice, const std::string& clave) {
    const std::lock_guard l(b.mutex);
    if (!b.nombres_propios_leidos) {
        b.nombres_propios_leidos = true;
        for (std::size_t i = 0; i < b.ficheros.size() && i < b.res.size(); ++i) {
            if (b.res[i] != RES_GUARDADO) continue;
            if (const auto p = partes_ruta_relativa(b.ficheros[i].r)) b.nombres_propios.try_emplace(clave_nombre(*p), i);
        }
    }
    const auto [it, nuevo] = b.nombres_propios.try_emplace(clave, indice);
    return nuevo || it->second == indice ? b.politica : std::string(kCopiaAparte);
}

ResultadoFichero intento(ColaBajadas& cola, const ManejadorBajada& h, red::Cliente& cliente, const Tarea& tarea) {
    Bajada& b = *h;
    const auto partes = partes_ruta_relativa(tarea.fichero.r);
    if (!partes) return Error{partes.error()};
    Tarea t = tarea;
    t.politica = politica_de_entrada(b, t.indice, clave_nombre(*partes));
    const std::string& nombre = partes->back();
    const std::span<const std::string> subcarpetas(partes->data(), partes->size() - 1);
    std::filesystem::path destino = t.destino;
    for (const auto& p : *partes) destino /= p;
    // A name that a partial file of the queue holds now is nobody's file yet (another download's
    // file being fetched into this folder): neither skipped nor replaced as the person's, the entry
    // goes beside it.
    if (parcial_en_curso(cola, destino)) t.politica = std::string(kCopiaAparte);
    // Nothing is made, nor taken for saved, inside a folder being packed or removed: the file waits
    // until that is over.
    if (!esperar_fuera_de_ocupadas(cola, destino.parent_path(), [&] { return !detenido(cola, b); })) return Detener{};

    // The record as it is now: an earlier attempt or run at this file may have made it.
    std::optional<ParcialRegistrado> registro;
    {
        const std::lock_guard l(b.mutex);
        if (const auto p = b.parciales.find(t.indice); p != b.parciales.end()) registro = p->second;
    }
    if (registro && !registro_valido(*registro, destino)) registro.reset();
    const std::string marca = h->id + "/" + std::to_string(t.indice);

    const std::vector<std::string> partes_carpeta(subcarpetas.begin(), subcarpetas.end());
    // A file an earlier (killed) run placed is recognised before the name policy looks at the name:
    // it is this download's own file, not one that was already there, while it is still the version
    // placed. One that cannot be vouched for (a kill or a power cut came before the flush that
    // vouches for it) is fetched again and stays, under whatever name it took, until the document is
    // whole and takes that name: a failed fetch then still leaves it. Never taken for the person's
    // file, nor given a copy beside it.
    std::string propio;
    std::string propio_visto;  // its version as found
    std::string propio_id;     // what the record says it was, when no mark tells it
    {
        const auto existente = abrir_carpeta(t.destino, subcarpetas, false);
        const auto hallazgo = juzgar_hallazgo(existente ? existente->fd : -1, nombre, marca, registro, t.politica);
        switch (hallazgo.que) {
            case Hallazgo::Que::Entero:
                return Hecho{hallazgo.nombre == nombre ? RES_GUARDADO : RES_RENOMBRADO, 0, hallazgo.tamano,
                             partes_carpeta, hallazgo.nombre};
            case Hallazgo::Que::PropioSinAval:
                propio = hallazgo.nombre;
                propio_visto = hallazgo.visto;
                propio_id = hallazgo.anotado;
                break;
            case Hallazgo::Que::DeLaPersona:
                if (t.politica == "omitir") return Hecho{RES_OMITIDO};
                break;
            case Hallazgo::Que::Nada:
                break;
        }
    }

    std::optional<CarpetaCreada> creada;
    const auto abierta = abrir_carpeta(t.destino, subcarpetas, true, &creada);
    if (creada) anotar_carpeta_creada(cola, h, *creada);
    if (!abierta) {
        std::string texto = "No se pudo crear la carpeta: " + texto_errno(abierta.error());
        if (sin_espacio(abierta.error())) return DiscoLleno{std::move(texto)};
        return Error{std::move(texto)};
    }
    const int carpeta = abierta->fd;

    Reclamo reclamo(cola);
    // What the file under the partial file's name is while it is this file's own (identidad_en);
    // empty while nothing of ours is there. Only that file is ever resumed, removed or put in place.
    std::string mio;
    const bool registrado = elegir_parcial(cola, b, t.indice, registro, destino, carpeta, marca, reclamo, mio);
    const std::string parcial = reclamo.ruta().filename().string();
    if (!registrado && !mio.empty()) {
        // A partial file of this file's own that no record names (known by its mark): on record from
        // now on with what it is, so that it is known for ours, and removed, whatever becomes of the
        // file and however the download ends.
        const std::lock_guard l(b.mutex);
        ParcialRegistrado adoptado{reclamo.ruta().string(), 0, {}};
        adoptado.parcial_id = mio;
        b.parciales.try_emplace(t.indice, std::move(adoptado));
    }
    auto borrar_mio = [&] {
        if (!mio.empty()) borrar_parcial_propio(carpeta, parcial, mio, {});
        mio.clear();
    };

    // A partial file on record is resumed from the length its last flush put on the disk (no
    // further: bytes past it may read as zeros after a power cut) while it is short of the total
    // its first answer named: with If-Range when that answer carried a validator; without one, the
    // 206 must start there and name the same total. Anything else starts from the first byte.
    std::uint64_t desde = 0;
    const std::optional<ParcialRegistrado> previo = registrado ? registro : std::nullopt;
    if (previo) {
        const auto tam = std::min(tamano_regular_en(carpeta, parcial).value_or(0), previo->asentado);
        if (tam > 0 && tam < previo->total) desde = tam;
        // A file shorter than its record's flushed length (cut by someone else): the record is cut
        // back, on the disk, before a byte is added past that length.
        if (desde > 0 && desde < previo->asentado) {
            {
                const std::lock_guard l(b.mutex);
                if (const auto p = b.parciales.find(t.indice); p != b.parciales.end()) p->second.asentado = desde;
            }
            if (!anotar_estado_bajada(cola, h, true)) return Reintentar{std::string(kSinEstado)};
        }
    }

    ContadorBytes contador{b};
    bool reiniciado = false;
    bool marcado = false;
    for (;;) {
        red::Peticion p = red::peticion_api("GET", red::url_documento(t.servidor, t.fichero.c), t.token);
        p.limites = cola.entorno.limites;
        p.desde = desde;
        p.trozo_recepcion = 256 * 1024;
        if (desde > 0 && !previo->validador.empty()) red::poner_cabecera(p, "If-Range", previo->validador);
        p.cancelada = [&cola, &b] { return detenido(cola, b); };

        Descriptor fichero;
        Volcado volcado;
        int estado = 0;
        std::uint64_t esperado = 0;
        int error_escritura = 0;
        bool fallo_volcado = false;  // the error came from the write-back: no byte of it is trusted
        std::string mensaje_disco;  // the disk is full: what could not be done, and why
        bool anotar_tras_primer_trozo = false;
        p.al_recibir_cabeza = [&](const red::Respuesta& cabeza) -> std::expected<red::Receptor, std::string> {
            estado = cabeza.estado;
            if (!cabeza.exito()) {
                // The status is the answer; an error page's body is not read.
                return std::unexpected(std::string("sin cuerpo"));
            }
            const bool parcial_206 = cabeza.estado == 206;
            esperado = tamano_esperado_respuesta(cabeza, parcial_206);
            const auto validador = cabeza.cabecera("ETag").value_or(cabeza.cabecera("Last-Modified").value_or(""));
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
                fichero.fd = ::openat(carpeta, parcial.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
                if (fichero.fd < 0 && errno != ELOOP) {
                    return std::unexpected("No se pudo abrir el temporal: " + texto_errno(errno));
                }
                // Anything but the same regular file, at least that long (a link put in its place),
                // starts over from the first byte; what it holds past the flushed length goes.
                struct stat st {};
                if (fichero.fd < 0 || !parcial_propio(fichero.fd, "", mio, {}) || ::fstat(fichero.fd, &st) != 0 ||
                    !S_ISREG(st.st_mode) ||
                    static_cast<std::uint64_t>(st.st_size) < desde ||
                    (static_cast<std::uint64_t>(st.st_size) > desde &&
                     ::ftruncate(fichero.fd, static_cast<off_t>(desde)) != 0)) {
                    return std::unexpected(std::string(kMarcaReinicio));
                }
                marcado = cola.entorno.marcar_parciales && lleva_marca(fichero.fd, marca);
                volcado.empezar(fichero.fd, desde, cola.entorno.bytes_por_asiento);
                contador.sumar(desde);
            } else {
                desde = 0;
                // The new answer's record, on record before its first byte, so a resume never trusts
                // bytes of an answer it did not see; with what the new file is, noted before the file
                // takes its name (where the file system makes files without one), so that nothing
                // under that name is ever taken for it but that file. When an earlier record of this
                // file may be in a state file on the disk (it would describe the old bytes, or a name
                // the old file was to take), the new one replaces it there, and reaches the disk,
                // before the old file goes and before a byte of the new one is written: a power cut
                // never leaves the old record beside the new bytes, even where the state and the file
                // lie on different file systems. The new record names the old file too, until it is
                // gone. Otherwise, where the file carries its mark (which says whose it is), the
                // record is written once the first piece is and more is to come (before that there is
                // nothing to resume, and a file that arrives in one piece costs no write at all);
                // without the mark, on the disk before the file takes its name.
                paso(cola, "parcial:borrar");
                const bool anotado_antes = parcial_quizas_anotado(h, t.indice);
                auto preparar = [&](int fd) -> std::expected<void, std::string> {
                    marcado = cola.entorno.marcar_parciales && marcar(fd, marca);
                    const auto v = version_en(fd, "");
                    ParcialRegistrado nuevo{reclamo.ruta().string(), esperado, validador};
                    if (!propio_id.empty()) {
                        // Our unvouched file, known by the record alone, stays known as ours until it
                        // is replaced (a kill meanwhile must not leave it to pass for the person's).
                        nuevo.colocado = (destino.parent_path() / propio).string();
                        nuevo.colocado_id = propio_id;
                    }
                    nuevo.parcial_id = v ? texto_version(*v) : std::string();
                    nuevo.anterior_id = mio;
                    const bool habia = registrar_parcial(b, t.indice, std::move(nuevo));
                    if (habia || anotado_antes || !marcado) {
                        // Without its mark, the record is all that ever tells the file for ours:
                        // it reaches the disk before any name of the file can.
                        if (!anotar_estado_bajada(cola, h, true)) {
                            return std::unexpected(std::string(kSinEstado));
                        }
                        paso(cola, "parcial:anotado");
                    } else {
                        anotar_tras_primer_trozo = true;
                    }
                    return {};
                };
                auto no_creado = [&](int e) -> std::expected<red::Receptor, std::string> {
                    std::string texto = "No se pudo crear el fichero: " + texto_errno(e);
                    if (!sin_espacio(e)) return std::unexpected(std::move(texto));
                    mensaje_disco = std::move(texto);
                    return std::unexpected(std::string(kMarcaDisco));
                };
                // Only this file's own partial file gives way (a link itself, never its target);
                // anything else under the name stays, and this one then fails to take it.
                auto creado = crear_parcial(carpeta, parcial, preparar, borrar_mio);
                if (!creado) {
                    if (auto* texto = std::get_if<std::string>(&creado.error())) return std::unexpected(std::move(*texto));
                    const int e = std::get<int>(creado.error());
                    if (e == EEXIST) return std::unexpected(std::string(kMarcaOcupado));
                    return no_creado(e);
                }
                const auto v = version_en(creado->fd, "");
                mio = v ? texto_version(*v) : std::string();
                fichero = std::move(*creado);
                paso(cola, "parcial:creado");
                volcado.empezar(fichero.fd, 0, cola.entorno.bytes_por_asiento);
            }
            return [&](std::string_view trozo) -> std::expected<void, std::string> {
                while (!trozo.empty()) {
                    const ssize_t n = ::write(fichero.fd, trozo.data(), trozo.size());
                    if (n < 0 && errno == EINTR) continue;
                    if (n <= 0) {
                        error_escritura = n == 0 ? EIO : errno;
                        if (!sin_espacio(error_escritura)) return std::unexpected(std::string("escritura"));
                        mensaje_disco = "No se pudo escribir: " + texto_errno(error_escritura);
                        return std::unexpected(std::string(kMarcaDisco));
                    }
                    trozo.remove_prefix(static_cast<std::size_t>(n));
                    contador.sumar(static_cast<std::uint64_t>(n));
                    const auto asentado = volcado.asentado();
                    const auto lanzado = volcado.lanzado();
                    if (const int e = volcado.escrito(static_cast<std::size_t>(n)); e != 0) {
                        error_escritura = e;
                        fallo_volcado = true;
                        if (!sin_espacio(e)) return std::unexpected(std::string("escritura"));
                        mensaje_disco = "No se pudo escribir: " + texto_errno(e);
                        return std::unexpected(std::string(kMarcaDisco));
                    }
                    if (volcado.asentado() != asentado) {
                        anotar_asentado(cola, h, t.indice, reclamo.ruta(), volcado.asentado());
                        paso(cola, "parcial:asentado");
                    } else if (volcado.lanzado() != lanzado) {
                        paso(cola, "parcial:ventana");
                    }
                }
                if (anotar_tras_primer_trozo) {
                    anotar_tras_primer_trozo = false;
                    if (esperado == 0 || contador.total < esperado) anotar_estado_bajada(cola, h);
                } else {
                    // The state file follows a long transfer too (at most one write per 3 s).
                    guardar_estado_bajada(cola, h, false);
                }
                paso(cola, "parcial:trozo");
                return {};
            };
        };

        auto r = red::enviar(cliente, p);
        // A transfer that stops short (a pause, the closing, a broken body, a refused token, a
        // write the disk refused) leaves its partial file for the next attempt or run: the bytes
        // written so far go on the disk now, so that one resumes from all of them. Not after a
        // failed write-back: those bytes are not what was written.
        if (!r && fichero.fd >= 0 && !fallo_volcado && r.error().texto != kMarcaReinicio) {
            if (const int e = volcado.asentar(); e != 0) {
                if (sin_espacio(e)) return DiscoLleno{"No se pudo escribir: " + texto_errno(e)};
                return Error{"No se pudo escribir: " + texto_errno(e)};
            }
            anotar_asentado(cola, h, t.indice, reclamo.ruta(), volcado.asentado());
        }
        if (!r) {
            const auto& f = r.error();
            if (f.tipo == red::TipoFallo::Cancelada) return Detener{};
            if (f.tipo == red::TipoFallo::Receptor && f.texto == kMarcaReinicio) {
                if (reiniciado) return Reintentar{"El servidor no acepta el rango pedido"};
                reiniciado = true;
                fichero.cerrar();
                soltar_parcial(cola, h, t.indice);
                borrar_mio();
                desde = 0;
                continue;
            }
            if (f.tipo == red::TipoFallo::Receptor && f.texto == kMarcaDisco) return DiscoLleno{mensaje_disco};
            // The next attempt's partial file takes another name.
            if (f.tipo == red::TipoFallo::Receptor && f.texto == kMarcaOcupado) {
                return Reintentar{"No se pudo crear el fichero: " + texto_errno(EEXIST)};
            }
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
            fichero.cerrar();
            soltar_parcial(cola, h, t.indice);
            borrar_mio();
            if (desde > 0 && !reiniciado) {
                desde = 0;
                reiniciado = true;
                continue;
            }
            return Error{"El servidor no acepta el rango pedido"};
        }
        if (estado < 200 || estado > 299) return Reintentar{"El servidor respondio " + red::texto_estado(estado)};

        std::uint64_t tam = 0;
        std::optional<std::uint64_t> vaciado;  // the length on the disk before the rename
        if (fichero.fd >= 0) {
            (void)fijar_hora_escritura(fichero.fd, hora_colocada(t.fichero.m));
            struct stat st {};
            if (::fstat(fichero.fd, &st) == 0) tam = static_cast<std::uint64_t>(st.st_size);
            // The version it is placed with goes on its mark: only while it is still that version is
            // it taken for ours after a restart. Without it, it goes the unmarked way.
            if (marcado) {
                const auto con_version = marcar_colocado(fichero.fd, marca);
                if (!con_version) return Error{"No se pudo guardar el fichero: " + texto_errno(con_version.error())};
                marcado = *con_version;
            }
            // Marked, it is flushed with the others placed before the next state save, which
            // then vouches for its size on its mark; unmarked, nothing could tell a whole file
            // from one whose bytes never reached the disk: its data goes first.
            int e = marcado ? volcado.terminar() : volcado.asentar();
            if (e == 0 && !marcado) {
                vaciado = tam;
                paso(cola, "parcial:vaciado");
            }
            // A write the file system refuses may show only when the file is closed.
            if (fichero.cerrar() != 0 && e == 0) e = errno;
            if (e != 0) {
                if (sin_espacio(e)) return DiscoLleno{"No se pudo escribir: " + texto_errno(e)};
                return Error{"No se pudo escribir: " + texto_errno(e)};
            }
        }
        if (esperado != 0 && tam != esperado) {
            soltar_parcial(cola, h, t.indice);
            borrar_mio();
            return Reintentar{"Descarga incompleta"};
        }
        std::function<void(const std::string&)> antes_de_renombrar;
        bool anotado = false;
        if (!marcado) {
            antes_de_renombrar = [&](const std::string& objetivo) {
                anotar_colocacion(cola, h, t.indice, destino.parent_path() / objetivo,
                                  identidad_en(carpeta, parcial).value_or(""), vaciado);
                anotado = true;
                paso(cola, "colocado:anotado");
            };
        }
        // Our unvouched file is replaced only while it is still ours: the version found, holding
        // nothing but what a power cut leaves of the document (anything else in it is the person's,
        // and the policy then decides, as for any file).
        bool sigue_propio = false;
        if (!propio.empty() && sigue_igual(carpeta, propio, propio_visto)) {
            // A long file is read whole: the closing does not wait for it.
            const auto restos = restos_del_documento(carpeta, propio, parcial, [&cola] { return !cola.cerrando; });
            if (!restos) return Detener{};
            sigue_propio = *restos;
        }
        const auto colocado = colocar(carpeta, parcial, mio, nombre, t.politica, marcado ? marca : std::string(),
                                      sigue_propio ? propio : std::string(), antes_de_renombrar);
        if (!colocado) {
            if (anotado) anular_colocacion(cola, h, t.indice);
            // Another file under the partial file's name: the document is fetched again, into a
            // partial file of another name.
            if (colocado.error() == kParcialSustituido) {
                soltar_parcial(cola, h, t.indice);
                return Reintentar{"El fichero temporal fue sustituido por otro"};
            }
            std::string texto = "No se pudo guardar el fichero: " + texto_errno(colocado.error());
            if (sin_espacio(colocado.error())) return DiscoLleno{std::move(texto)};
            return Error{std::move(texto)};
        }
        paso(cola, "colocado");
        return Hecho{colocado->codigo, contador.entregar(), 0, partes_carpeta, colocado->nombre,
                     marcado ? marca : std::string()};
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
            std::optional<std::string> error, Hecho* hecho = nullptr) {
    {
        // A saved file's record and bytes go in the same step as its result: a state snapshot taken
        // by another worker in between would hold neither, and a resume would save the file again
        // under a copy name, or count its bytes twice.
        const std::lock_guard l(h->mutex);
        if (i < h->res.size()) h->res[i] = codigo;
        std::optional<ParcialRegistrado> registro;
        if (const auto p = h->parciales.find(i); p != h->parciales.end()) {
            if (!error) {
                registro = std::move(p->second);
                h->parciales.erase(p);
            }
        }
        if (error) h->errores[i] = std::move(*error);
        if (hecho != nullptr) {
            h->bytes_hechos += hecho->previos;
            h->bytes_en_curso = restar(h->bytes_en_curso, hecho->en_curso);
            if (!hecho->nombre.empty()) {
                // Saved, not yet known to be on the disk: the state file calls it pending until the
                // next save's flush.
                h->por_asentar.insert_or_assign(i, PorAsentar{std::move(hecho->carpeta), std::move(hecho->nombre),
                                                              hecho->en_curso + hecho->previos, std::move(registro),
                                                              std::move(hecho->marca)});
            }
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
            anotar(cola, app, h, t.indice, x->codigo, std::nullopt, x);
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
        if (auto* x = std::get_if<DiscoLleno>(&r)) {
            // A full disk fails every later file too: pause instead, say why (once per run, apart
            // from the files' errors), and let the page resume once there is room. The partial
            // file stays for that.
            bool primero = false;
            {
                const std::lock_guard l(h->mutex);
                if (h->error_pausa.empty()) {
                    h->error_pausa = x->mensaje;
                    primero = true;
                }
            }
            h->pausa = true;
            if (primero) app.mostrar_aviso("Descarga en pausa", x->mensaje, "");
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
