#include "acciones/subir/subida.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>

#include "acciones/abrir/parametros.h"
#include "acciones/configuracion/configuracion.h"
#include "acciones/subir/ventana.h"
#include "contexto/direccion.h"
#include "red/api.h"
#include "registros/escritor.h"
#include "registros/eventos.h"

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

// One upload: its lists and where phase 1 has got to. Only one task works on it at a time; a
// question hands it to the task that carries the answer.
struct Subida {
    Aplicacion& app;
    EstadoSubir& estado;
    std::shared_ptr<const PasosVentanaSubir> pasos;
    std::string carpeta;
    std::string servidor;
    std::string token;
    std::vector<ElementoSubida> elementos;
    std::vector<std::optional<std::string>> claves;
    std::vector<bool> fallidos;
    std::optional<std::string> recordada;  // "aplicar a todos": goes with every later file's first request
    red::Cliente cliente;
    std::uint64_t bytes_total = 0;
    std::size_t siguiente = 0;
    std::uint64_t cierres_al_empezar = 0;
};
using PtrSubida = std::shared_ptr<Subida>;

void emitir_elementos(Subida& s, std::size_t hechos, std::string actual) {
    s.app.emitir("progreso-elementos", json_de(ProgresoElementos{hechos, s.elementos.size(), std::move(actual)}),
                 std::nullopt);
}

