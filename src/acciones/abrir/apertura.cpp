#include "acciones/abrir/apertura.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <variant>

#include "acciones/abrir/bloqueo.h"
#include "acciones/abrir/limpieza.h"
#include "acciones/abrir/marcas.h"
#include "acciones/configuracion/configuracion.h"
#include "plataforma/abrir_con.h"
#include "red/api.h"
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

// An open that waits for the answer to a release of its document already on its way. No thread
// waits: the release's end, or closing, resumes it once as a task of its own.
struct EsperaLiberacion {
    std::uint64_t id = 0;  // the open's, set where it is registered
    std::atomic<std::size_t> quedan{0};  // releases still on their way
    std::atomic<bool> reanudada{false};
    std::function<void(std::uint64_t id, bool cierre)> reanudar;
    std::optional<std::stop_callback<std::function<void()>>> al_cerrar;
};

void reanudar_una_vez(EsperaLiberacion& e, bool cierre) {
    if (!e.reanudada.exchange(true)) e.reanudar(e.id, cierre);
}

// Registered as under way; `espera`: it must wait for a release on its way before it asks for the lock.
struct Registrada {
    std::uint64_t id = 0;
    bool espera = false;
};

// Step of reuse: the copy of an earlier entry that serves this open, or else its registration as
// under way. An open that replaces an entry which may hold the lock, or takes over a release still
// queued for it (the server may not have had it), starts as a possible holder of that lock: if it
// ends without a lock of its own, the lock is given back with it. A release of the document on its
// way to the server is waited for (`espera` is resumed when it ends), so that the server always
// sees it before this open's request for the lock.
std::variant<std::string, Registrada> reutilizar_o_registrar(EstadoAbrir& estado, const ParametrosAbrir& p,
                                                             const std::shared_ptr<EsperaLiberacion>& espera) {
    std::lock_guard lock(estado.mutex_documentos);
    bool puede_tener = false;
    if (const auto it = copia_listada(estado, p); it != estado.documentos.end()) {
        if (it->bloqueo_activo || !it->editable || cambiado_desde_subida(*it)) {
            it->abierto_en = RelojMonotono::now();
            it->libre_desde.reset();
            return it->ruta;
        }
        // Lock given back, may be taken again, nothing waiting: open it anew. The file stays.
        puede_tener = retiene_bloqueo(*it);
        estado.documentos.erase(it);
    }
    // Before the lock is asked for; inside the list's lock, so that no queue run sends this release
    // once the open has taken it over (an open under way keeps the queue from the document).
    const auto quitado = quitar_pendiente_liberar(estado, p.servidor, p.clave);
    const std::uint64_t id = ++estado.ultima_apertura;
    AperturaEnCurso apertura{id, p.servidor, p.clave, true, puede_tener || quitado.habia, {}, quitado.sin_respuesta};
    espera->id = id;
    for (auto& liberacion : estado.liberaciones_en_curso) {
        if (liberacion.clave != p.clave || !mismo_servidor(liberacion.servidor, p.servidor)) continue;
        apertura.tras_liberaciones.push_back(liberacion.id);
        liberacion.al_terminar.push_back([espera] {
            if (espera->quedan.fetch_sub(1) == 1) reanudar_una_vez(*espera, false);
        });
    }
    // Before the list is let go: no release can end, nor count down, sooner.
    espera->quedan = apertura.tras_liberaciones.size();
    const Registrada r{id, !apertura.tras_liberaciones.empty()};
    estado.aperturas.push_back(std::move(apertura));
    return r;
}

// The answer to the lock request of the open `id` has come: from now on it holds the lock, or may
// hold it (the answer came too late to tell), or holds none unless another open leaves it one.
// Answers why a lock granted to it is doubtful (a release it took over got no answer), if it is.
std::optional<std::string> anotar_respuesta_bloqueo(EstadoAbrir& estado, std::uint64_t id, bool puede_tener) {
    std::lock_guard lock(estado.mutex_documentos);
    for (auto& a : estado.aperturas) {
        if (a.id != id) continue;
        a.esperando = false;
        if (puede_tener) a.puede_tener = true;
        return a.liberacion_sin_respuesta;
    }
    return std::nullopt;
}

