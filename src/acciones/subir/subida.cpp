#include "acciones/subir/subida.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <set>
#include <utility>

#include "acciones/abrir/parametros.h"
#include "acciones/configuracion/configuracion.h"
#include "acciones/subir/lectura.h"
#include "acciones/subir/selectores.h"
#include "acciones/subir/ventana.h"
#include "util/ocupado.h"
#include "contexto/direccion.h"
#include "red/api.h"
#include "registros/escritor.h"
#include "registros/eventos.h"
#include "util/descriptor.h"

namespace quendra {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTextoSinEstado = "el estado de la subida de carpetas no está disponible";
constexpr const char* kTextoSinVentanas = "no se puede elegir la carpeta: la aplicación no tiene ventanas";
constexpr std::chrono::milliseconds kEsperaCierre{1500};

std::string texto_rechazo(std::string_view servidor) {
    return "El servidor \"" + std::string(servidor) +
           "\" no es el servidor configurado en Quendra Dazo: la carpeta no se sube.";
}

const std::string* valor(const MapaTextos& pares, const char* clave) {
    const auto it = pares.find(clave);
    return it == pares.end() ? nullptr : &it->second;
}

template <class T>
std::string json_de(const T& registro) {
    std::string s;
    escribir_json(s, registro);
    return s;
}

// Why an element did not go up. Every reason but `omitido` is a failure the end reports.
enum class SinSubir {
    omitido,            // left out by the person's choice (see `enviar_fichero`)
    omitido_sin_pedir,  // the server skipped it when nobody chose to skip it
    sin_preguntar,      // in conflict, with nobody to put the question to (the window was gone)
    cierre,             // the application closed before it went up
    clave_repetida,     // the server gave it a key an earlier element of this upload holds
    sin_permiso,        // the server refused it
    demasiado_grande,   // over the limit, by the walk's size, the server's word or its size when read
    error,              // its element request failed or its answer was not understood
    carpeta_sin_crear,  // the folder that holds it was not created
    no_leido,           // no regular file found again at its name below the chosen folder
    cambiante,          // it changed during every read of it
    no_regular,         // the walk found a link, a FIFO, a socket or a device: never requested nor read
    contenido,          // the server did not take its content
};

// One upload: its lists and where phase 1 has got to. Only one task works on it at a time; a
// question hands it to the task that carries the answer.
struct Subida {
    Aplicacion& app;
    EstadoSubir& estado;
    std::shared_ptr<const PasosVentanaSubir> pasos;
    GanchosSubida ganchos;
    std::string carpeta;
    std::string servidor;
    std::string token;
    Descriptor raiz;  // the chosen folder, from which every file is read
    std::vector<ElementoSubida> elementos;
    std::vector<std::optional<std::string>> claves;
    // Every key the server gave this upload: two local files that meet under one key on the server
    // would otherwise both be written there, the second over the first.
    std::set<std::string> claves_dadas;
    std::vector<std::optional<SinSubir>> sin_subir;  // set: not created, or its content did not go up
    // By element: when each file's changed pages were sent to the disk, at the upload's start (a
    // read that must wait a tick after that then seldom waits).
    std::vector<std::optional<LimpiezaFichero>> limpiezas;
    std::optional<std::string> recordada;  // "aplicar a todos": goes with every later file's first request
    // By element: the person's last answer to its question was "omitir" (or the window was closed
    // while its question was on it).
    std::vector<bool> omitir_elegido;
    // Requested once the application starts to close: nothing more is asked, read or sent.
    std::stop_token cierre;
    // While a question of this upload waits: closing takes it back, so that the upload ends.
    std::unique_ptr<std::stop_callback<std::function<void()>>> pregunta_al_cerrar;
    red::Cliente cliente;
    std::uint64_t bytes_total = 0;
    std::size_t siguiente = 0;
    std::uint64_t cierres_al_empezar = 0;
    std::uint32_t id = 0;  // names it in its progress events
};
using PtrSubida = std::shared_ptr<Subida>;

// Kept and sent as one step (the send only posts): what the window's page is shown when it starts
// listening is then never older than the last event it hears.
void emitir_elementos(Subida& s, std::size_t hechos, std::string actual) {
    ProgresoElementos p{hechos, s.elementos.size(), std::move(actual), s.id};
    std::lock_guard lock(s.estado.mutex_progreso);
    s.app.emitir("progreso-elementos", json_de(p), std::nullopt);
    s.estado.progreso[s.id].elementos = std::move(p);
}

void emitir_bytes(Subida& s, std::uint64_t hechos, std::string actual, bool completado) {
    ProgresoBytes p{hechos, s.bytes_total, std::move(actual), completado, s.id};
    std::lock_guard lock(s.estado.mutex_progreso);
    s.app.emitir("progreso-bytes", json_de(p), std::nullopt);
    s.estado.progreso[s.id].bytes = std::move(p);
}

void ajustar(Subida& s, int ancho, int alto, bool enfocar) {
    if (s.pasos && s.pasos->ajustar_ventana) s.pasos->ajustar_ventana(ancho, alto, enfocar);
}

// The key of the folder that holds element `i`: the destination for the root, none when the parent
// was not created.
std::optional<std::string> clave_padre(const Subida& s, std::size_t i) {
    const auto& padre = s.elementos[i].padre;
    if (!padre) return s.carpeta;
    return s.claves[*padre];
}

PeticionElemento peticion_de(const Subida& s, std::size_t i, const std::string& padre,
                             std::optional<std::string> resolucion) {
    const auto& e = s.elementos[i];
    PeticionElemento p;
    p.carpetaDestino = s.carpeta;
    p.carpetaPadre = padre;
    p.tipo = e.es_carpeta ? "C" : "D";
    p.nombre = e.nombre;
    if (!e.es_carpeta) {
        p.tamano = e.tamano;
        p.resolucion = std::move(resolucion);
    }
    return p;
}

void avanzar(const PtrSubida& s);
void responder(const PtrSubida& s, std::size_t i, std::optional<EleccionConflicto> eleccion, bool vista);
void omitir_sin_ventana(const PtrSubida& s, std::size_t i);

bool cerrando(const Subida& s) { return s.cierre.stop_requested(); }

// Puts the name conflict of element `i` to the user; the answer goes on in a task of its own. The
// page shows one question at a time: this one waits while another upload's is shown, and the window
// keeps its question size until the last open question is answered. Once the user has closed the
// progress window under this upload, nobody is there to ask: the file is left out, the server told
// so, and the end reports it.
void preguntar(const PtrSubida& s, std::size_t i) {
    if (s->ganchos.antes_de_preguntar) s->ganchos.antes_de_preguntar();
    Aplicacion& app = s->app;
    // Whether the page was told to show this question: a window closed with it on screen is the
    // person's "omitir"; one closed while it waited unseen is nobody's answer.
    auto vista = std::make_shared<std::atomic<bool>>(false);
    // Nobody answers once the application closes (its window goes with it): the question is taken
    // back and the upload ends, reporting the file and the rest. Set before the question is
    // registered, after which an answer may carry the upload on elsewhere; closing may come before
    // the id is known, and either side that sees the other takes the question back (twice is harmless).
    struct Retiro {
        std::atomic<std::int64_t> id{-1};
        std::atomic<bool> pedido{false};
    };
    auto retiro = std::make_shared<Retiro>();
    s->pregunta_al_cerrar =
        std::make_unique<std::stop_callback<std::function<void()>>>(s->cierre, [&estado = s->estado, retiro] {
            retiro->pedido = true;
            if (const auto id = retiro->id.load(); id >= 0) retirar_pregunta(estado, static_cast<std::uint32_t>(id));
        });
    const auto id = registrar_conflicto_si_abierta(
        s->estado, s->cierres_al_empezar, s->elementos[i].nombre,
        [s, i, vista](std::optional<EleccionConflicto> eleccion) {
            s->app.lanzar_tarea(
                [s, i, vista, eleccion = std::move(eleccion)] { responder(s, i, eleccion, vista->load()); });
        },
        [s, vista](std::optional<ConflictoDetectado> pregunta) {
            if (!pregunta) {
                ajustar(*s, 360, 84, false);
                return;
            }
            vista->store(true);
            ajustar(*s, 400, 290, true);
            s->app.emitir("conflicto-detectado", json_de(*pregunta), std::nullopt);
        });
    if (!id) {
        s->pregunta_al_cerrar.reset();
        app.lanzar_tarea([s, i] { omitir_sin_ventana(s, i); });
        return;
    }
    retiro->id = *id;
    if (retiro->pedido) retirar_pregunta(s->estado, *id);
}

// Why a file element the server did not create stays out, when nobody chose to skip it.
SinSubir motivo(const ResultadoElemento& r) {
    if (std::holds_alternative<Omitido>(r)) return SinSubir::omitido_sin_pedir;
    if (std::holds_alternative<SinPermiso>(r)) return SinSubir::sin_permiso;
    if (std::holds_alternative<DemasiadoGrande>(r)) return SinSubir::demasiado_grande;
    return SinSubir::error;
}

// Sends file element `i` with `resolucion` and records the outcome; false when a question now
// waits for the user (the upload then goes on from the answer). `a_nadie`: its conflict had nobody to
// answer it and "omitir" goes without a choice behind it; a new conflict is not asked again.
//
// Left out by choice only with the person's answer behind it: a file whose own question the person
// answered "omitir", whatever the server says then; or one that went with the remembered "omitir"
// (an earlier answer for all) and that the server answered "omitido". Every other outcome that
// creates nothing is a failure the end reports.
bool enviar_fichero(const PtrSubida& s, std::size_t i, const std::string& padre,
                    std::optional<std::string> resolucion, bool a_nadie = false) {
    const bool pide_omitir = resolucion == "omitir";
    const auto respuesta = crear_elemento(s->cliente, s->servidor, s->token,
                                          peticion_de(*s, i, padre, std::move(resolucion)), s->cierre);
    const auto resultado = resultado_fichero(respuesta);
    if (const auto* creado = std::get_if<Creado>(&resultado)) {
        // A key this upload already holds belongs to another local file (the server saw one name
        // in two): both contents would go to it, the second over the first.
        if (s->claves_dadas.insert(creado->clave).second) {
            s->claves[i] = creado->clave;
        } else {
            s->sin_subir[i] = SinSubir::clave_repetida;
        }
    } else if (s->omitir_elegido[i] && !std::holds_alternative<Conflicto>(resultado)) {
        s->sin_subir[i] = SinSubir::omitido;
    } else if (std::holds_alternative<Conflicto>(resultado)) {
        if (!a_nadie && !cerrando(*s)) {
            preguntar(s, i);
            return false;
        }
        s->sin_subir[i] = s->omitir_elegido[i] ? SinSubir::omitido
                          : cerrando(*s)       ? SinSubir::cierre
                                               : SinSubir::sin_preguntar;
    } else if (a_nadie) {
        s->sin_subir[i] = SinSubir::sin_preguntar;
    } else if (pide_omitir && std::holds_alternative<Omitido>(resultado)) {
        s->sin_subir[i] = SinSubir::omitido;
    } else {
        s->sin_subir[i] = motivo(resultado);
    }
    return true;
}

// The conflict of element `i` with nobody to ask: "omitir" goes to the server once, and a server
// that still sees a conflict gets no further request for the file. The file did not go up, and
// nobody chose that.
void omitir_sin_ventana(const PtrSubida& s, std::size_t i) {
    if (cerrando(*s)) {
        s->sin_subir[i] = s->omitir_elegido[i] ? SinSubir::omitido : SinSubir::cierre;
    } else {
        const auto padre = clave_padre(*s, i);
        enviar_fichero(s, i, padre.value_or(s->carpeta), std::string("omitir"), true);
    }
    ++s->siguiente;
    avanzar(s);
}

// The answer to element `i`'s question; none when nobody gave one (the window was closed, the
// question dropped, or taken back at closing), `vista` saying whether it was on screen then.
void responder(const PtrSubida& s, std::size_t i, std::optional<EleccionConflicto> eleccion, bool vista) {
    s->pregunta_al_cerrar.reset();
    // Taken back at closing: the application, not the person, ended the question.
    if (!eleccion && (!vista || cerrando(*s))) {
        omitir_sin_ventana(s, i);
        return;
    }
    // Closing the window with the question on it leaves that file out, as "Omitir" would.
    const EleccionConflicto e = eleccion.value_or(EleccionConflicto{"omitir", false});
    s->omitir_elegido[i] = e.resolucion == "omitir";
    if (e.aplicar_a_todos) s->recordada = e.resolucion;
    if (cerrando(*s)) {
        s->sin_subir[i] = s->omitir_elegido[i] ? SinSubir::omitido : SinSubir::cierre;
    } else {
        const auto padre = clave_padre(*s, i);
        if (!enviar_fichero(s, i, padre.value_or(s->carpeta), e.resolucion)) return;
    }
    ++s->siguiente;
    avanzar(s);
}

// Why a file whose content could not be read did not go up.
SinSubir motivo_lectura(FalloLectura f) {
    switch (f) {
        case FalloLectura::no_leido: return SinSubir::no_leido;
        case FalloLectura::demasiado_grande: return SinSubir::demasiado_grande;
        case FalloLectura::cambiante: return SinSubir::cambiante;
        case FalloLectura::cierre: return SinSubir::cierre;
    }
    return SinSubir::no_leido;
}

// PUT of one file's content; true when the server stored it (a 2xx answer).
bool subir_contenido(Subida& s, const std::string& clave, std::string datos) {
    auto peticion = red::peticion_api("PUT", red::url_documento(s.servidor, clave), s.token);
    red::poner_cuerpo(peticion, std::move(datos), "application/octet-stream");
    peticion.cancelada = [parada = s.cierre] { return parada.stop_requested(); };
    // The status decides; the body is not read.
    peticion.al_recibir_cabeza = [](const red::Respuesta&) -> std::expected<red::Receptor, std::string> {
        return std::unexpected(std::string("cuerpo no leído"));
    };
    const auto r = red::enviar(s.cliente, peticion);
    const int estado = r ? r->estado : r.error().estado;
    return estado >= 200 && estado <= 299;
}

std::string contados(std::size_t n, const char* uno, const char* varios) {
    return n == 1 ? std::string("1 ") + uno : std::to_string(n) + " " + varios;
}

// What did not go up: the files that did not, but those left out by choice, whatever the step that
// stopped them; and the folders the walk could not read, whose contents are unknown and never went up.
struct Fallos {
    std::size_t ficheros = 0;
    std::size_t carpetas = 0;