void emitir_bytes(Subida& s, std::uint64_t hechos, std::string actual, bool completado) {
    s.app.emitir("progreso-bytes", json_de(ProgresoBytes{hechos, s.bytes_total, std::move(actual), completado}),
                 std::nullopt);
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
void responder(const PtrSubida& s, std::size_t i, std::optional<EleccionConflicto> eleccion);
void omitir_sin_ventana(const PtrSubida& s, std::size_t i);

// Puts the name conflict of element `i` to the user; the answer goes on in a task of its own. Once
// the user has closed the progress window under this upload, nobody is there to ask: the file is
// left out, and the server told so, as an unanswered question would have it.
void preguntar(const PtrSubida& s, std::size_t i) {
    if (s->estado.cierres_ventana.load() != s->cierres_al_empezar) {
        s->app.lanzar_tarea([s, i] { omitir_sin_ventana(s, i); });
        return;
    }
    Aplicacion& app = s->app;
    const std::uint32_t id =
        registrar_conflicto(s->estado, s->elementos[i].nombre, [s, i](std::optional<EleccionConflicto> eleccion) {
            s->app.lanzar_tarea([s, i, eleccion = std::move(eleccion)] { responder(s, i, eleccion); });
        });
    ajustar(*s, 400, 290, true);
    app.emitir("conflicto-detectado", json_de(ConflictoDetectado{id, s->elementos[i].nombre}), std::nullopt);
}

// Sends file element `i` with `resolucion` and records the outcome; false when a question now
// waits for the user (the upload then goes on from the answer). Without `preguntar_conflicto` a
// conflict leaves the file out.
bool enviar_fichero(const PtrSubida& s, std::size_t i, const std::string& padre,
                    std::optional<std::string> resolucion, bool preguntar_conflicto = true) {
    const auto respuesta =
        crear_elemento(s->cliente, s->servidor, s->token, peticion_de(*s, i, padre, std::move(resolucion)));
    const auto resultado = resultado_fichero(respuesta);
    if (const auto* creado = std::get_if<Creado>(&resultado)) {
        s->claves[i] = creado->clave;
    } else if (std::holds_alternative<Conflicto>(resultado) && preguntar_conflicto) {
        preguntar(s, i);
        return false;
    } else {
        s->fallidos[i] = true;
    }
    return true;
}

// The conflict of element `i` with nobody to ask: "omitir" goes to the server once, and a server
// that still sees a conflict gets no further request for the file.
void omitir_sin_ventana(const PtrSubida& s, std::size_t i) {
    const auto padre = clave_padre(*s, i);
    enviar_fichero(s, i, padre.value_or(s->carpeta), std::string("omitir"), false);
    ++s->siguiente;
    avanzar(s);
}

void responder(const PtrSubida& s, std::size_t i, std::optional<EleccionConflicto> eleccion) {
    const EleccionConflicto e = eleccion.value_or(EleccionConflicto{"omitir", false});
    ajustar(*s, 360, 84, false);
    if (e.aplicar_a_todos) s->recordada = e.resolucion;
    const auto padre = clave_padre(*s, i);
    if (!enviar_fichero(s, i, padre.value_or(s->carpeta), e.resolucion)) return;
    ++s->siguiente;
    avanzar(s);
}

// The whole content of a regular file of at most the upload's limit, read through one descriptor: a
// link put in its place is not followed, a FIFO does not block, and a file grown past the limit
// since the walk is not read into memory.
std::expected<std::string, std::string> leer_para_subir(const fs::path& ruta) {
    const int fd = ::open(ruta.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::unexpected(std::string("no se puede abrir"));
    struct Cerrar {
        int fd;
        ~Cerrar() { ::close(fd); }
    } cerrar{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(std::string("no es un fichero"));
    if (static_cast<std::uint64_t>(st.st_size) > kTamanoMaximoSubida) {
        return std::unexpected(std::string("demasiado grande"));
    }
    std::string datos;
    datos.reserve(static_cast<std::size_t>(st.st_size));
    char trozo[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, trozo, sizeof trozo);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(std::string("error de lectura"));
        if (n == 0) return datos;
        datos.append(trozo, static_cast<std::size_t>(n));
        if (datos.size() > kTamanoMaximoSubida) return std::unexpected(std::string("demasiado grande"));
    }
}

// PUT of one file's content; true when the server stored it (a 2xx answer).
bool subir_contenido(Subida& s, const std::string& clave, std::string datos) {
    auto peticion = red::peticion_api("PUT", red::url_documento(s.servidor, clave), s.token);
    red::poner_cuerpo(peticion, std::move(datos), "application/octet-stream");
    // The status decides; the body is not read.
    peticion.al_recibir_cabeza = [](const red::Respuesta&) -> std::expected<red::Receptor, std::string> {
        return std::unexpected(std::string("cuerpo no leído"));
    };
    const auto r = red::enviar(s.cliente, peticion);
    const int estado = r ? r->estado : r.error().estado;
    return estado >= 200 && estado <= 299;
}

std::string ficheros(unsigned n) { return n == 1 ? "1 fichero" : std::to_string(n) + " ficheros"; }

// `enviados`: the walk sizes of the files whose content the server took.
void terminar(const PtrSubida& s, std::uint64_t enviados, unsigned fallos) {
    if (fallos == 0) {
        emitir_bytes(*s, s->bytes_total, "Completado", true);
    } else {
        // The end all the same, which every listener learns from `completado`; it is not shown as
        // uploaded: only the bytes that went up count, the text says how many files did not, and so
        // does a notice.
        emitir_bytes(*s, enviados, "Sin subir: " + ficheros(fallos), true);
        s->app.mostrar_aviso("Subida de carpeta incompleta",
                             "No se pudo subir el contenido de " + ficheros(fallos) + ".", "");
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
    unsigned fallos = 0;
    emitir_bytes(*s, 0, "", false);
    for (std::size_t i = 0; i < s->elementos.size(); ++i) {
        const auto& e = s->elementos[i];
        if (e.es_carpeta || s->fallidos[i] || !s->claves[i]) continue;
        emitir_bytes(*s, hechos, e.nombre, false);
        auto datos = leer_para_subir(e.ruta);
        if (datos && subir_contenido(*s, *s->claves[i], std::move(*datos))) {
            enviados += e.tamano;
        } else {
            ++fallos;
        }
        hechos += e.tamano;
    }
    terminar(s, enviados, fallos);
}

void avanzar(const PtrSubida& s) {
    const std::size_t total = s->elementos.size();
    while (s->siguiente < total) {
        const std::size_t i = s->siguiente;
        const auto& e = s->elementos[i];
        emitir_elementos(*s, i, e.nombre);
        const auto padre = clave_padre(*s, i);
        if (!padre) {
            s->fallidos[i] = true;
        } else if (e.es_carpeta) {
            // Any answer with a key makes the folder usable as a parent, whatever its state says.
            const auto r = crear_elemento(s->cliente, s->servidor, s->token, peticion_de(*s, i, *padre, std::nullopt));
            if (r && r->clave) {
                s->claves[i] = *r->clave;
            } else {
                s->fallidos[i] = true;
            }
        } else if (e.tamano > kTamanoMaximoSubida) {
            s->fallidos[i] = true;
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
    pasos->elegir_carpeta(titulo_elegir_carpeta(*admitido), [&app, estado, carpeta = *carpeta, servidor = *admitido,
                                                             token = *token](std::optional<fs::path> elegida) {
        if (!elegida) return;
        app.lanzar_tarea([&app, estado, elegida = std::move(*elegida), carpeta, servidor, token] {
            subir_carpeta_tarea(app, *estado, elegida, carpeta, servidor, token);
        });
    });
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
                         std::string servidor, std::string token) {
    ++estado.activas;
    auto s = std::make_shared<Subida>(Subida{app,
                                             estado,
                                             app.pasos_subir(),
                                             std::move(carpeta),
                                             std::move(servidor),
                                             std::move(token),
                                             {},
                                             {},
                                             {},
                                             {},
                                             {},
                                             0,
                                             0,
                                             0});
    s->cierres_al_empezar = estado.cierres_ventana.load();
    if (s->pasos && s->pasos->crear_ventana) s->pasos->crear_ventana();
    s->elementos = listar_elementos_carpeta(carpeta_local);
    for (const auto& e : s->elementos) {
        if (!e.es_carpeta) s->bytes_total += e.tamano;
    }
    s->claves.assign(s->elementos.size(), std::nullopt);
    s->fallidos.assign(s->elementos.size(), false);
    avanzar(s);
}

std::expected<RespuestaElemento, std::string> crear_elemento(red::Cliente& cliente, const std::string& servidor,
                                                             const std::string& token,
                                                             const PeticionElemento& peticion) {
    auto p = red::peticion_api("POST", red::url_servidor(servidor, "/api/documentos/subir/elemento"), token);
    red::poner_cuerpo(p, json_de(peticion), "application/json");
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