void abrir_y_avisar(const ParametrosAbrir& p, const std::string& ruta) {
    if (abrir_con_programa_asociado(ruta)) avisar_abierto(p.servidor, p.token, p.clave);
}

void quitar_apertura(EstadoAbrir& estado, std::uint64_t id) {
    std::erase_if(estado.aperturas, [&](const AperturaEnCurso& a) { return a.id == id; });
}

// Ends the registration of the open `id`, which lists no copy holding a lock, and tells whether it
// must give the document's lock back: it holds or may hold it, and nobody else here does, nor waits
// for the server's answer. The server keeps one lock per document, so giving it back for one gives it
// back for all, and an open still waiting may be being granted that very lock. When someone remains,
// the opens under way take the lock over: one that ends without a lock of its own gives it back in
// turn. All in one step under the list's lock, which the caller holds, so that two failing opens
// never each leave the giving back to the other. The release to send is marked as on its way in
// the same step (its id is answered; 0 for none), so that a later open waits for its answer.
std::uint64_t terminar_apertura(EstadoAbrir& estado, std::uint64_t id, const ParametrosAbrir& p) {
    const auto it = std::find_if(estado.aperturas.begin(), estado.aperturas.end(),
                                 [&](const AperturaEnCurso& a) { return a.id == id; });
    if (it == estado.aperturas.end()) return 0;
    const bool tiene = it->puede_tener;
    estado.aperturas.erase(it);
    if (!tiene) return 0;
    if (!bloqueo_tenido(estado, p.servidor, p.clave)) return marcar_liberacion(estado, p.servidor, p.clave);
    for (auto& a : estado.aperturas) {
        if (a.clave == p.clave && mismo_servidor(a.servidor, p.servidor)) a.puede_tener = true;
    }
    return 0;
}

// Sends the release that terminar_apertura marked (`liberacion`; 0: none), then ends its mark.
void liberar_marcada(EstadoAbrir& estado, const ParametrosAbrir& p, std::uint64_t liberacion) {
    if (liberacion == 0) return;
    const auto r = cambiar_estado_documento(p.servidor, p.token, p.clave, "liberar");
    std::optional<std::string> sin_respuesta;
    if (const auto* sin = std::get_if<SinRespuesta>(&r)) sin_respuesta = sin->mensaje;
    std::vector<std::function<void()>> reanudar;
    {
        std::lock_guard lock(estado.mutex_documentos);
        reanudar = desmarcar_liberacion(estado, liberacion, sin_respuesta);
    }
    for (auto& f : reanudar) f();
}

// Whether the open `id` holds or may hold the document's lock; the caller holds the list's lock.
bool apertura_puede_tener(const EstadoAbrir& estado, std::uint64_t id) {
    return std::any_of(estado.aperturas.begin(), estado.aperturas.end(),
                       [&](const AperturaEnCurso& a) { return a.id == id && a.puede_tener; });
}

// Whatever road an open leaves by, it is no longer under way.
struct FinApertura {
    EstadoAbrir& estado;
    std::uint64_t id;
    FinApertura(EstadoAbrir& e, std::uint64_t i) : estado(e), id(i) {}
    FinApertura(const FinApertura&) = delete;
    FinApertura& operator=(const FinApertura&) = delete;
    ~FinApertura() {
        if (id == 0) return;
        std::lock_guard lock(estado.mutex_documentos);
        quitar_apertura(estado, id);
    }
};