    std::size_t total() const { return ficheros + carpetas; }
    // "4 ficheros y 1 carpeta"
    std::string texto() const {
        std::string t;
        if (ficheros > 0) t = contados(ficheros, "fichero", "ficheros");
        if (ficheros > 0 && carpetas > 0) t += " y ";
        if (carpetas > 0) t += contados(carpetas, "carpeta", "carpetas");
        return t;
    }
};

Fallos fallos(const Subida& s) {
    const std::size_t n = s.elementos.size();
    // Whether each folder holds something the end counts anyway: a file (of any kind) or a folder the
    // walk could not read, at any depth. The walk lists every element after its folder.
    std::vector<bool> con_contado(n, false);
    for (std::size_t i = n; i-- > 1;) {
        const auto& e = s.elementos[i];
        if (!e.es_carpeta || e.ilegible || con_contado[i]) con_contado[*e.padre] = true;
    }
    Fallos f;
    for (std::size_t i = 0; i < n; ++i) {
        const auto& e = s.elementos[i];
        if (e.es_carpeta) {
            // A folder not created is counted by what it holds; one that holds nothing counted is
            // itself what did not go up, once, at the top of what was not created.
            const bool padre_creado = !e.padre || !s.sin_subir[*e.padre];
            if (e.ilegible || (s.sin_subir[i] && padre_creado && !con_contado[i])) ++f.carpetas;
        } else if (s.sin_subir[i] && *s.sin_subir[i] != SinSubir::omitido) {
            ++f.ficheros;
        }
    }
    return f;
}

// `enviados`: the walk sizes of the files whose content the server took.
void terminar(const PtrSubida& s, std::uint64_t enviados) {
    if (const Fallos f = fallos(*s); f.total() == 0) {
        emitir_bytes(*s, s->bytes_total, "Completado", true);
    } else {
        // The end all the same, which every listener learns from `completado`; it is not shown as
        // uploaded: only the bytes that went up count, the text says what did not, and so does a
        // notice.
        emitir_bytes(*s, enviados, "Sin subir: " + f.texto(), true);
        s->app.mostrar_aviso("Subida de carpeta incompleta",
                             (f.total() == 1 ? "No se pudo subir " : "No se pudieron subir ") + f.texto() + ".", "");
    }
    EstadoSubir& estado = s->estado;
    --estado.activas;
    // The window is shared: the last upload to end closes it.
    if (s->pasos && s->pasos->cerrar_ventana) {
        s->pasos->cerrar_ventana(kEsperaCierre, [&estado] { return estado.activas.load() == 0; });
    }
}

void contenidos(const PtrSubida& s) {
    std::uint64_t hechos = 0;
    std::uint64_t enviados = 0;
    emitir_bytes(*s, 0, "", false);
    for (std::size_t i = 0; i < s->elementos.size(); ++i) {
        const auto& e = s->elementos[i];
        if (e.es_carpeta || s->sin_subir[i] || !s->claves[i]) continue;
        // Once the application closes, no file is read any more.
        if (cerrando(*s)) {
            s->sin_subir[i] = SinSubir::cierre;
            continue;
        }
        emitir_bytes(*s, hechos, e.nombre, false);
        auto datos = leer_para_subir(s->raiz.fd, e, s->limpiezas[i], s->ganchos.durante_lectura, s->cierre);
        if (!datos) {
            s->sin_subir[i] = motivo_lectura(datos.error());
        } else if (subir_contenido(*s, *s->claves[i], std::move(*datos))) {
            enviados += e.tamano;
        } else {
            s->sin_subir[i] = SinSubir::contenido;
        }
        hechos += e.tamano;
    }
    terminar(s, enviados);
}

void avanzar(const PtrSubida& s) {
    const std::size_t total = s->elementos.size();
    while (s->siguiente < total) {
        const std::size_t i = s->siguiente;
        if (cerrando(*s)) {
            // Nothing more is created: what is left did not go up, and the end says so.
            for (std::size_t j = i; j < total; ++j) {
                if (!s->sin_subir[j]) s->sin_subir[j] = SinSubir::cierre;
            }
            s->siguiente = total;
            contenidos(s);
            return;
        }
        const auto& e = s->elementos[i];
        emitir_elementos(*s, i, e.nombre);
        const auto padre = clave_padre(*s, i);
        if (!padre) {
            s->sin_subir[i] = SinSubir::carpeta_sin_crear;
        } else if (e.especial) {
            s->sin_subir[i] = SinSubir::no_regular;
        } else if (e.es_carpeta) {
            // Any answer with a key makes the folder usable as a parent, whatever its state says.
            const auto r = crear_elemento(s->cliente, s->servidor, s->token, peticion_de(*s, i, *padre, std::nullopt),
                                          s->cierre);
            if (r && r->clave) {
                s->claves[i] = *r->clave;
                s->claves_dadas.insert(*r->clave);
            } else {
                s->sin_subir[i] = SinSubir::error;
            }
        } else if (e.tamano > kTamanoMaximoSubida) {
            s->sin_subir[i] = SinSubir::demasiado_grande;
        } else if (!enviar_fichero(s, i, *padre, s->recordada)) {
            return;
        }
        ++s->siguiente;
    }
    emitir_elementos(*s, total, "Elementos creados");
    contenidos(s);
}

}  // namespace

