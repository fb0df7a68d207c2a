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
        std::string etiqueta = c.ventana;
        if (a.contains("etiqueta")) {
            auto e = shell::arg_texto(a, "etiqueta");
            if (!e) return std::unexpected(e.error());
            etiqueta = *e;
        }
        auto banderas = arg_banderas(a);
        if (!banderas) return std::unexpected(banderas.error());
        if (!c.shell->ventana(etiqueta)) return std::unexpected("no hay ninguna ventana \"" + etiqueta + "\"");
        return json(restaurar_estado_ventana(*c.shell, etiqueta, *banderas));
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
// page's notices leave from there).
ProgresoDescarga progreso_de(const ContextoOperacion& c, const json& a) {
    auto it = a.find("progreso");
    if (it == a.end() || !it->is_object() || !it->contains("canal") || !(*it)["canal"].is_string()) return {};
    const std::string canal = (*it)["canal"].get<std::string>();
    return [publicar = c.shell->publicador(), avisar = c.avisar, canal](std::uint64_t descargado, std::uint64_t total) {
        publicar([avisar, canal, descargado, total] {
            if (avisar) avisar(canal, json{{"descargado", descargado}, {"total", total}});
        });
    };
}

void registrar_actualizador(shell::RegistroOperaciones& registro, Aplicacion& app, std::string direccion) {
    auto actualizador = std::make_shared<ActualizadorPagina>(std::move(direccion));
    // Every step talks to the network or the disk: it runs off the main thread and answers from
    // there. A step that installs is closing (it gives every lock back): it runs on a thread of its
    // own, never waiting for a free thread of the shared pool; the others run as tasks.
    using Paso = std::function<ResultadoOperacion(ActualizadorPagina&, const EntornoActualizacion&, const ProgresoDescarga&)>;
    const auto lanzado = [&app, actualizador](Paso paso, bool instala) {
        return [&app, actualizador, paso, instala](const ContextoOperacion& c, const json& a, RespuestaOperacion responder) {
            auto entorno = app.entorno_actualizacion();
            if (!entorno) {
                responder(std::unexpected(std::string("las actualizaciones no estan disponibles")));
                return;
            }
            auto trabajo = [actualizador, paso, entorno, progreso = progreso_de(c, a), responder] {
                responder(paso(*actualizador, *entorno, progreso));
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
    const auto descargar = [](ActualizadorPagina& u, const EntornoActualizacion& e,
                              const ProgresoDescarga& p) -> ResultadoOperacion {
        if (auto r = u.descargar(e, p); !r) return std::unexpected(r.error());
        return json(nullptr);
    };
    const auto instalar = [](ActualizadorPagina& u, const EntornoActualizacion& e,
                             const ProgresoDescarga&) -> ResultadoOperacion {
        if (auto r = u.instalar(e); !r) return std::unexpected(r.error());
        return json(nullptr);
    };
    registro.registrar("actualizador:buscar", en_tarea([](ActualizadorPagina& u, const EntornoActualizacion& e,
                                                          const ProgresoDescarga&) -> ResultadoOperacion {
        auto r = u.buscar(e);
        if (!r) return std::unexpected(r.error());
        if (!*r) return json(nullptr);
        const auto o_nulo = [](const std::optional<std::string>& t) { return t ? json(*t) : json(nullptr); };
        return json{{"version", (*r)->version},
                    {"actual", (*r)->actual},
                    {"notas", o_nulo((*r)->notas)},
                    {"fecha", o_nulo((*r)->fecha)}};
    }));
    registro.registrar("actualizador:descargar", en_tarea(descargar));
    registro.registrar("actualizador:instalar", en_hilo(instalar));
    registro.registrar("actualizador:descargar_e_instalar",
                       en_hilo([descargar, instalar](ActualizadorPagina& u, const EntornoActualizacion& e,
                                                      const ProgresoDescarga& p) -> ResultadoOperacion {
                           if (auto r = descargar(u, e, p); !r) return r;
                           return instalar(u, e, p);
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
