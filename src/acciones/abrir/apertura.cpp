#include "acciones/abrir/apertura.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <optional>
#include <stop_token>
#include <variant>

#include "acciones/abrir/bloqueo.h"
#include "acciones/abrir/linea.h"
#include "acciones/abrir/limpieza.h"
#include "acciones/abrir/marcas.h"
#include "acciones/configuracion/configuracion.h"
#include "plataforma/abrir_con.h"
#include "red/api.h"
#include "util/presupuesto_espera.h"
#include "red/estado_http.h"
#include "red/fichero.h"

namespace quendra {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTextoSinEstado = "el estado de los documentos abiertos no está disponible";

std::int64_t segundos_ahora() {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(RelojPared::now().time_since_epoch()).count();
    return std::max<std::int64_t>(s, 0);
}

std::string mensaje_bajada(const std::expected<red::Bajada, red::FalloRed>& bajada) {
    if (bajada) return "El servidor respondió " + red::texto_estado(bajada->respuesta.estado);
    const auto& fallo = bajada.error();
    if (fallo.tipo == red::TipoFallo::Receptor) return "No se pudo escribir el temporal: " + fallo.texto;
    if (fallo.con_respuesta()) return "Error leyendo la descarga: " + fallo.texto;
    return "No se pudo conectar: " + fallo.texto;
}

// The listed copy of the document of `p` (error lines have none).
std::vector<DocumentoAbierto>::iterator copia_listada(EstadoAbrir& estado, const ParametrosAbrir& p) {
    return std::find_if(estado.documentos.begin(), estado.documentos.end(), [&](const DocumentoAbierto& d) {
        return !d.ruta.empty() && es_del_documento(d, p.servidor, p.clave);
    });
}

void abrir_y_avisar(const ParametrosAbrir& p, const std::string& ruta) {
    if (abrir_con_programa_asociado(ruta)) avisar_abierto(p.servidor, p.token, p.clave);
}

// Its `ruta` is set where the copy is placed. `editable` without `bloqueo`: the server granted a
// lock that may be lost, which the upkeep asks for again.
DocumentoAbierto entrada_nueva(const ParametrosAbrir& p, bool bloqueo, bool editable, const std::string& mensaje_bloqueo,
                               const std::optional<VersionCopia>& version) {
    DocumentoAbierto d;
    d.clave = p.clave;
    d.nombre = p.nombre;
    d.estado = bloqueo ? "Abierto" : std::string(kAbiertoSinBloqueo) + mensaje_bloqueo + ")";
    d.servidor = p.servidor;
    d.token = p.token;
    d.abierto_en = RelojMonotono::now();
    programar_renovacion(d, RelojPared::now(), d.abierto_en, std::chrono::seconds(3600));
    if (version) anotar_version(d, *version);
    d.bloqueo_activo = bloqueo;
    d.editable = editable;
    return d;
}

// Flushes a file, or a folder's names, to disk; false with errno set on failure.
bool volcar(const fs::path& ruta, int modo) {
    const int fd = ::open(ruta.c_str(), modo | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    errno = error;
    return ok;
}

// Flushes a whole download whose last-write time is first set back by more than the timestamp
// granularity: any save after it carries a later time on any file system, so the placed version is
// settled from the start and its marker may stand for it. False with errno set on failure.
bool volcar_asentada(const fs::path& ruta) {
    const int fd = ::open(ruta.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = fijar_hora_escritura(fd, hora_asentada(HoraFichero::clock::now())) && ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    errno = error;
    return ok;
}

// Names tried for one copy before the open gives up.
constexpr std::uint32_t kNombresPorCopia = 100;

// What placing a downloaded copy came to.
struct CopiaColocada {
    fs::path ruta;
    // It took the place of a copy an upload of which got no answer: no marker stands for it.
    bool sin_marca = false;
};
// The listed copy changed while the document was opened again: it stays the document's copy, with
// this open's lock, and the download is not placed.
struct CopiaConservada {
    std::string ruta;
};
struct CopiaNoColocada {
    std::string mensaje;
};
// Closing started: nothing is listed.
struct AperturaParada {};
using Colocacion = std::variant<CopiaColocada, CopiaConservada, CopiaNoColocada, AperturaParada>;

// The entry the open looked at and may replace: a copy that gave its lock back, is editable and had
// no change waiting. It stays listed while the open runs (its line keeps the uploads and the upkeep
// off it), so a failed open leaves it as it was.
struct Previa {
    DocumentoAbierto entrada;
    // The copy's version when the open looked at it.
    std::optional<VersionCopia> vista;
};

std::vector<DocumentoAbierto>::iterator entrada_previa(EstadoAbrir& estado, const ParametrosAbrir& p,
                                                       const Previa& previa) {
    return std::find_if(estado.documentos.begin(), estado.documentos.end(), [&](const DocumentoAbierto& d) {
        return d.ruta == previa.entrada.ruta && !d.es_error && es_del_documento(d, p.servidor, p.clave);
    });
}

void quitar_bloqueo_en_apertura(EstadoAbrir& estado, const ParametrosAbrir& p) {
    std::erase_if(estado.bloqueos_en_apertura, [&](const BloqueoTenido& b) {
        return b.clave == p.clave && mismo_servidor(b.servidor, p.servidor);
    });
}

// Renames the flushed download into place and lists a normal copy (`entrada`), under the list's
// lock; looking at the candidate names and the rename are the only file work done there. When the
// entry the open looked at (`previa`) saw its copy change meanwhile (a save in the editor still open
// on it), that copy is kept, with this open's lock and its old version, so the save goes up; else it
// is replaced in place, under its own name only, since the editor may still have that name open:
// its entry vouches that the server has it, marker or not. Any other copy goes to the first of the
// names `destino(1)`, `destino(2)`... that is free for it (nombre_libre_para_copia): another
// document's copy, a marker and anything this run did not place are never replaced. When nothing is
// placed, `previa` stays listed as it was.
Colocacion colocar(EstadoAbrir& estado, const ParametrosAbrir& p, const fs::path& parcial,
                   const std::function<fs::path(std::uint32_t)>& destino, std::optional<DocumentoAbierto> entrada,
                   const std::optional<Previa>& previa, const std::function<bool()>& parar) {
    std::lock_guard lock(estado.mutex_documentos);
    if (parar()) return AperturaParada{};
    std::optional<DocumentoAbierto> quitada;
    if (entrada && previa) {
        const auto it = entrada_previa(estado, p, *previa);
        if (it != estado.documentos.end()) {
            if (version_copia(it->ruta) != previa->vista) {
                it->bloqueo_activo = entrada->bloqueo_activo;
                it->bloqueo_dudoso = entrada->bloqueo_dudoso;
                it->editable = entrada->editable;
                it->token = entrada->token;
                it->estado = entrada->estado;
                it->renovar_en = entrada->renovar_en;
                it->renovar_en_monotono = entrada->renovar_en_monotono;
                it->abierto_en = RelojMonotono::now();
                it->libre_desde.reset();
                quitar_bloqueo_en_apertura(estado, p);
                return CopiaConservada{it->ruta};
            }
            quitada = *it;
            estado.documentos.erase(it);
        }
    }
    const auto devolver = [&] {
        if (quitada) estado.documentos.push_back(std::move(*quitada));
    };
    const IdDocumento documento{p.servidor, p.clave};
    std::optional<fs::path> libre;
    if (quitada) {
        if (!nombre_libre_para_copia(estado, quitada->ruta, documento, true)) {
            devolver();
            return CopiaNoColocada{"el nombre de la copia abierta no está libre"};
        }
        libre = quitada->ruta;
    }
    for (std::uint32_t n = 1; n <= kNombresPorCopia && !libre; ++n) {
        auto candidato = destino(n);
        if (nombre_libre_para_copia(estado, candidato, documento)) libre = std::move(candidato);
    }
    if (!libre) {
        devolver();
        return CopiaNoColocada{"no queda un nombre libre para la copia"};
    }
    if (::rename(parcial.c_str(), libre->c_str()) != 0) {
        std::string mensaje = std::strerror(errno);
        devolver();
        return CopiaNoColocada{std::move(mensaje)};
    }
    estado.copias_colocadas[libre->string()] = documento;
    if (!entrada) return CopiaColocada{*libre};
    entrada->ruta = libre->string();
    // A late upload of the old copy may still land over this version.
    entrada->subida_dudosa = quitada && quitada->subida_dudosa;
    const bool sin_marca = entrada->subida_dudosa;
    estado.documentos.push_back(std::move(*entrada));
    quitar_bloqueo_en_apertura(estado, p);
    return CopiaColocada{*libre, sin_marca};
}

}  // namespace

namespace {

// The bytes an open's parameters keep: a page's texts, of any size.
std::size_t bytes_retenidos(const ParametrosAbrir& p) {
    auto buffer = [](const std::string& s) { return s.capacity() > 15 ? s.capacity() + 1 : 0; };
    return sizeof p + buffer(p.clave) + buffer(p.nombre) + buffer(p.titulo) + buffer(p.servidor) + buffer(p.token) +
           (p.version ? buffer(*p.version) : 0);
}

}  // namespace

std::expected<void, std::string> abrir_documento(Aplicacion& app, const MapaTextos& params, OrigenApertura origen) {
    auto p = resolver_parametros(params);
    if (!p) return {};
    EstadoAbrir* estado = app.estado_abrir();
    if (estado == nullptr) return std::unexpected(std::string(kTextoSinEstado));
    const auto configurado = leer_servidor(app);
    // Any web page can start a deep link: it gets the configured server and nothing else.
    static const std::vector<PatronUrl> ninguno;
    const auto& admitidos = origen == OrigenApertura::enlace ? ninguno : estado->origenes_admitidos;
    auto servidor = servidor_admitido(p->servidor, configurado, admitidos);
    if (!servidor) return std::unexpected(servidor.error());
    p->servidor = std::move(*servidor);
    p->servidor_configurado = es_servidor_configurado(p->servidor, configurado);
    // The open waits for a pool task and then behind whatever of its document is on its way, for as
    // long as a server takes: what it keeps meanwhile is charged to the process's bound on waiting
    // calls, and with no room the open is refused busy.
    auto cargo = cargar_espera(bytes_retenidos(*p));
    if (!cargo) return std::unexpected(std::move(cargo.error()));
    app.lanzar_tarea([&app, estado, p = std::move(*p), cargo = std::move(*cargo)] {
        abrir_documento_tarea(app, *estado, p, cargo);
    });
    return {};
}

std::expected<void, std::string> abrir_documento_cmd(Aplicacion& app, const MapaTextos& params) {
    return abrir_documento(app, params);
}

void abrir_documento_enlace(Aplicacion& app, const MapaTextos& params) {
    if (auto r = abrir_documento(app, params, OrigenApertura::enlace); !r) {
        app.mostrar_aviso("No se abre el documento", r.error(), "");
    }
}

void lanzar_aviso_en_edicion(Aplicacion& app, const std::string& titulo, const std::string& por) {
    std::string texto = "El documento «" + titulo + "» está abierto para editar por " + por +
                        ".\n\nSe abrirá una copia de solo lectura: lo que cambies en ella no se guardará en Quendra.";
    app.lanzar_tarea([&app, texto = std::move(texto)] {
        app.confirmar("Documento en edición", texto, "Entendido", std::nullopt);
    });
}

namespace {

// A whole download of the document, flushed under a partial name in the session folder, and the
// copy's names; or the text of the error line.
struct Descargada {
    fs::path parcial;
    std::function<fs::path(std::uint32_t)> destino;  // the copy's name, then "(2)"...
};

// `cancelada`: closing has started, and the download is cut off.
std::expected<Descargada, std::string> bajar_copia(EstadoAbrir& estado, const ParametrosAbrir& p, TipoCopia tipo,
                                                   const std::function<bool()>& cancelada) {
    std::string url = red::url_documento(p.servidor, p.clave);
    if (tipo == TipoCopia::sin_sync && p.version) url += "?version=" + red::codificar_segmento(*p.version);
    // The folder comes first: the download streams into a partial file inside it.
    std::error_code ec;
    if (estado.carpeta_sesion.empty()) {
        return std::unexpected(std::string("No se pudo crear la carpeta temporal: no hay carpeta de sesión"));
    }
    fs::create_directories(estado.carpeta_sesion, ec);
    if (ec) return std::unexpected("No se pudo crear la carpeta temporal: " + ec.message());

    // A partial file of its own, so the copy is replaced only by a whole document. Its stamp lets a
    // later sweep tell a crashed run's.
    const fs::path parcial = ruta_descarga_parcial(estado.carpeta_sesion);
    red::Cliente cliente;
    auto peticion = red::peticion_api("GET", url, p.token);
    peticion.cancelada = cancelada;
    const auto bajada = red::bajar_a_fichero(cliente, std::move(peticion), parcial);
    if (!bajada || !bajada->respuesta.exito()) {
        fs::remove(parcial, ec);
        return std::unexpected(mensaje_bajada(bajada));
    }
    const auto otro_servidor = p.servidor_configurado ? std::nullopt : std::optional<std::string>(p.servidor);
    const std::int64_t segundos = segundos_ahora();
    const std::string nombre = nombre_copia(tipo, p.nombre, p.clave, p.version, segundos, otro_servidor);
    if (nombre.find('\0') != std::string::npos) {
        fs::remove(parcial, ec);
        return std::unexpected(std::string("No se pudo escribir el temporal: el nombre del documento no es válido"));
    }
    // Flushed before it takes the copy's name, so a crash never leaves a half-written copy.
    if (!volcar_asentada(parcial)) {
        const std::string mensaje = std::strerror(errno);
        fs::remove(parcial, ec);
        return std::unexpected("No se pudo escribir el temporal: " + mensaje);
    }
    const fs::path carpeta = estado.carpeta_sesion;
    auto destino = [carpeta, nombre, tipo, p, segundos, otro_servidor](std::uint32_t n) {
        if (n == 1) return carpeta / nombre;
        const auto otro = otro_servidor ? std::optional<std::string_view>(*otro_servidor) : std::nullopt;
        return carpeta / nombre_copia(tipo, p.nombre, p.clave, p.version, segundos, otro, n);
    };
    return Descargada{parcial, std::move(destino)};
}

// Sends "liberar" for a lock this open may hold and leaves the document; a release without answer
// is queued, noted as such, so that it is sent again and a later lock knows it may still land.
void devolver_bloqueo(EstadoAbrir& estado, const ParametrosAbrir& p) {
    const auto r = cambiar_estado_documento(p.servidor, p.token, p.clave, "liberar", estado.limite_bloqueo);
    if (const auto* sin = std::get_if<SinRespuesta>(&r)) {
        std::lock_guard lock(estado.mutex_pendientes);
        estado.pendientes.push_back({p.clave, p.servidor, p.token, RelojMonotono::now(), sin->mensaje});
    }
}

// The open of a document to sync, on its line: nothing else of the document runs meanwhile, and a
// second open of it runs after this one and finds its entry. `parada`: the lines' stop when the open
// was asked for.
void abrir_en_linea(Aplicacion& app, EstadoAbrir& estado, const ParametrosAbrir& p, const std::stop_token& parada) {
    // Closing has started: nothing more is asked, listed or started, even if the lines take work
    // again (an update that could not start): closing gave back what this open may hold.
    const std::function<bool()> parar = [&] { return parada.stop_requested() || app.al_cerrar().stop_requested(); };
    if (parar()) return;

    // Step of reuse: an earlier entry's copy serves this open, unless its lock was given back, it may
    // be taken again and nothing of it waits to go up; then it is downloaded anew.
    std::optional<Previa> previa;
    std::optional<std::string> reutilizada;
    {
        std::lock_guard lock(estado.mutex_documentos);
        if (const auto it = copia_listada(estado, p); it != estado.documentos.end()) {
            if (it->bloqueo_activo || !it->editable || cambiado_desde_subida(*it)) {
                it->abierto_en = RelojMonotono::now();
                it->libre_desde.reset();
                reutilizada = it->ruta;
            } else {
                previa = Previa{*it, version_copia(it->ruta)};
            }
        }
    }
    if (reutilizada) {
        if (!parar()) abrir_y_avisar(p, *reutilizada);
        return;
    }
    // The lock of the entry looked at stays with it while it is listed; a queued release of the
    // document is taken over here (its lock, if the server still holds it, is this open's to give
    // back), before the lock is asked for.
    const bool previa_retiene = previa && retiene_bloqueo(previa->entrada);
    const auto quitado = quitar_pendiente_liberar(estado, p.servidor, p.clave);
    bool puede_tener = quitado.habia;
    {
        std::lock_guard lock(estado.mutex_documentos);
        estado.bloqueos_en_apertura.push_back({p.clave, p.servidor, p.token});
    }
    // Not cut off by closing, unlike the download: a request the server has not yet acted on could
    // land after the release closing sends. Its own limit is well within closing's.
    const auto r = cambiar_estado_documento(p.servidor, p.token, p.clave, "bloquear", estado.limite_bloqueo);
    // Granted, or an answer that came too late, which may still have been a grant.
    const auto* sin = std::get_if<SinRespuesta>(&r);
    const bool concedido = std::holds_alternative<Bloqueado>(r);
    puede_tener = puede_tener || concedido || (sin && sin->tarde);

    // Leaving without a listed copy: a lock this open may hold goes back, unless the entry it looked
    // at, still listed, holds it.
    const auto soltar = [&] {
        {
            std::lock_guard lock(estado.mutex_documentos);
            quitar_bloqueo_en_apertura(estado, p);
        }
        if (puede_tener && !previa_retiene) devolver_bloqueo(estado, p);
    };
    const auto fallar = [&](const std::string& mensaje) {
        soltar();
        anotar_error_documento(app, estado, p.servidor, p.clave, p.nombre, mensaje);
    };
    if (parar()) {
        soltar();
        return;
    }

    TipoCopia tipo = TipoCopia::normal;
    bool bloqueo = false;
    bool editable = false;
    std::string mensaje_bloqueo;
    if (concedido && quitado.sin_respuesta) {
        // A release of the document that got no answer may still land and take this lock: the copy
        // is not shown as locked until the upkeep has asked again.
        editable = true;
        mensaje_bloqueo = *quitado.sin_respuesta;
    } else if (concedido) {
        bloqueo = true;
        editable = true;
    } else if (const auto* e = std::get_if<EnEdicion>(&r)) {
        lanzar_aviso_en_edicion(app, p.titulo, e->por);
        tipo = TipoCopia::solo_lectura;
    } else if (const auto* rechazo = std::get_if<Rechazado>(&r)) {
        mensaje_bloqueo = rechazo->mensaje;
    } else {
        mensaje_bloqueo = sin->mensaje;
    }

    const auto bajada = bajar_copia(estado, p, tipo, parar);
    if (!bajada) {
        if (parar()) {
            soltar();
            return;
        }
        fallar(bajada.error());
        return;
    }
    const fs::path& parcial = bajada->parcial;
    std::error_code ec;
    // The rename keeps the file and its times: this is the copy's version.
    const auto version = version_copia(parcial);
    std::optional<DocumentoAbierto> entrada;
    if (tipo == TipoCopia::normal) {
        entrada = entrada_nueva(p, bloqueo, editable, mensaje_bloqueo, version);
        // A lock this open may hold without knowing goes with the entry, to be given back with it.
        entrada->bloqueo_dudoso = !bloqueo && (puede_tener || (previa && previa->entrada.bloqueo_dudoso));
    }

    const auto colocacion = colocar(estado, p, parcial, bajada->destino, std::move(entrada), previa, parar);
    if (std::holds_alternative<AperturaParada>(colocacion)) {
        fs::remove(parcial, ec);
        soltar();
        return;
    }
    if (const auto* no = std::get_if<CopiaNoColocada>(&colocacion)) {
        fs::remove(parcial, ec);
        fallar("No se pudo escribir el temporal: " + no->mensaje);
        return;
    }
    if (const auto* conservada = std::get_if<CopiaConservada>(&colocacion)) {
        // The edit made meanwhile goes up on the next pass; the program opens that copy.
        fs::remove(parcial, ec);
        emitir_docs_actualizados(app, estado);
        if (!parar()) abrir_y_avisar(p, conservada->ruta);
        return;
    }
    // The new name reaches the disk with its folder; losing it loses nothing the server lacks.
    (void)volcar(estado.carpeta_sesion, O_RDONLY | O_DIRECTORY);
    const fs::path& destino = std::get<CopiaColocada>(colocacion).ruta;
    const bool sin_marca = std::get<CopiaColocada>(colocacion).sin_marca;

    if (tipo != TipoCopia::normal) {
        // A read-only copy lists nothing: a lock this open may hold (a queued release it took over)
        // goes back.
        soltar();
        fs::permissions(destino, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove, ec);
        marcar_sincronizado(estado, destino, version_copia(destino));
        if (!parar()) (void)abrir_con_programa_asociado(destino);
        return;
    }

    // Listed already (above); the program, "abierto" and the marker follow.
    if (!parar()) abrir_y_avisar(p, destino.string());
    if (!sin_marca) marcar_sincronizado(estado, destino, version);
    iniciar_limpieza(app, estado, p.servidor, p.token);
    emitir_docs_actualizados(app, estado);
}

// A copy that is not synced ("sinsync"): no lock and no entry, so no line either.
void abrir_sin_sync(Aplicacion& app, EstadoAbrir& estado, const ParametrosAbrir& p) {
    const auto fallar = [&](const std::string& mensaje) {
        anotar_error_documento(app, estado, p.servidor, p.clave, p.nombre, mensaje);
    };
    const std::function<bool()> parar = [&app, parada = parada_lineas(estado.lineas)] {
        return parada.stop_requested() || app.al_cerrar().stop_requested();
    };
    const auto bajada = bajar_copia(estado, p, TipoCopia::sin_sync, parar);
    if (!bajada) {
        if (!parar()) fallar(bajada.error());
        return;
    }
    std::error_code ec;
    const auto colocacion =
        colocar(estado, p, bajada->parcial, bajada->destino, std::nullopt, std::nullopt, [] { return false; });
    if (const auto* no = std::get_if<CopiaNoColocada>(&colocacion)) {
        fs::remove(bajada->parcial, ec);
        fallar("No se pudo escribir el temporal: " + no->mensaje);
        return;
    }
    (void)volcar(estado.carpeta_sesion, O_RDONLY | O_DIRECTORY);
    const fs::path& destino = std::get<CopiaColocada>(colocacion).ruta;
    fs::permissions(destino, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove, ec);
    marcar_sincronizado(estado, destino, version_copia(destino));
    (void)abrir_con_programa_asociado(destino);
}

}  // namespace

void abrir_documento_tarea(Aplicacion& app, EstadoAbrir& estado, const ParametrosAbrir& p, CargoEspera cargo) {
    app.mostrar_aviso("Abriendo documento", p.titulo, extension_aviso(p.nombre));
    if (p.sinsync) {
        abrir_sin_sync(app, estado, p);
        return;
    }
    // Behind whatever of the document is on its way (an upload, a release, an earlier open); closing
    // drops it if it has not started.
    (void)en_linea(
        estado.lineas, [&app](std::function<void()> t) { app.lanzar_tarea(std::move(t)); }, p.servidor, p.clave,
        [&app, &estado, p, parada = parada_lineas(estado.lineas), cargo = std::move(cargo)] {
            abrir_en_linea(app, estado, p, parada);
        });
}

}  // namespace quendra