std::string titulo_elegir_carpeta(const std::string& servidor) {
    const auto d = analizar_direccion(servidor);
    std::string destino = d ? d->host + (d->puerto.empty() ? "" : ":" + d->puerto) : servidor;
    return "Subir una carpeta a " + destino;
}

std::expected<void, std::string> subir_carpeta(Aplicacion& app, const MapaTextos& pares, OrigenSubida origen) {
    const std::string* carpeta = valor(pares, "carpeta");
    const std::string* servidor = valor(pares, "servidor");
    const std::string* token = valor(pares, "token");
    if (!carpeta || !servidor || !token) return {};
    EstadoSubir* estado = app.estado_subir();
    if (estado == nullptr) return std::unexpected(std::string(kTextoSinEstado));
    const auto pasos = app.pasos_subir();
    if (!pasos || !pasos->elegir_carpeta) return std::unexpected(std::string(kTextoSinVentanas));
    // Any web page can start a deep link: it gets the configured server and nothing else.
    static const std::vector<PatronUrl> ninguno;
    const auto& admitidos = origen == OrigenSubida::enlace ? ninguno : estado->origenes_admitidos;
    auto admitido = servidor_admitido(*servidor, leer_servidor(app), admitidos);
    if (!admitido) return std::unexpected(texto_rechazo(*servidor));
    const auto abrir = [pasos, titulo = titulo_elegir_carpeta(*admitido)](AlElegir fin) {
        pasos->elegir_carpeta(titulo, std::move(fin));
    };
    const bool abierto = abrir_selector_acotado(abrir, [&app, estado, carpeta = *carpeta, servidor = *admitido,
                                                        token = *token](std::optional<fs::path> elegida) {
        if (!elegida) return;
        app.lanzar_tarea([&app, estado, elegida = std::move(*elegida), carpeta, servidor, token] {
            subir_carpeta_tarea(app, *estado, elegida, carpeta, servidor, token);
        });
    });
    if (!abierto) return std::unexpected(std::string(kOcupadoEnEspera));
    return {};
}

