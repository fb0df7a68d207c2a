#include "app/instancia/operaciones_complementos.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

#include <memory>

#include <nlohmann/json.hpp>

#include "acciones/actualizar/pagina.h"
#include "app/instancia/enlaces.h"
#include "app/ventanas/estado_ventanas.h"
#include "app/ventanas/persistencia_ventanas.h"
#include "plataforma/rutas.h"
#include "plataforma/versiones.h"
#include "shell/operaciones_aplicacion.h"

namespace quendra {
namespace {

using nlohmann::json;
using shell::ContextoOperacion;
using shell::ResultadoOperacion;
using shell::RespuestaOperacion;

shell::EntornoOperacionesAplicacion entorno_aplicacion() {
    shell::EntornoOperacionesAplicacion e;
    const std::filesystem::path aplicacion = carpeta_aplicacion();
    const auto estandar = [](QStandardPaths::StandardLocation l) {
        return std::filesystem::path(QStandardPaths::writableLocation(l).toStdString());
    };
    // A folder the desktop does not know stays empty: the page is told there is none.
    const std::filesystem::path cache = estandar(QStandardPaths::GenericCacheLocation);
    // Configuration, data and the start-up log share the application folder.
    e.carpetas = {
        {"datos", aplicacion},
        {"configuracion", aplicacion},
        {"registro", aplicacion},
        {"datos_locales", carpeta_versiones().parent_path()},
        {"cache", cache.empty() ? cache : cache / kIdentificadorAplicacion},
        {"temporal", QDir::tempPath().toStdString()},
        {"personal", carpeta_personal()},
        {"descargas", carpeta_descargas()},
        {"escritorio", carpeta_escritorio()},
        {"documentos", estandar(QStandardPaths::DocumentsLocation)},
        {"recursos", QCoreApplication::applicationDirPath().toStdString()},
    };
    const std::filesystem::path ejecutable = QCoreApplication::applicationFilePath().toStdString();
    if (ejecutable_estable(ejecutable) != ejecutable) e.tipo_paquete = "zip";
    return e;
}

std::expected<std::uint32_t, std::string> arg_banderas(const json& a) {
    auto it = a.find("banderas");
    if (it == a.end() || it->is_null()) return bandera_estado::todas;
    if (!it->is_number_unsigned() || it->get<std::uint64_t>() > bandera_estado::todas) {
        return std::unexpected("argumento banderas no valido: se espera un numero de 0 a " +
                               std::to_string(bandera_estado::todas));
    }
    return static_cast<std::uint32_t>(it->get<std::uint64_t>());
}

void registrar_estado_ventanas(shell::RegistroOperaciones& registro) {
    registro.registrar_inmediata("estado_ventana:fichero", [](const ContextoOperacion&, const json&) -> ResultadoOperacion {
        return json(std::string(kFicheroEstadoVentanas));
    });
    // The page's own window unless it names another.
    registro.registrar_inmediata("estado_ventana:restaurar", [](const ContextoOperacion& c, const json& a) -> ResultadoOperacion {
        auto etiqueta = shell::arg_etiqueta(c, a);
        if (!etiqueta) return std::unexpected(etiqueta.error());
        auto banderas = arg_banderas(a);
        if (!banderas) return std::unexpected(banderas.error());
        if (!c.shell->ventana(*etiqueta)) return std::unexpected("no hay ninguna ventana \"" + *etiqueta + "\"");
        return json(restaurar_estado_ventana(*c.shell, *etiqueta, *banderas));
    });
    registro.registrar_inmediata("estado_ventana:guardar", [](const ContextoOperacion& c, const json& a) -> ResultadoOperacion {
        auto banderas = arg_banderas(a);
        if (!banderas) return std::unexpected(banderas.error());
        // A page's save in a loop must not keep the main thread flushing the disk.
        guardar_estados_ventanas(*c.shell, *banderas, Escritura::acotada);
        return json(nullptr);
    });
}

// The download's progress to the callback the page gave as "progreso", on the main thread (the
// page's notices leave from there); none when it gave none.
std::expected<ProgresoDescarga, std::string> progreso_de(const ContextoOperacion& c, const json& a) {
    auto canal = shell::arg_canal(a, "progreso");
    if (!canal) return std::unexpected(canal.error());
    if (!*canal) return ProgresoDescarga{};
    return [publicar = c.shell->publicador(), avisar = c.avisar, canal = std::move(**canal)](std::uint64_t descargado,
                                                                                            std::uint64_t total) {
        publicar([avisar, canal, descargado, total] {
            if (avisar) avisar(canal, json{{"descargado", descargado}, {"total", total}});
        });
    };
}

// A step that installs answers through `responder` once the install has ended: at once when this
// request ran it, or later, from the thread of the install it joined.
using Paso = std::function<void(ActualizadorPagina&, const EntornoActualizacion&, const ProgresoDescarga&,
                                const RespuestaOperacion&)>;

// A step that answers when it returns.
template <class F>
Paso al_volver(F paso) {
    return [paso](ActualizadorPagina& u, const EntornoActualizacion& e, const ProgresoDescarga& p,
                  const RespuestaOperacion& responder) { responder(paso(u, e, p)); };
}

FinActualizacion respuesta_nula(const RespuestaOperacion& responder) {
    return [responder](const ResultadoInstalacion& r) {
        responder(r ? ResultadoOperacion(json(nullptr)) : std::unexpected(r.error()));
    };
}

void registrar_actualizador(shell::RegistroOperaciones& registro, Aplicacion& app, std::string direccion) {
    auto actualizador = std::make_shared<ActualizadorPagina>(std::move(direccion));
    // Every step talks to the network or the disk: it runs off the main thread and answers from
    // there. A step that installs is closing (it gives every lock back): it runs on a thread of its
    // own, never waiting for a free thread of the shared pool, and one that joins an install under
    // way leaves its thread at once; the others run as tasks.
    const auto lanzado = [&app, actualizador](Paso paso, bool instala) {
        return [&app, actualizador, paso, instala](const ContextoOperacion& c, const json& a, RespuestaOperacion responder) {
            auto progreso = progreso_de(c, a);
            if (!progreso) {
                responder(std::unexpected(progreso.error()));
                return;
            }
            auto entorno = app.entorno_actualizacion();
            if (!entorno) {
                responder(std::unexpected(std::string("las actualizaciones no estan disponibles")));
                return;
            }
            auto trabajo = [actualizador, paso, entorno, progreso = std::move(*progreso), responder] {
                paso(*actualizador, *entorno, progreso, responder);
            };
            if (instala) {
                app.lanzar_hilo(std::move(trabajo));
            } else {
                app.lanzar_tarea(std::move(trabajo));
            }
        };
    };
    const auto en_tarea = [lanzado](Paso paso) { return lanzado(std::move(paso), false); };
    const auto en_hilo = [lanzado](Paso paso) { return lanzado(std::move(paso), true); };
    registro.registrar("actualizador:buscar", en_tarea(al_volver([](ActualizadorPagina& u, const EntornoActualizacion& e,
                                                                    const ProgresoDescarga&) -> ResultadoOperacion {
        auto r = u.buscar(e);
        if (!r) return std::unexpected(r.error());
        if (!*r) return json(nullptr);
        const auto o_nulo = [](const std::optional<std::string>& t) { return t ? json(*t) : json(nullptr); };
        return json{{"version", (*r)->version},
                    {"actual", (*r)->actual},
                    {"notas", o_nulo((*r)->notas)},
                    {"fecha", o_nulo((*r)->fecha)}};
    })));
    registro.registrar("actualizador:descargar",
                       en_tarea(al_volver([](ActualizadorPagina& u, const EntornoActualizacion& e,
                                             const ProgresoDescarga& p) -> ResultadoOperacion {
                           if (auto r = u.descargar(e, p); !r) return std::unexpected(r.error());
                           return json(nullptr);
                       })));
    registro.registrar("actualizador:instalar",
                       en_hilo([](ActualizadorPagina& u, const EntornoActualizacion& e, const ProgresoDescarga&,
                                  const RespuestaOperacion& responder) { u.instalar(e, respuesta_nula(responder)); }));
    registro.registrar("actualizador:descargar_e_instalar",
                       en_hilo([](ActualizadorPagina& u, const EntornoActualizacion& e, const ProgresoDescarga& p,
                                  const RespuestaOperacion& responder) {
                           u.descargar_e_instalar(e, p, respuesta_nula(responder));
                       }));
}

}  // namespace

std::string direccion_actualizaciones(const Contexto& contexto) {
    return contexto.actualizador.endpoints.empty() ? std::string() : contexto.actualizador.endpoints.front();
}

void registrar_operaciones_app(shell::Shell& shell, Aplicacion& app, std::vector<std::string> argumentos,
                               std::string direccion) {
    shell::RegistroOperaciones& registro = shell.operaciones();
    shell::registrar_operaciones_aplicacion(registro, entorno_aplicacion());

    // The links this process was started with, as the deep-link event carries them; none: null.
    registro.registrar_inmediata("enlace:actuales",
                                 [argumentos = std::move(argumentos)](const ContextoOperacion&, const json&) -> ResultadoOperacion {
                                     const auto carga = carga_de_argumentos(argumentos);
                                     if (!carga) return json(nullptr);
                                     return json::parse(*carga);
                                 });
    registrar_estado_ventanas(registro);
    registrar_actualizador(registro, app, std::move(direccion));
}

}  // namespace quendra