// Its `ruta` is set where the copy is placed. `editable` without `bloqueo`: the server granted a
// lock that may be lost, which the upkeep asks for again.
DocumentoAbierto entrada_nueva(const ParametrosAbrir& p, bool bloqueo, bool editable, const std::string& mensaje_bloqueo,
                               std::optional<HoraFichero> mtime) {
    DocumentoAbierto d;
    d.clave = p.clave;
    d.nombre = p.nombre;
    d.estado = bloqueo ? "Abierto" : std::string(kAbiertoSinBloqueo) + mensaje_bloqueo + ")";
    d.servidor = p.servidor;
    d.token = p.token;
    d.abierto_en = RelojMonotono::now();
    d.renovar_en = RelojPared::now() + std::chrono::seconds(3600);
    d.mtime = mtime;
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

// Names tried for one copy before the open gives up.
constexpr std::uint32_t kNombresPorCopia = 100;

// What placing a downloaded copy came to.
struct CopiaColocada {
    fs::path ruta;
    std::uint64_t liberacion = 0;  // an unlisted copy: as terminar_apertura tells
};
// Another open of the document listed its copy meanwhile; this one's file was not placed.
struct CopiaDeOtraApertura {
    std::string ruta;
    bool lista_cambiada = false;  // that entry took over this open's lock
};
struct CopiaNoColocada {
    std::string mensaje;
    std::uint64_t liberacion = 0;  // as terminar_apertura tells
};
using Colocacion = std::variant<CopiaColocada, CopiaDeOtraApertura, CopiaNoColocada>;

// Renames the flushed download into place and lists a normal copy (`entrada`), all under the
// list's lock, so that no other open lists a copy between the lookup and the rename; looking at the
// candidate names and the rename are the only file work done there. A copy of this document that
// another open listed meanwhile stays as it is, since its user may already be editing it, and takes
// over this open's lock when it had none. The copy goes to the first of the names `destino(1)`,
// `destino(2)`... that is free for it (nombre_libre_para_copia): another document's copy, a marker
// and anything this run did not place are never replaced.
Colocacion colocar(EstadoAbrir& estado, std::uint64_t id, const ParametrosAbrir& p, const fs::path& parcial,
                   const std::function<fs::path(std::uint32_t)>& destino, std::optional<DocumentoAbierto> entrada) {
    std::lock_guard lock(estado.mutex_documentos);
    if (entrada) {
        // A lock this open may hold without knowing goes with the entry, to be given back with it.
        entrada->bloqueo_dudoso = !entrada->bloqueo_activo && apertura_puede_tener(estado, id);
        if (const auto it = copia_listada(estado, p); it != estado.documentos.end()) {
            const bool pasa = entrada->bloqueo_activo && !it->bloqueo_activo;
            if (!pasa && entrada->bloqueo_dudoso && !it->bloqueo_activo) it->bloqueo_dudoso = true;
            // A lock granted to this open may be lost: the upkeep asks for it again.
            if (!pasa && entrada->editable && !it->bloqueo_activo) it->editable = true;
            if (pasa) {
                it->bloqueo_activo = true;
                it->bloqueo_dudoso = false;
                it->editable = true;
                it->token = entrada->token;
                it->renovar_en = entrada->renovar_en;
                if (it->estado.starts_with(kAbiertoSinBloqueo)) it->estado = "Abierto";
            }
            it->abierto_en = RelojMonotono::now();
            it->libre_desde.reset();
            quitar_apertura(estado, id);
            return CopiaDeOtraApertura{it->ruta, pasa};
        }
    }
    const IdDocumento documento{p.servidor, p.clave};
    std::optional<fs::path> libre;
    for (std::uint32_t n = 1; n <= kNombresPorCopia && !libre; ++n) {
        auto candidato = destino(n);
        if (nombre_libre_para_copia(estado, candidato, documento)) libre = std::move(candidato);
    }
    if (!libre) {
        return CopiaNoColocada{"no queda un nombre libre para la copia", terminar_apertura(estado, id, p)};
    }
    if (::rename(parcial.c_str(), libre->c_str()) != 0) {
        std::string mensaje = std::strerror(errno);
        return CopiaNoColocada{std::move(mensaje), terminar_apertura(estado, id, p)};
    }
    estado.copias_colocadas[libre->string()] = documento;
    if (!entrada) return CopiaColocada{*libre, terminar_apertura(estado, id, p)};
    entrada->ruta = libre->string();
    estado.documentos.push_back(std::move(*entrada));
    quitar_apertura(estado, id);
    return CopiaColocada{*libre};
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
    app.lanzar_tarea([&app, estado, p = std::move(*p)] { abrir_documento_tarea(app, *estado, p); });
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

// The open from its lock request on; `id` is its registration (0 for a no-sync copy, which has none).
void seguir_apertura(Aplicacion& app, EstadoAbrir& estado, const ParametrosAbrir& p, std::uint64_t id) {
    const FinApertura fin{estado, id};

    TipoCopia tipo = p.sinsync ? TipoCopia::sin_sync : TipoCopia::normal;
    bool bloqueo = false;
    bool editable = false;
    std::string mensaje_bloqueo;
    if (!p.sinsync) {
        const auto r = cambiar_estado_documento(p.servidor, p.token, p.clave, "bloquear", estado.limite_bloqueo);
        // Granted, or an answer that came too late, which may still have been a grant.
        const auto* sin = std::get_if<SinRespuesta>(&r);
        const bool concedido = std::holds_alternative<Bloqueado>(r);
        const auto dudoso = anotar_respuesta_bloqueo(estado, id, concedido || (sin && sin->tarde));
        if (concedido && dudoso) {
            // A release of the document that got no answer may still land and take this lock: the
            // copy is not shown as locked until the upkeep has asked again.
            editable = true;
            mensaje_bloqueo = *dudoso;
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
    }
    // The lock is given back only when nobody else here holds it or waits for it: another open of
    // the document, or its listed copy, may hold the same lock (terminar_apertura).
    const auto anotar_fallo = [&](std::uint64_t liberacion, const std::string& mensaje) {
        liberar_marcada(estado, p, liberacion);
        anotar_error_documento(app, estado, p.servidor, p.clave, p.nombre, mensaje);
    };
    const auto fallar = [&](const std::string& mensaje) {
        std::uint64_t liberacion = 0;
        if (id != 0) {
            std::lock_guard lock(estado.mutex_documentos);
            liberacion = terminar_apertura(estado, id, p);
        }
        anotar_fallo(liberacion, mensaje);
    };

    std::string url = red::url_documento(p.servidor, p.clave);
    if (p.sinsync && p.version) url += "?version=" + red::codificar_segmento(*p.version);

    // The folder comes first: the download streams into a partial file inside it.
    std::error_code ec;
    if (estado.carpeta_sesion.empty()) {
        fallar("No se pudo crear la carpeta temporal: no hay carpeta de sesión");
        return;
    }
    fs::create_directories(estado.carpeta_sesion, ec);
    if (ec) {
        fallar("No se pudo crear la carpeta temporal: " + ec.message());
        return;
    }

    // A partial file of its own, so two opens at once never write into each other's, and the copy
    // is replaced only by a whole document. Its stamp lets a later sweep tell a crashed run's.
    const fs::path parcial = ruta_descarga_parcial(estado.carpeta_sesion);
    red::Cliente cliente;
    const auto bajada = red::bajar_a_fichero(cliente, red::peticion_api("GET", url, p.token), parcial);
    if (!bajada || !bajada->respuesta.exito()) {
        fs::remove(parcial, ec);
        fallar(mensaje_bajada(bajada));
        return;
    }

    const auto otro_servidor = p.servidor_configurado ? std::nullopt : std::optional<std::string_view>(p.servidor);
    const std::int64_t segundos = segundos_ahora();
    const std::string nombre = nombre_copia(tipo, p.nombre, p.clave, p.version, segundos, otro_servidor);
    if (nombre.find('\0') != std::string::npos) {
        fs::remove(parcial, ec);
        fallar("No se pudo escribir el temporal: el nombre del documento no es válido");
        return;
    }
    // Flushed before it takes the copy's name, so a crash never leaves a half-written copy.
    if (!volcar(parcial, O_RDONLY)) {
        const std::string mensaje = std::strerror(errno);
        fs::remove(parcial, ec);
        fallar("No se pudo escribir el temporal: " + mensaje);
        return;
    }
    const auto destino_numero = [&](std::uint32_t n) {
        return n == 1 ? estado.carpeta_sesion / nombre
                      : estado.carpeta_sesion /
                            nombre_copia(tipo, p.nombre, p.clave, p.version, segundos, otro_servidor, n);
    };
    // The rename keeps the file's times: this is the copy's last-write time.
    const auto mtime = fecha_modificacion(parcial);
    std::optional<DocumentoAbierto> entrada;
    if (tipo == TipoCopia::normal) entrada = entrada_nueva(p, bloqueo, editable, mensaje_bloqueo, mtime);

    const auto colocacion = colocar(estado, id, p, parcial, destino_numero, std::move(entrada));
    if (const auto* no = std::get_if<CopiaNoColocada>(&colocacion)) {
        fs::remove(parcial, ec);
        anotar_fallo(no->liberacion, "No se pudo escribir el temporal: " + no->mensaje);
        return;
    }
    if (const auto* otra = std::get_if<CopiaDeOtraApertura>(&colocacion)) {
        fs::remove(parcial, ec);
        if (otra->lista_cambiada) emitir_docs_actualizados(app, estado);
        abrir_y_avisar(p, otra->ruta);
        return;
    }
    // The new name reaches the disk with its folder; losing it loses nothing the server lacks.
    (void)volcar(estado.carpeta_sesion, O_RDONLY | O_DIRECTORY);
    const auto& colocada = std::get<CopiaColocada>(colocacion);
    const fs::path& destino = colocada.ruta;

    if (tipo != TipoCopia::normal) {
        // This open, which lists nothing, may hold the lock: another open of the document left it
        // to this one, or it took over a release still queued.
        liberar_marcada(estado, p, colocada.liberacion);
        fs::permissions(destino, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove, ec);
        marcar_sincronizado(estado, destino, fecha_modificacion(destino));
        (void)abrir_con_programa_asociado(destino);
        return;
    }

    // Listed already (above); the program, "abierto" and the marker follow.
    abrir_y_avisar(p, destino.string());
    marcar_sincronizado(estado, destino, mtime);
    iniciar_limpieza(app, estado, p.servidor, p.token);
    emitir_docs_actualizados(app, estado);
}

}  // namespace

void abrir_documento_tarea(Aplicacion& app, EstadoAbrir& estado, const ParametrosAbrir& p) {
    app.mostrar_aviso("Abriendo documento", p.titulo, extension_aviso(p.nombre));
    if (p.sinsync) {
        seguir_apertura(app, estado, p, 0);
        return;
    }
    auto espera = std::make_shared<EsperaLiberacion>();
    espera->reanudar = [&app, &estado, p](std::uint64_t id, bool cierre) {
        app.lanzar_tarea([&app, &estado, p, id, cierre] {
            if (cierre) {
                // The application is closing: the open ends here, without asking for the lock.
                const FinApertura fin{estado, id};
                return;
            }
            seguir_apertura(app, estado, p, id);
        });
    };
    const auto paso = reutilizar_o_registrar(estado, p, espera);
    if (const auto* ruta = std::get_if<std::string>(&paso)) {
        abrir_y_avisar(p, *ruta);
        return;
    }
    const auto registrada = std::get<Registrada>(paso);
    if (!registrada.espera) {
        seguir_apertura(app, estado, p, registrada.id);
        return;
    }
    // Nothing holds this thread while the release is on its way (at most its own time limit).
    espera->al_cerrar.emplace(app.al_cerrar(), [debil = std::weak_ptr<EsperaLiberacion>(espera)] {
        if (const auto e = debil.lock()) reanudar_una_vez(*e, true);
    });
}

}  // namespace quendra