std::expected<void, std::string> subir_carpeta_cmd(Aplicacion& app, const MapaTextos& params) {
    return subir_carpeta(app, params);
}

void subir_carpeta_enlace(Aplicacion& app, const MapaTextos& pares) {
    if (auto r = subir_carpeta(app, pares, OrigenSubida::enlace); !r) {
        app.mostrar_aviso("No se sube la carpeta", r.error(), "");
    }
}

void subir_carpeta_tarea(Aplicacion& app, EstadoSubir& estado, const fs::path& carpeta_local, std::string carpeta,
                         std::string servidor, std::string token, GanchosSubida ganchos) {
    {
        // What the window showed of uploads that have all ended is forgotten; while one runs, the
        // window shows them all.
        std::lock_guard lock(estado.mutex_progreso);
        if (++estado.activas == 1) estado.progreso.clear();
    }
    auto s = std::make_shared<Subida>(Subida{.app = app,
                                             .estado = estado,
                                             .pasos = app.pasos_subir(),
                                             .ganchos = std::move(ganchos),
                                             .carpeta = std::move(carpeta),
                                             .servidor = std::move(servidor),
                                             .token = std::move(token),
                                             .raiz = abrir_carpeta_elegida(carpeta_local),
                                             .elementos = {},
                                             .claves = {},
                                             .claves_dadas = {},
                                             .sin_subir = {},
                                             .limpiezas = {},
                                             .recordada = {},
                                             .omitir_elegido = {},
                                             .cierre = app.al_cerrar(),
                                             .pregunta_al_cerrar = {},
                                             .cliente = {},
                                             .bytes_total = 0,
                                             .siguiente = 0,
                                             .cierres_al_empezar = estado.cierres_ventana.load(),
                                             .id = estado.siguiente_subida++});
    if (s->pasos && s->pasos->crear_ventana) s->pasos->crear_ventana();
    s->elementos = listar_elementos_carpeta(s->raiz.fd, carpeta_local, s->ganchos.al_entrar_en_carpeta, s->cierre);
    for (const auto& e : s->elementos) {
        if (!e.es_carpeta) s->bytes_total += e.tamano;
    }
    s->claves.assign(s->elementos.size(), std::nullopt);
    s->sin_subir.assign(s->elementos.size(), std::nullopt);
    s->omitir_elegido.assign(s->elementos.size(), false);
    s->limpiezas.assign(s->elementos.size(), std::nullopt);
    for (std::size_t i = 0; i < s->elementos.size() && !cerrando(*s); ++i) {
        const auto& e = s->elementos[i];
        if (!e.es_carpeta && !e.especial && e.tamano <= kTamanoMaximoSubida) {
            s->limpiezas[i] = limpiar_para_leer(s->raiz.fd, e);
        }
    }
    avanzar(s);
}

