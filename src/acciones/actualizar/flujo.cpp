/*
 * Takes an update from check to restart. preguntar_actualizacion reads the server, checks the
 * manifest, skips the version declined this run and asks. An accepted offer moves to a thread of
 * its own, where aplicar_paquete passes the request to e.instalacion keyed by version. Its install
 * downloads into a fresh temporary folder, verifies signature and file name, verifies again,
 * unpacks, releases the documents, saves state, switches the "actual" link and launches the new
 * program with this process's pid. The cancelada and antes_del_cierre hooks let closing stop
 * before the switch (the unpacked copy is removed) or after it (the switch stays).
 */
#include "acciones/actualizar/flujo.h"

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <exception>
#include <fstream>

#include "acciones/actualizar/firma.h"
#include "acciones/actualizar/paquete.h"
#include "acciones/configuracion/configuracion.h"
#include "plataforma/abrir_con.h"
#include "plataforma/ficheros.h"
#include "plataforma/restos.h"
#include "plataforma/rutas.h"
#include "red/temporal.h"

namespace quendra {
namespace {

namespace fs = std::filesystem;
using Entorno = std::shared_ptr<const EntornoActualizacion>;

// What the accepted update does, on a thread of its own: the download, then the install, as one
// install of the offered version (a request that finds that version being installed joins it and
// downloads nothing). The window goes with any failure.
void instalar(const Entorno& e, const ActualizacionOfrecida& o, FinActualizacion fin) {
    // Progress goes to e->progreso as JSON text, and only when that callback is set.
    const auto al_trozo = [&e](std::uint64_t descargado, std::uint64_t total) {
        if (e->progreso) e->progreso(carga_progreso(descargado, total));
    };
    const auto al_terminar = [&e] {
        if (e->progreso) e->progreso(carga_instalando());
    };
    // The folder is shared with the PaqueteListo it returns. On any early failure the last owner
    // goes here, and ~CarpetaDescarga deletes the folder with whatever was downloaded.
    const PrepararPaquete bajar = [&]() -> std::expected<PaqueteListo, std::string> {
        auto carpeta = std::make_shared<CarpetaDescarga>();
        if (auto r = crear_carpeta_descarga(*carpeta); !r) return std::unexpected(r.error());
        auto paquete = bajar_y_verificar(*e, o, carpeta->ruta, al_trozo, al_terminar);
        if (!paquete) return std::unexpected(paquete.error());
        return PaqueteListo{*paquete, carpeta};
    };
    aplicar_paquete(*e, o, bajar, std::move(fin));
}

void al_responder(Aplicacion& app, const Entorno& e, const VersionRechazada& rechazada, const ActualizacionOfrecida& o,
                  const FinActualizacion& fin, FinPregunta pregunta) {
    // Any answer other than acceptance stores the version as declined, so later rounds sharing
    // rechazada skip it. The request ends with success, not with an error.
    if (pregunta.respuesta != RespuestaActualizar::acepta) {
        // Only this run's own window goes; without one, another run's question stays open.
        if (pregunta.respuesta == RespuestaActualizar::rechaza && pregunta.cerrar) pregunta.cerrar();
        *rechazada = o.version;
        fin({});
        return;
    }
    // The answer may come on the main thread: the download and the install run on a thread of their
    // own, as closing's steps do, whatever the shared pool is busy with.
    app.lanzar_hilo([e, o, fin, cerrar = std::move(pregunta.cerrar)] {
        // The window is closed only on failure; on success the process is already heading for
        // exit.
        instalar(e, o, [fin, cerrar](ResultadoInstalacion r) {
            if (!r && cerrar) cerrar();
            fin(std::move(r));
        });
    });
}

// An address that cannot be built from the server's value is reported as the check's error.
std::expected<std::optional<ActualizacionOfrecida>, std::string> comprobar(const std::string& servidor,
                                                                          const EntornoActualizacion& e) {
    const auto manifiesto = direccion_manifiesto(servidor);
    if (!manifiesto) return std::unexpected(manifiesto.error());
    return comprobar_manifiesto(*manifiesto, e);
}

// The next round is scheduled from inside fin, whatever the outcome. The interval therefore counts
// from the end of this round, including any wait for the answer and the install.
void ronda_vigilante(Aplicacion& app, Entorno e, DespuesDe despues_de, std::chrono::steady_clock::duration intervalo,
                     VersionRechazada rechazada) {
    preguntar_actualizacion(app, e, rechazada, [&app, e, despues_de, intervalo, rechazada](auto r) {
        if (!r) std::fprintf(stderr, "Quendra Dazo: no se pudo comprobar actualizaciones: %s\n", r.error().c_str());
        despues_de(intervalo, [&app, e, despues_de, intervalo, rechazada] {
            ronda_vigilante(app, e, despues_de, intervalo, rechazada);
        });
    });
}

// The install's steps, within the install phase (aplicar_paquete).
ResultadoInstalacion instalar_paquete(const EntornoActualizacion& e, const ActualizacionOfrecida& o,
                                      const fs::path& paquete) {
    // True only when a cancel probe is set and answers true.
    const auto cerrando = [&e] { return e.cancelada && e.cancelada(); };
    // With antes_del_cierre set, that hook runs the step and says whether it ran. Without it, the
    // step runs unless closing has begun. False means the step did not run.
    const PasoIrreversible paso = [&e, &cerrando](const std::function<void()>& f) {
        if (e.antes_del_cierre) return e.antes_del_cierre(f);
        if (cerrando()) return false;
        f();
        return true;
    };
    // Checked again: the file waited on disk since it was downloaded.
    if (auto r = verificar_paquete(paquete, o, e.clave_publica); !r) return r;
    if (cerrando()) return std::unexpected(std::string(kCierreAntesDelCambio));
    // Unpacking gets the cancel probe. A failure while closing is reported as closing, not as the
    // unpack error.
    const auto nueva = desempaquetar_version(paquete, e.versiones, o.version, {}, cerrando);
    if (!nueva) return std::unexpected(cerrando() ? std::string(kCierreAntesDelCambio) : nueva.error());
    // An accepted closing gives the documents back and saves the windows itself.
    if (cerrando()) {
        // The link was never switched, so the unpacked copy would only be left behind.
        quitar_desempaquetada(e.versiones, *nueva);
        return std::unexpected(std::string(kCierreAntesDelCambio));
    }
    // Documents are released before the state is saved and the link switched; every path that
    // keeps this version running calls reanudar_documentos.
    if (e.liberar_todos) e.liberar_todos();
    std::expected<void, std::string> arrancada;
    // The catch only restores the documents and rethrows. The exception reaches aplicar_paquete,
    // which turns it into a failed install.
    try {
        if (e.guardar_estado) e.guardar_estado();
        arrancada = arrancar_version(e.versiones, *nueva, {}, paso);
    } catch (...) {
        // Nothing started: this version goes on running, and so must its documents.
        if (e.reanudar_documentos) e.reanudar_documentos();
        throw;
    }
    // Closing before the switch removes the unpacked copy, and closing after it keeps the switch.
    // Any other error resumes the documents and leaves the link as arrancar_version set it back.
    if (auto& r = arrancada; !r) {
        if (r.error() == kCierreAntesDelCambio) {
            quitar_desempaquetada(e.versiones, *nueva);
            return r;
        }
        // Closing ends this process; the switched version starts next time.
        if (r.error() == kCierreTrasElCambio) return r;
        // This version goes on running: its documents must go on syncing.
        if (e.reanudar_documentos) e.reanudar_documentos();
        return r;
    }
    // Not delivered: the event loop is ending already, and the orderly exit follows it (the new
    // version waits for this process to end).
    if (e.salir) (void)e.salir(0);
    return {};
}

}  // namespace

// Removes the folder and everything in it, ignoring errors. A folder never created has an empty
// ruta and is left alone.
CarpetaDescarga::~CarpetaDescarga() {
    std::error_code ec;
    if (!ruta.empty()) fs::remove_all(ruta, ec);
}

// The name is the download prefix plus sello_nuevo under the temporary base; that prefix is what
// limpiar_restos_actualizacion looks for.
std::expected<void, std::string> crear_carpeta_descarga(CarpetaDescarga& c) {
    const auto base = base_temporal();
    if (!base) return std::unexpected(base.error());
    const fs::path ruta = *base / (std::string(kPrefijoCarpetaDescarga) + sello_nuevo());
    std::error_code ec;
    // create_directory also returns false without an error when the path already exists, and then
    // the message carries the path. ruta is set only after success, so the destructor never
    // deletes a folder it did not create.
    if (!fs::create_directory(ruta, ec)) {
        return std::unexpected("no se pudo crear la carpeta de la descarga: " + (ec ? ec.message() : ruta.string()));
    }
    c.ruta = ruta;
    return {};
}

// The temporary base is swept only when one is given; each entry is judged by dueno_tras_prefijo
// with the download prefix.
void limpiar_restos_actualizacion(const fs::path& versiones, const std::optional<fs::path>& base) {
    limpiar_restos_versiones(versiones);
    if (base) {
        limpiar_restos(*base, [](std::string_view nombre) { return dueno_tras_prefijo(nombre, kPrefijoCarpetaDescarga); });
    }
}

std::expected<fs::path, std::string> bajar_y_verificar(const EntornoActualizacion& e, const ActualizacionOfrecida& o,
                                                       const fs::path& carpeta,
                                                       const std::function<void(std::uint64_t, std::uint64_t)>& al_trozo,
                                                       const std::function<void()>& al_terminar) {
    // The file is always "paquete" inside the folder. It is verified before its path is returned,
    // so no unverified file is handed on.
    const fs::path paquete = carpeta / "paquete";
    if (auto r = bajar_paquete(o.url_paquete, paquete, e, al_trozo, al_terminar); !r) return std::unexpected(r.error());
    if (auto r = verificar_paquete(paquete, o, e.clave_publica); !r) return std::unexpected(r.error());
    return paquete;
}

std::expected<void, std::string> verificar_paquete(const fs::path& paquete, const ActualizacionOfrecida& o,
                                                   std::string_view clave) {
    const auto comentario = verificar_firma(paquete, o.firma, clave);
    if (!comentario) return std::unexpected(comentario.error());
    // The platform is left to the default of comprobar_nombre_firmado.
    return comprobar_nombre_firmado(*comentario, nombre_paquete(o.url_paquete), o.version);
}

constexpr std::string_view kInstalacionFallida = "no se pudo instalar la actualizacion: ";

void aplicar_paquete(const EntornoActualizacion& e, const ActualizacionOfrecida& o, const PrepararPaquete& preparar,
                     FinActualizacion fin) {
    // Closing that has already begun stops the request before any download.
    const auto instalar_una_vez = [&]() -> ResultadoInstalacion {
        const auto cerrando = [&e] { return e.cancelada && e.cancelada(); };
        if (cerrando()) return std::unexpected(std::string(kCierreAntesDelCambio));
        // An install that dies is a failed one: whoever asked for it or joined it hears so, and the
        // next request may install anew.
        try {
            auto paquete = preparar();
            // A download that closing cut short says why it stopped.
            if (!paquete) return std::unexpected(cerrando() ? std::string(kCierreAntesDelCambio) : paquete.error());
            return instalar_paquete(e, o, paquete->ruta);
        } catch (const std::exception& ex) {
            return std::unexpected(std::string(kInstalacionFallida) + ex.what());
        } catch (...) {
            return std::unexpected(std::string(kInstalacionFallida) + "error desconocido");
        }
    };
    // When pedir answers with a version, fin hears kOtraInstalacion followed by that version.
    const auto otra = e.instalacion->pedir(o.version, instalar_una_vez, fin);
    if (otra) fin(std::unexpected(std::string(kOtraInstalacion) + *otra));
}

std::expected<std::optional<ActualizacionOfrecida>, std::string> comprobar_manifiesto(const std::string& direccion,
                                                                                    const EntornoActualizacion& e) {
    OpcionesComprobacion opciones;
    opciones.version_actual = e.version_actual;
    opciones.autoridades = e.autoridades;
    opciones.cancelada = e.cancelada;
    auto r = comprobar_actualizacion(direccion, opciones);
    // Only an actual offer has its package address rewritten through direccion_paquete with the
    // manifest's address.
    if (r && *r) (*r)->url_paquete = direccion_paquete(direccion, (*r)->url_paquete);
    return r;
}

// For example, (512, 2048) gives {"descargado":512,"total":2048}. The total is 0 when the length
// is unknown.
std::string carga_progreso(std::uint64_t descargado, std::uint64_t total) {
    return "{\"descargado\":" + std::to_string(descargado) + ",\"total\":" + std::to_string(total) + "}";
}

std::string carga_instalando() { return "{\"instalando\":true}"; }

red::Limites limites_paquete() {
    red::Limites l;
    l.conexion = std::chrono::seconds(20);
    l.bytes_por_segundo = 1;
    l.ventana_lenta = std::chrono::seconds(60);
    return l;
}

std::expected<void, std::string> bajar_paquete(const std::string& url, const fs::path& destino,
                                               const EntornoActualizacion& entorno,
                                               const std::function<void(std::uint64_t, std::uint64_t)>& al_trozo,
                                               const std::function<void()>& al_terminar) {
    // Set from the response head's content length (0 without one) and read on every write, so each
    // report carries the same total.
    std::uint64_t total = 0;
    red::Peticion p;
    p.url = url;
    p.solo_https = true;
    p.autoridades = entorno.autoridades;
    p.limites = limites_paquete();
    p.cancelada = entorno.cancelada;
    red::OpcionesTemporal opciones;
    opciones.tope = entorno.tope_paquete;
    // This check never refuses a response; it only records the length.
    opciones.revisar_cabeza = [&total](const red::Respuesta& cabeza) -> std::optional<std::string> {
        total = cabeza.longitud_contenido().value_or(0);
        return std::nullopt;
    };
    opciones.al_escribir = [&](std::uint64_t descargado) {
        if (al_trozo) al_trozo(descargado, total);
    };
    red::Cliente cliente;
    // A package left by an earlier try in this folder goes: the download makes its file anew.
    std::error_code ec;
    fs::remove(destino, ec);
    const auto r = red::bajar_a_temporal(cliente, std::move(p), destino, opciones);
    if (!r) {
        const auto& e = r.error();
        constexpr std::string_view kPrefijo = "no se pudo descargar la actualizacion: ";
        // The sending, body and refusal failures fall through to the generic message with the
        // client's own text.
        switch (e.tipo) {
            case red::FalloTemporal::Estado:
                return std::unexpected(std::string(kPrefijo) + "el servidor respondio " + std::to_string(e.estado));
            case red::FalloTemporal::Demasiado:
                return std::unexpected(std::string(kPrefijo) + "el paquete es demasiado grande");
            case red::FalloTemporal::Incompleta:
                return std::unexpected(std::string(kPrefijo) + std::string(red::kDescargaIncompleta));
            case red::FalloTemporal::Fichero: return std::unexpected(std::string("no se pudo escribir el paquete"));
            case red::FalloTemporal::Envio:
            case red::FalloTemporal::Cuerpo:
            case red::FalloTemporal::Rechazada: break;
        }
        return std::unexpected(std::string(kPrefijo) + e.texto);
    }
    // Called only after the whole file has been written.
    if (al_terminar) al_terminar();
    return {};
}

void preguntar_actualizacion(Aplicacion& app, Entorno e, VersionRechazada rechazada, FinActualizacion fin) {
    const auto servidor = leer_servidor(app);
    // With no server or no update environment there is nothing to check, and the request ends
    // without an error.
    if (!servidor || !e) {
        fin({});
        return;
    }
    auto ofrecida = comprobar(*servidor, *e);
    if (!ofrecida) {
        fin(std::unexpected(ofrecida.error()));
        return;
    }
    // No newer version, or the one already declined this run: it ends quietly without asking.
    if (!*ofrecida || *rechazada == (*ofrecida)->version) {
        fin({});
        return;
    }
    const ActualizacionOfrecida o = **ofrecida;
    if (!e->preguntar) {
        // With no way to ask, al_responder gets a default-constructed answer and no window to
        // close.
        al_responder(app, e, rechazada, o, fin, {});
        return;
    }
    // app is captured by reference and the rest by value, because the answer may come later on
    // another thread.
    e->preguntar(o.version, o.actual, [&app, e, rechazada, o, fin](FinPregunta pregunta) {
        al_responder(app, e, rechazada, o, fin, std::move(pregunta));
    });
}

void vigilar_actualizaciones(Aplicacion& app, Entorno entorno, DespuesDe despues_de,
                             std::chrono::steady_clock::duration inicial, std::chrono::steady_clock::duration intervalo) {
    // Created once per watch and shared by every round. Only the last declined version is kept, so
    // declining 1.3.0 keeps it quiet until 1.4.0 is offered.
    auto rechazada = std::make_shared<std::optional<std::string>>();
    despues_de(inicial, [&app, entorno, despues_de, intervalo, rechazada] {
        ronda_vigilante(app, entorno, despues_de, intervalo, rechazada);
    });
}

// The check runs at once so the caller gets "al_dia" or the offered version. The question then
// runs in a task that checks again, with a declined slot of its own, so a version the watcher saw
// declined is asked about again.
std::expected<std::string, std::string> buscar_actualizacion_cmd(Aplicacion& app) {
    const auto servidor = leer_servidor(app);
    if (!servidor) return std::unexpected("sin servidor");
    const auto e = app.entorno_actualizacion();
    if (!e) return std::unexpected("las actualizaciones no estan disponibles en esta ventana");
    const auto ofrecida = comprobar(*servidor, *e);
    if (!ofrecida) return std::unexpected(ofrecida.error());
    if (!*ofrecida) return std::string("al_dia");
    app.lanzar_tarea([&app, e] {
        preguntar_actualizacion(app, e, std::make_shared<std::optional<std::string>>(), [](auto r) {
            if (!r) std::fprintf(stderr, "Quendra Dazo: no se pudo aplicar la actualizacion: %s\n", r.error().c_str());
        });
    });
    return (*ofrecida)->version;
}

std::optional<long> proceso_a_esperar(const std::vector<std::string>& argumentos) {
    for (const auto& a : argumentos) {
        if (!a.starts_with(kArgumentoTrasActualizar)) continue;
        const std::string_view n = std::string_view(a).substr(kArgumentoTrasActualizar.size());
        long pid = 0;
        // The whole rest must be a positive decimal: "…abc", "…12x" and "…0" are skipped, and the
        // search goes on to the next argument.
        const auto [fin, ec] = std::from_chars(n.data(), n.data() + n.size(), pid);
        if (ec == std::errc() && fin == n.data() + n.size() && pid > 0) return pid;
    }
    return std::nullopt;
}

std::expected<void, std::string> arrancar_version(const fs::path& versiones, const VersionDesempaquetada& nueva,
                                                  const GanchoDisco& gancho, const PasoIrreversible& paso) {
    const auto dar = [&paso](const std::function<void()>& f) {
        if (paso) return paso(f);
        f();
        return true;
    };
    std::error_code ec;
    const fs::path enlace = versiones / "actual";
    // Empty when there is no link or it cannot be read. This is the target put back if the launch
    // fails.
    const fs::path anterior = fs::read_symlink(enlace, ec);
    std::expected<void, std::string> cambio;
    // Refused before running means nothing on disk changed.
    if (!dar([&] { cambio = cambiar_version_actual(versiones, nueva.carpeta.filename().string(), gancho); })) {
        return std::unexpected(std::string(kCierreAntesDelCambio));
    }
    if (!cambio) return cambio;
    const fs::path programa = enlace / "quendra-link";
    // The program is reached through the link, so it is the version just switched in; the pid lets
    // it wait for this process to end.
    const std::vector<std::string> argumentos{std::string(kArgumentoTrasActualizar) + std::to_string(::getpid())};
    std::expected<void, std::string> r;
    // Refused here means the link already names the new version, so closing leaves it in place.
    if (!dar([&] { r = lanzar_desacoplado(programa.string(), argumentos); })) {
        // "actual" names the new version, whole: the next start runs it. The copy it stands in for
        // is not named any more.
        if (!nueva.sustituida.empty()) retirar_version(versiones, nueva.sustituida, gancho);
        return std::unexpected(std::string(kCierreTrasElCambio));
    }
    if (!r) {
        // A failed launch puts the link back on the previous version, or removes it when there was
        // none.
        if (!anterior.empty()) {
            (void)cambiar_version_actual(versiones, anterior.string());
        } else {
            // Gone for good: a power cut bringing it back would start the version that did not start.
            (void)borrar_fichero_duradero(enlace, gancho);
        }
        return std::unexpected("no se pudo arrancar la nueva version: " + r.error());
    }
    // Kept until now for going back; nothing starts it any more.
    if (!nueva.sustituida.empty()) retirar_version(versiones, nueva.sustituida, gancho);
    return {};
}

}  // namespace quendra
