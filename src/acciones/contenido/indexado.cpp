#include "acciones/contenido/indexado.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <unistd.h>

#include "acciones/abrir/parametros.h"
#include "plataforma/rutas.h"
#include "red/api.h"
#include "red/estado_http.h"
#include "registros/escritor.h"
#include "registros/json.h"
#include "util/nombres.h"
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
                    pdftotext = entorno.pdftotext]() mutable {
        try {
            promesa->set_value(extraer_texto(ruta, nombre, config, pdftotext));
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
    auto p = red::peticion_api("GET", red::url_documento(servidor, clave), token);
    // Failures of our own side (the file, the size) end the transfer and are reported as they are.
    std::optional<std::string> propio;
    int fd = -1;
    std::uint64_t total = 0;
    p.al_recibir_cabeza = [&](const red::Respuesta& cabeza) -> std::expected<red::Receptor, std::string> {
        if (!cabeza.exito()) return std::unexpected(std::string("estado"));
        fd = ::open(destino.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) {
            propio = std::strerror(errno);
            return std::unexpected(*propio);
        }
        return red::Receptor([&](std::string_view trozo) -> std::expected<void, std::string> {
            total += trozo.size();
            if (total > limite) {
                propio = "el documento es demasiado grande";
                return std::unexpected(*propio);
            }
            while (!trozo.empty()) {
                const ssize_t n = ::write(fd, trozo.data(), trozo.size());
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) {
                    propio = std::strerror(errno);
                    return std::unexpected(*propio);
                }
                trozo.remove_prefix(static_cast<std::size_t>(n));
            }
            return {};
        });
    };
    const auto r = red::enviar(cliente, p);
    if (fd >= 0) ::close(fd);
    if (propio) return std::unexpected(*propio);
    if (!r) {
        const int estado = r.error().estado;
        if (estado != 0 && (estado < 200 || estado > 299)) return std::unexpected(fallo_estado(estado));
        if (estado != 0) return std::unexpected("Error en la descarga: " + r.error().texto);
        return std::unexpected(fallo_envio(r.error()));
    }
    if (!r->exito()) return std::unexpected(fallo_estado(r->estado));
    return {};
}

std::expected<std::string, std::string> carpeta_trabajo_contenido(std::string_view clave) {
    auto base = base_temporal();
    if (!base) return std::unexpected(std::move(base.error()));
    // The folder's name comes from the cleaned key: a key is outside input.
    std::string nombre = limpiar_clave(clave);
    if (nombre.empty()) nombre = "documento";
    return (*base / "quendra-contenido" / (nombre + "-" + std::to_string(::getpid()))).string();
}

std::expected<ResultadoContenido, std::string> contenido_extraer(const ParamsContenido& p,
                                                                 const EntornoContenido& entorno) {
    const bool cifras = std::all_of(p.clave.begin(), p.clave.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!cifras || p.clave.size() < 14 || p.clave.size() > 24) return std::unexpected(std::string("clave no valida"));
    // The page's token goes only to a server of ours, as when opening documents.
    const auto servidor = admitir_servidor(entorno.admitir_servidor, p.servidor);
    if (!servidor) return std::unexpected(servidor.error());
    red::Cliente cliente;
    auto config = pedir_config_contenido(cliente, *servidor, p.clave, p.token);
    if (!config) return std::unexpected(std::move(config.error()));
    if (!extension_admitida(*config, extension_mayusculas(p.nombre))) {
        return resultado_contenido("omitido", "no se indexa este documento");
    }
    auto carpeta = carpeta_trabajo_contenido(p.clave);
    if (!carpeta) return std::unexpected(std::move(carpeta.error()));
    borrar_carpeta(*carpeta);
    std::error_code ec;
    fs::create_directories(*carpeta, ec);
    if (ec) return std::unexpected(ec.message());
    const std::string local = (fs::path(*carpeta) / nombre_fichero_seguro(p.nombre)).string();
    ResultadoContenido r;
    if (auto bajada = descargar_documento(cliente, *servidor, p.clave, p.token, local, entorno.limite_descarga);
        !bajada) {
        r = resultado_contenido("error", std::move(bajada.error()));
    } else {
        r = extraer_e_informar(local, cliente, *servidor, p.clave, p.token, p.nombre, entorno);
    }
    borrar_carpeta(*carpeta);
    return r;
}

std::expected<ResultadoContenido, std::string> contenido_extraer_cmd(Aplicacion& app, ParamsContenido p) {
    return contenido_extraer(p, entorno_contenido(app));
}

void indexar_fichero_local(const std::string& ruta, const std::string& clave, const std::string& servidor,
                           const std::string& token, const EntornoContenido& entorno) {
    const std::string nombre = utf8_reparado(fs::path(ruta).filename().string());
    auto carpeta = carpeta_trabajo_contenido(clave);
    if (!carpeta) return;
    borrar_carpeta(*carpeta);
    std::error_code ec;
    fs::create_directories(*carpeta, ec);
    if (ec) return;
    const fs::path copia = fs::path(*carpeta) / nombre_fichero_seguro(nombre);
    if (fs::copy_file(ruta, copia, fs::copy_options::overwrite_existing, ec) && !ec) {
        red::Cliente cliente;
        (void)extraer_e_informar(copia.string(), cliente, servidor, clave, token, nombre, entorno);
    }
    borrar_carpeta(*carpeta);
}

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
    auto tarea = [servidor = std::move(servidor), token = std::move(token), clave, ruta = std::move(ruta),
                  entorno]() mutable {
        Indexando::Pendiente actual{std::move(servidor), std::move(token), std::move(ruta)};
        for (;;) {
            try {
                indexar_fichero_local(actual.ruta, clave, actual.servidor, actual.token, entorno);
            } catch (...) {
                // Reports nothing by design; the key must still leave the set below.
            }
            auto& e = indexando();
            std::lock_guard lock(e.mutex);
            auto it = e.claves.find(clave);
            if (it != e.claves.end() && it->second) {
                actual = std::move(*it->second);
                it->second.reset();
                continue;
            }
            if (it != e.claves.end()) e.claves.erase(it);
            break;
        }
        if (entorno.al_terminar_indexado) entorno.al_terminar_indexado(clave);
    };
    if (entorno.en_tarea) {
        entorno.en_tarea(std::move(tarea));
    } else {
        tarea();
    }
}

}  // namespace quendra
