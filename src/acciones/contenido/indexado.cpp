#include "acciones/contenido/indexado.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <unistd.h>
#include <vector>

#include "acciones/abrir/parametros.h"
#include "acciones/contenido/turnos.h"
#include "acciones/carpetas_trabajo.h"
#include "plataforma/restos.h"
#include "plataforma/rutas.h"
#include "red/api.h"
#include "red/estado_http.h"
#include "red/temporal.h"
#include "registros/escritor.h"
#include "registros/json.h"
#include "registros/retenidos.h"
#include "util/descriptor.h"
#include "util/nombres.h"
#include "util/presupuesto_espera.h"
#include "util/texto.h"

namespace quendra {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNoDecodifica = "error decoding response body";

std::string fallo_envio(const red::FalloRed& f) { return "No se pudo conectar: " + f.texto; }
std::string fallo_estado(int estado) { return "El servidor respondio " + red::texto_estado(estado); }

red::Peticion peticion_contenido(std::string_view metodo, std::string_view servidor, std::string_view clave,
                                 std::string_view token) {
    auto p = red::peticion_api(metodo, url_contenido(servidor, clave), token);
    red::poner_equipo(p);
    return p;
}

// The answer's body, or the failure text for a request that failed or was not 2xx.
std::expected<std::string, std::string> cuerpo_de(const red::Resultado& r) {
    if (!r) {
        // A head arrived and then the body failed: the client's own text, as for a body that breaks.
        if (r.error().con_respuesta() && (r.error().estado < 200 || r.error().estado > 299)) {
            return std::unexpected(fallo_estado(r.error().estado));
        }
        if (r.error().con_respuesta()) return std::unexpected(r.error().texto);
        return std::unexpected(fallo_envio(r.error()));
    }
    if (!r->exito()) return std::unexpected(fallo_estado(r->estado));
    return r->cuerpo;
}

void borrar_carpeta(const std::string& carpeta) {
    std::error_code ec;
    fs::remove_all(carpeta, ec);
}

// Runs the extraction on the blocking pool and waits for it; a task that never ran (the runtime
// stopping) or ended by an exception is a failure with its text.
std::expected<ResultadoExtraccion, std::string> extraer_en_bloqueante(const std::string& ruta, std::string nombre,
                                                                     ConfigContenido config,
                                                                     const EntornoContenido& entorno) {
    auto promesa = std::make_shared<std::promise<ResultadoExtraccion>>();
    auto futuro = promesa->get_future();
    // Only the work holds the promise: work dropped unrun breaks it, and the wait below ends.
    auto trabajo = [promesa = std::move(promesa), ruta, nombre = std::move(nombre), config = std::move(config),
                    pdftotext = entorno.pdftotext, parada = entorno.parada]() mutable {
        try {
            promesa->set_value(extraer_texto(ruta, nombre, config, pdftotext, parada));
        } catch (...) {
            promesa->set_exception(std::current_exception());
        }
    };
    try {
        if (entorno.en_bloqueante) {
            entorno.en_bloqueante(std::move(trabajo));
        } else {
            trabajo();
        }
        return futuro.get();
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

struct Indexando {
    std::mutex mutex;
    // Key -> the arguments of the one run left for when the current one ends, if any.
    struct Pendiente {
        std::string servidor, token, ruta;
    };
    std::map<std::string, std::optional<Pendiente>> claves;
};

Indexando& indexando() {
    static Indexando i;
    return i;
}

}  // namespace

EntornoContenido entorno_contenido(Aplicacion& app) {
    EntornoContenido e;
    e.en_bloqueante = [&app](std::function<void()> t) { app.lanzar_bloqueante(std::move(t)); };
    e.en_tarea = [&app](std::function<void()> t) { app.lanzar_tarea(std::move(t)); };
    e.admitir_servidor = admision_servidores(app);
    e.parada = app.al_cerrar();
    return e;
}

std::string url_contenido(std::string_view servidor, std::string_view clave) {
    std::string base = red::sin_barras_finales(servidor);
    constexpr std::string_view kDocumento = "/documento.php";
    if (base.ends_with(kDocumento)) {
        base.resize(base.size() - kDocumento.size());
        base += "/contenido.php";
    } else {
        base += "/api/documentos/contenido.php";
    }
    return base + "/api/documentos/" + red::codificar_segmento(clave);
}

std::string cuerpo_contenido(const ContenidoEnviado& contenido) {
    std::string s = "{\"ocr\":0,";
    if (const auto* paginas = std::get_if<std::vector<std::string>>(&contenido)) {
        s += "\"paginas\":";
        escribir_json(s, *paginas);
    } else {
        s += "\"texto\":";
        escribir_json(s, std::get<std::string>(contenido));
    }
    s += '}';
    return s;
}

std::expected<ConfigContenido, std::string> pedir_config_contenido(red::Cliente& cliente, std::string_view servidor,
                                                                   std::string_view clave, std::string_view token) {
    auto cuerpo = cuerpo_de(red::enviar(cliente, peticion_contenido("GET", servidor, clave, token)));
    if (!cuerpo) return std::unexpected(std::move(cuerpo.error()));
    auto config = leer_registro_de_texto<ConfigContenido>(*cuerpo);
    if (!config) return std::unexpected(std::string(kNoDecodifica));
    return *config;
}

std::expected<std::string, std::string> enviar_contenido(red::Cliente& cliente, std::string_view servidor,
                                                         std::string_view clave, std::string_view token,
                                                         const ContenidoEnviado& contenido) {
    auto p = peticion_contenido("PUT", servidor, clave, token);
    red::poner_cuerpo(p, cuerpo_contenido(contenido), "application/json");
    auto cuerpo = cuerpo_de(red::enviar(cliente, p));
    if (!cuerpo) return std::unexpected(std::move(cuerpo.error()));
    const auto valor = analizar_json(*cuerpo, ModoJson::almacenado);
    if (!valor) return std::unexpected(std::string(kNoDecodifica));
    if (valor->tipo == TipoJson::objeto) {
        if (const MiembroJson* m = buscar_miembro(*valor, "estado"); m && m->valor.tipo == TipoJson::cadena) {
            return m->valor.texto;
        }
    }
    return std::string("guardado");
}

ResultadoContenido resultado_contenido(std::string estado, std::string detalle) {
    return ResultadoContenido{std::move(estado), std::move(detalle)};
}

ResultadoContenido extraer_e_informar(const std::string& ruta, red::Cliente& cliente, const std::string& servidor,
                                      const std::string& clave, const std::string& token, std::string_view nombre,
                                      const EntornoContenido& entorno) {
    auto config = pedir_config_contenido(cliente, servidor, clave, token);
    if (!config) return resultado_contenido("error", std::move(config.error()));
    auto extraccion = extraer_en_bloqueante(ruta, std::string(nombre), std::move(*config), entorno);
    if (!extraccion) return resultado_contenido("error", std::move(extraccion.error()));

    const auto enviar = [&](ContenidoEnviado c) {
        auto estado = enviar_contenido(cliente, servidor, clave, token, c);
        if (!estado) return resultado_contenido("error", std::move(estado.error()));
        return resultado_contenido(std::move(*estado), "");
    };
    return std::visit(
        [&](auto& r) -> ResultadoContenido {
            using T = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<T, TextoExtraido>) {
                return enviar(std::move(r.texto));
            } else if constexpr (std::is_same_v<T, PaginasExtraidas>) {
                return enviar(std::move(r.paginas));
            } else if constexpr (std::is_same_v<T, ExtraccionOmitida>) {
                return resultado_contenido("omitido", std::move(r.motivo));
            } else if constexpr (std::is_same_v<T, SinHerramienta>) {
                return resultado_contenido("sin_herramienta", std::move(r.herramienta));
            } else if constexpr (std::is_same_v<T, SinTexto>) {
                if (extension_mayusculas(nombre) == "PDF") {
                    return resultado_contenido("sin_texto", "PDF sin texto (solo imagen): no se lee aqui");
                }
                auto enviado = enviar(std::string());
                if (enviado.estado == "error") return enviado;
                return resultado_contenido("sin_texto", "el documento no tiene texto");
            } else {
                return resultado_contenido("error", std::move(r.mensaje));
            }
        },
        *extraccion);
}

std::expected<void, std::string> descargar_documento(red::Cliente& cliente, std::string_view servidor,
                                                     std::string_view clave, std::string_view token,
                                                     const std::string& destino, std::uint64_t limite) {
    red::OpcionesTemporal opciones;
    opciones.tope = limite;
    auto r = red::bajar_a_temporal(cliente, red::peticion_api("GET", red::url_documento(servidor, clave), token),
                                   destino, opciones);
    if (r) return {};
    auto& f = r.error();
    switch (f.tipo) {
        case red::FalloTemporal::Envio: return std::unexpected("No se pudo conectar: " + f.texto);
        case red::FalloTemporal::Estado: return std::unexpected(fallo_estado(f.estado));
        case red::FalloTemporal::Demasiado: return std::unexpected(std::string("el documento es demasiado grande"));
        case red::FalloTemporal::Incompleta: return std::unexpected(std::string(red::kDescargaIncompleta));
        case red::FalloTemporal::Cuerpo: return std::unexpected("Error en la descarga: " + f.texto);
        case red::FalloTemporal::Rechazada:
        case red::FalloTemporal::Fichero: break;
    }
    return std::unexpected(std::move(f.texto));
}

std::expected<std::string, std::string> carpeta_trabajo_contenido(std::string_view clave) {
    auto base = base_temporal();
    if (!base) return std::unexpected(std::move(base.error()));
    // The folder's name comes from the cleaned key: a key is outside input.
    std::string nombre = limpiar_clave(clave);
    if (nombre.empty()) nombre = "documento";
    // Under this process's mark: what a killed run left is swept at the next start.
    return (*base / kCarpetaContenido / marca_proceso() / nombre).string();
}

namespace {

// A folder of this run's own inside the key's folder, made new (never one that exists).
std::expected<std::string, std::string> carpeta_de_llamada(std::string_view clave) {
    auto carpeta = carpeta_trabajo_contenido(clave);
    if (!carpeta) return std::unexpected(std::move(carpeta.error()));
    static std::atomic<std::uint64_t> numero{0};
    // The key's folder may go between its making and ours, when another run of the key ends: again.
    for (int intento = 0; intento < 100; ++intento) {
        std::error_code ec;
        fs::create_directories(*carpeta, ec);
        if (ec) return std::unexpected(ec.message());
        std::string propia = (fs::path(*carpeta) / std::to_string(++numero)).string();
        if (::mkdir(propia.c_str(), 0700) == 0) return propia;
        if (errno != ENOENT && errno != EEXIST) return std::unexpected(std::string(std::strerror(errno)));
    }
    return std::unexpected(std::string("no se pudo crear la carpeta de trabajo"));
}

// The run's folder, and the key's folder when no other run of the key is working in it.
void borrar_carpeta_de_llamada(const std::string& propia) {
    borrar_carpeta(propia);
    ::rmdir(fs::path(propia).parent_path().c_str());
}

// Runs `tarea` through `en_tarea`, or here without one.
std::function<void(std::function<void()>)> lanzador(const EntornoContenido& entorno) {
    return [en_tarea = entorno.en_tarea](std::function<void()> tarea) {
        if (en_tarea) {
            en_tarea(std::move(tarea));
        } else {
            tarea();
        }
    };
}

}  // namespace

void contenido_extraer(ParamsContenido p, const EntornoContenido& entorno, RespuestaContenido responder) {
    const bool cifras = std::all_of(p.clave.begin(), p.clave.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!cifras || p.clave.size() < 14 || p.clave.size() > 24) return responder(std::unexpected(std::string("clave no valida")));
    // The page's token goes only to a server of ours, as when opening documents.
    auto servidor = admitir_servidor(entorno.admitir_servidor, p.servidor);
    if (!servidor) return responder(std::unexpected(servidor.error()));
    // What it keeps while it waits (for the settings, then for its turn) is charged first; with no
    // room it is answered busy at once.
    auto cargo = cargar_espera(bytes_retenidos(p));
    if (!cargo) return responder(std::unexpected(std::move(cargo.error())));
    {
        red::Cliente cliente;
        auto config = pedir_config_contenido(cliente, *servidor, p.clave, p.token);
        if (!config) return responder(std::unexpected(std::move(config.error())));
        if (!extension_admitida(*config, extension_mayusculas(p.nombre))) {
            return responder(resultado_contenido("omitido", "no se indexa este documento"));
        }
    }
    con_turno_extraccion(lanzador(entorno), [p = std::move(p), servidor = std::move(*servidor), entorno,
                                             responder = std::move(responder),
                                             cargo = std::move(*cargo)](Turno turno) {
        auto carpeta = carpeta_de_llamada(p.clave);
        if (!carpeta) return responder(std::unexpected(std::move(carpeta.error())));
        const std::string local = (fs::path(*carpeta) / nombre_fichero_seguro(p.nombre)).string();
        red::Cliente cliente;
        ResultadoContenido r;
        if (auto bajada = descargar_documento(cliente, servidor, p.clave, p.token, local, entorno.limite_descarga);
            !bajada) {
            r = resultado_contenido("error", std::move(bajada.error()));
        } else {
            r = extraer_e_informar(local, cliente, servidor, p.clave, p.token, p.nombre, entorno);
        }
        borrar_carpeta_de_llamada(*carpeta);
        // The next extraction may start while this one answers.
        turno.reset();
        responder(std::move(r));
    });
}

std::expected<ResultadoContenido, std::string> contenido_extraer(const ParamsContenido& p,
                                                                 const EntornoContenido& entorno) {
    auto promesa = std::make_shared<std::promise<std::expected<ResultadoContenido, std::string>>>();
    auto futuro = promesa->get_future();
    contenido_extraer(p, entorno, [promesa](std::expected<ResultadoContenido, std::string> r) {
        promesa->set_value(std::move(r));
    });
    try {
        return futuro.get();
    } catch (const std::exception& e) {
        // Work dropped unrun (the runtime stopping) broke the promise.
        return std::unexpected(std::string(e.what()));
    }
}

void contenido_extraer_cmd(Aplicacion& app, ParamsContenido p, RespuestaContenido responder) {
    contenido_extraer(std::move(p), entorno_contenido(app), std::move(responder));
}

namespace {

// Copies the open file `origen` into the new file `destino`, never more than `limite` bytes: a file
// that grew past it meanwhile is refused and its copy removed.
bool copiar_acotado(int origen, const fs::path& destino, std::uint64_t limite) {
    Descriptor salida(::open(destino.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (salida.fd < 0) return false;
    std::uint64_t copiados = 0;
    std::vector<char> bloque(std::size_t{1} << 16);
    bool bien = true;
    while (bien) {
        const ssize_t n = ::read(origen, bloque.data(), bloque.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            bien = n == 0;
            break;
        }
        copiados += static_cast<std::uint64_t>(n);
        if (copiados > limite) {
            bien = false;
            break;
        }
        std::string_view trozo(bloque.data(), static_cast<std::size_t>(n));
        while (bien && !trozo.empty()) {
            const ssize_t w = ::write(salida.fd, trozo.data(), trozo.size());
            if (w < 0 && errno == EINTR) continue;
            bien = w > 0;
            if (bien) trozo.remove_prefix(static_cast<std::size_t>(w));
        }
    }
    if (salida.cerrar() != 0) bien = false;
    if (!bien) ::unlink(destino.c_str());
    return bien;
}

}  // namespace

void indexar_fichero_local(const std::string& ruta, const std::string& clave, const std::string& servidor,
                           const std::string& token, const EntornoContenido& entorno) {
    const std::string nombre = utf8_reparado(fs::path(ruta).filename().string());
    // Whether the document can be indexed at all (its size, then its kind by the server's settings)
    // is known before anything is copied: a file too large, or of a kind that is not indexed, never
    // reaches the temporary area. It is measured and copied through one descriptor.
    Descriptor origen(::open(ruta.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat st {};
    if (origen.fd < 0 || ::fstat(origen.fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
    if (static_cast<std::uint64_t>(st.st_size) > entorno.limite_descarga) return;
    red::Cliente cliente;
    const auto config = pedir_config_contenido(cliente, servidor, clave, token);
    if (!config || !extension_admitida(*config, extension_mayusculas(nombre))) return;
    auto carpeta = carpeta_de_llamada(clave);
    if (!carpeta) return;
    const fs::path copia = fs::path(*carpeta) / nombre_fichero_seguro(nombre);
    if (copiar_acotado(origen.fd, copia, entorno.limite_descarga)) {
        (void)extraer_e_informar(copia.string(), cliente, servidor, clave, token, nombre, entorno);
    }
    borrar_carpeta_de_llamada(*carpeta);
}

namespace {

void indexar_con_turno(std::string clave, Indexando::Pendiente actual, EntornoContenido entorno);

// After a run of the key: the run left for it meanwhile, if any, asks for its own turn; else the
// key is free again.
void tras_indexar(std::string clave, EntornoContenido entorno) {
    std::optional<Indexando::Pendiente> siguiente;
    {
        auto& e = indexando();
        std::lock_guard lock(e.mutex);
        auto it = e.claves.find(clave);
        if (it != e.claves.end() && it->second) {
            siguiente = std::move(*it->second);
            it->second.reset();
        } else if (it != e.claves.end()) {
            e.claves.erase(it);
        }
    }
    if (siguiente) {
        // As a task of its own, so that a long run of saves never deepens this stack.
        lanzador(entorno)([clave = std::move(clave), siguiente = std::move(*siguiente), entorno]() mutable {
            indexar_con_turno(std::move(clave), std::move(siguiente), std::move(entorno));
        });
        return;
    }
    if (entorno.al_terminar_indexado) entorno.al_terminar_indexado(clave);
}

void indexar_con_turno(std::string clave, Indexando::Pendiente actual, EntornoContenido entorno) {
    auto lanzar = lanzador(entorno);
    con_turno_extraccion(std::move(lanzar), [clave = std::move(clave), actual = std::move(actual),
                                             entorno = std::move(entorno)](Turno turno) {
        try {
            indexar_fichero_local(actual.ruta, clave, actual.servidor, actual.token, entorno);
        } catch (...) {
            // Reports nothing by design; the key must still leave the set below.
        }
        turno.reset();
        tras_indexar(clave, entorno);
    });
}

}  // namespace

void indexar_tras_subida(std::string servidor, std::string token, std::string clave, std::string ruta,
                         const EntornoContenido& entorno) {
    auto& estado = indexando();
    {
        std::lock_guard lock(estado.mutex);
        const auto [it, nueva] = estado.claves.try_emplace(clave);
        if (!nueva) {
            it->second = Indexando::Pendiente{std::move(servidor), std::move(token), std::move(ruta)};
            return;
        }
    }
    lanzador(entorno)([servidor = std::move(servidor), token = std::move(token), clave = std::move(clave),
                       ruta = std::move(ruta), entorno]() mutable {
        indexar_con_turno(std::move(clave), Indexando::Pendiente{std::move(servidor), std::move(token), std::move(ruta)},
                          std::move(entorno));
    });
}

}  // namespace quendra