std::expected<RespuestaElemento, std::string> crear_elemento(red::Cliente& cliente, const std::string& servidor,
                                                             const std::string& token,
                                                             const PeticionElemento& peticion,
                                                             std::stop_token parada) {
    auto p = red::peticion_api("POST", red::url_servidor(servidor, "/api/documentos/subir/elemento"), token);
    red::poner_cuerpo(p, json_de(peticion), "application/json");
    p.cancelada = [parada] { return parada.stop_requested(); };
    p.limites.tope_memoria = 1u << 20;
    const auto r = red::enviar(cliente, p);
    if (!r) return std::unexpected(r.error().texto);
    auto respuesta = leer_registro_de_texto<RespuestaElemento>(r->cuerpo);
    if (!respuesta) return std::unexpected(std::string("respuesta no válida"));
    return std::move(*respuesta);
}

ResultadoElemento resultado_fichero(const std::expected<RespuestaElemento, std::string>& respuesta) {
    if (!respuesta) return ErrorElemento{};
    const auto& estado = respuesta->estado;
    if (estado == "creado") {
        if (respuesta->clave) return Creado{*respuesta->clave};
        return ErrorElemento{};
    }
    if (estado == "omitido") return Omitido{};
    if (estado == "conflicto") return Conflicto{};
    if (estado == "sin-permiso") return SinPermiso{};
    if (estado == "demasiado-grande") return DemasiadoGrande{};
    return ErrorElemento{};
}

}  // namespace quendra
