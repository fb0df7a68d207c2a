#include "acciones/abrir/sincronizacion.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "acciones/abrir/linea.h"
#include "acciones/abrir/marcas.h"
#include "red/api.h"
#include "red/estado_http.h"

namespace quendra {

namespace fs = std::filesystem;

namespace {

// Appends up to `maximo` bytes (all that is left when zero); false on a read error.
bool leer_trozos(int fd, std::string& destino, std::size_t maximo) {
    char bloque[65536];
    std::size_t leidos = 0;
    while (maximo == 0 || leidos < maximo) {
        const std::size_t pedir = maximo == 0 ? sizeof bloque : std::min(sizeof bloque, maximo - leidos);
        const ssize_t n = ::read(fd, bloque, pedir);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        destino.append(bloque, static_cast<std::size_t>(n));
        leidos += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads of a copy some program has open for writing, in one upload, before the loop passes on: one,
// then one a tick later that must agree, and one more should a write come in between.
constexpr int kLecturasConEscritor = 3;

// Sleeps one interval, in short steps so that a stopping runtime is noticed; false to stop.
bool dormir(std::chrono::milliseconds intervalo, const std::function<bool()>& seguir) {
    const auto fin = std::chrono::steady_clock::now() + intervalo;
    while (true) {
        if (seguir && !seguir()) return false;
        const auto ahora = std::chrono::steady_clock::now();
        if (ahora >= fin) return true;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(fin - ahora, std::chrono::milliseconds(50)));
    }
}

}  // namespace

std::optional<LecturaEstable> leer_estable(const fs::path& ruta, const std::function<void(const fs::path&)>& durante) {
    const auto inicio = HoraFichero::clock::now();
    // Non-blocking: a pipe put at its name must not hold the loop (a regular file reads the same).
    const int fd = ::open(ruta.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    LecturaEstable r;
    r.inicio = inicio;
    // Before the version is taken: from here on a write through a mapping changes it.
    r.antes = antes_de_leer(fd);
    // The name may have been given to another file since it was opened: that one is not read.
    const auto antes = version_copia(ruta);
    const auto abierta = version_en(fd, "");
    if (!antes || !abierta || !abierta->mismo_fichero(*antes)) {
        ::close(fd);
        return std::nullopt;
    }
    r.contenido.reserve(static_cast<std::size_t>(antes->tamano));
    bool ok = leer_trozos(fd, r.contenido, 65536);
    if (ok && durante) durante(ruta);
    ok = ok && leer_trozos(fd, r.contenido, 0);
    ::close(fd);
    if (!ok) return std::nullopt;
    // A save in progress shows as a change of size, time or file across the read (or as a read that
    // does not match the size): that half-written copy is not uploaded, the next pass reads it again.
    const auto despues = version_copia(ruta);
    if (!despues || *despues != *antes || r.contenido.size() != antes->tamano) return std::nullopt;
    r.version = *antes;
    // Within the granularity of the read's start, a save may still land with this very time.
    r.asentada = version_asentada(*antes, inicio);
    return r;
}

std::string texto_hora_utc(RelojPared::time_point t) {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    const auto dia = static_cast<long long>(std::max<long long>(s, 0) % 86400);
    char texto[32];
    std::snprintf(texto, sizeof texto, "%02lld:%02lld:%02lld UTC", dia / 3600, dia % 3600 / 60, dia % 60);
    return texto;
}

namespace {

// The answer's status; an answer whose body then broke off still gave it.
std::optional<int> estado_respuesta(const red::Resultado& resultado) {
    if (resultado) return resultado->estado;
    if (resultado.error().con_respuesta()) return resultado.error().estado;
    return std::nullopt;
}

bool aceptada(const red::Resultado& resultado) {
    const auto estado = estado_respuesta(resultado);
    return estado && *estado >= 200 && *estado <= 299;
}

// A settled read taken for a finished save (closing's last upload, which no read follows): nothing
// was written to the copy for the settling time before the read. A time in whole seconds (a file
// system that keeps no finer one) may stand for a write up to two seconds later (FAT's step).
bool quieta(const LecturaEstable& lectura, HoraFichero desde) {
    const auto hora = lectura.version.hora.time_since_epoch();
    const bool gruesa = hora % std::chrono::seconds(1) == HoraFichero::duration::zero();
    const auto margen = gruesa ? std::chrono::seconds(2) : std::chrono::seconds(0);
    return lectura.asentada && lectura.version.hora + kGranoHoraFichero + margen < desde;
}

}  // namespace

std::string huella_contenido(std::string_view contenido) {
    unsigned char resumen[EVP_MAX_MD_SIZE];
    unsigned int largo = 0;
    if (EVP_Digest(contenido.data(), contenido.size(), resumen, &largo, EVP_sha256(), nullptr) != 1) {
        // No digest: an empty one matches no read, so the version is sent again (never lost).
        return {};
    }
    return std::string(reinterpret_cast<const char*>(resumen), largo);
}

namespace {

// The outcome settles this read's version: recorded, or kept as sent until a settled read.
void anotar_enviada(DocumentoAbierto& doc, const VersionSubida& nueva, bool aceptada) {
    if (nueva.asentada) {
        anotar_version(doc, nueva.version);
    } else {
        doc.sin_asentar = VersionSinAsentar{nueva.huella, aceptada};
    }
}

}  // namespace

EfectoSubida aplicar_resultado_subida(DocumentoAbierto& doc, const red::Resultado& resultado,
                                      const VersionSubida& nueva, RelojPared::time_point ahora) {
    EfectoSubida efecto;
    const std::string antes = doc.estado;
    const std::optional<int> estado = estado_respuesta(resultado);
    if (!estado) {
        doc.estado = "Sin conexión, reintentando...";
        if (doc.estado != antes) efecto.aviso = "Sin conexión, reintentando";
    } else if (*estado >= 200 && *estado <= 299) {
        anotar_enviada(doc, nueva, true);
        doc.estado = "Sincronizado (" + texto_hora_utc(ahora) + ")";
        efecto.aceptada = true;
    } else if (*estado == 401) {
        doc.estado = "Renovando el permiso, reintentando...";
        doc.renovar_en = RelojPared::time_point{};
        doc.renovar_en_monotono = RelojMonotono::time_point{};
    } else if (*estado == 403) {
        anotar_enviada(doc, nueva, false);
        doc.estado = "Sin permiso de edición: los cambios NO se han subido";
        efecto.aviso = "Sin permiso de edición";
    } else {
        doc.estado = "Error del servidor (" + red::texto_estado(*estado) + "), reintentando...";
        if (doc.estado != antes) efecto.aviso = "Error al sincronizar, reintentando";
    }
    return efecto;
}

namespace {

// The listed entry of this copy: an error line of the same key listed before it is not it.
std::vector<DocumentoAbierto>::iterator entrada_de(EstadoAbrir& estado, const std::string& clave, const std::string& ruta) {
    return std::find_if(estado.documentos.begin(), estado.documentos.end(), [&](const DocumentoAbierto& d) {
        return d.clave == clave && d.ruta == ruta && !d.es_error;
    });
}

}  // namespace

namespace {

// A settled read of the content last sent before it settled: that version is the copy's now, with
// its marker when the server stored it. Nothing is sent again.
void asentar_enviada(Aplicacion& app, EstadoAbrir& estado, const CandidatoSubida& c, const VersionCopia& version,
                     const VersionSinAsentar& enviada, bool dudosa) {
    auto marca = enviada.aceptada && !dudosa ? preparar_marca(c.ruta, version) : std::nullopt;
    {
        std::lock_guard lock(estado.mutex_documentos);
        const auto it = entrada_de(estado, c.clave, c.ruta);
        if (it == estado.documentos.end() || !it->sin_asentar || it->sin_asentar->huella != enviada.huella) return;
        anotar_version(*it, version);
        if (marca && !it->subida_dudosa) (void)colocar_marca(estado, *marca, c.ruta);
    }
    emitir_docs_actualizados(app, estado);
}

// Waits until the file clock passes `hasta`: false when the loop is to stop first (the application
// closing, a closing of the documents starting, the runtime stopping), or, in closing's last upload,
// when closing's time for uploads ends before it.
bool esperar_lectura(Aplicacion& app, EstadoAbrir& estado, HoraFichero hasta, const OpcionesSincronizacion& opciones) {
    if (opciones.fin_subidas) {
        // Closing's last upload runs once closing has been asked for: its end is its own time.
        const auto falta = hasta - HoraFichero::clock::now();
        if (std::chrono::steady_clock::now() + falta >= *opciones.fin_subidas) return false;
        std::this_thread::sleep_for(falta);
        return true;
    }
    const auto cierre = app.al_cerrar();
    const auto lineas = parada_lineas(estado.lineas);
    const auto parar = [&] {
        return cierre.stop_requested() || lineas.stop_requested() || (opciones.seguir && !opciones.seguir());
    };
    while (HoraFichero::clock::now() < hasta && !parar()) {
        (void)esperar_hasta(std::min<HoraFichero>(hasta, HoraFichero::clock::now() + std::chrono::milliseconds(50)),
                            lineas);
    }
    return !parar();
}

// A read of the copy whose content can go up as its version. With nobody writing it, one whole read
// as before (an unsettled one goes up as such, until a settled read follows). A program that has it
// open for writing may have paused half way through a write, through a mapping leaving no new time:
// the copy is read again a tick later, and taken only when nothing was seen to change in between. A
// program that merely keeps its copy open (many editors do) costs that wait once per save. None when
// no read could be taken for the copy this time; the next pass reads it again.
std::optional<LecturaEstable> leer_sin_escritor_a_medias(Aplicacion& app, EstadoAbrir& estado, const CandidatoSubida& c,
                                                         const OpcionesSincronizacion& opciones) {
    TramoLecturas tramo;
    for (int n = 0; n < kLecturasConEscritor; ++n) {
        auto lectura = leer_estable(c.ruta, opciones.durante_lectura);
        if (!lectura) return std::nullopt;
        if (lectura->antes.sin_escritores) return lectura;
        const auto visto = tramo.anotar(lectura->version, huella_contenido(lectura->contenido), lectura->inicio,
                                        lectura->antes);
        if (visto.de_acuerdo && visto.sin_pausa) return lectura;
        if (!esperar_lectura(app, estado, tramo.leer_tras(), opciones)) return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

ResultadoSubida subir_version(Aplicacion& app, EstadoAbrir& estado, red::Cliente& cliente, const CandidatoSubida& c,
                              const OpcionesSincronizacion& opciones) {
    std::chrono::milliseconds resto{0};
    if (opciones.fin_subidas) {
        resto = std::chrono::ceil<std::chrono::milliseconds>(*opciones.fin_subidas - std::chrono::steady_clock::now());
        if (resto.count() <= 0) return {FinSubida::sin_tiempo, std::nullopt};
    }
    std::optional<VersionSinAsentar> enviada;
    bool dudosa = false;
    {
        // Looked at again on the line: an upload before this one may have sent this version.
        std::lock_guard lock(estado.mutex_documentos);
        const auto it = entrada_de(estado, c.clave, c.ruta);
        if (it == estado.documentos.end() || !cambiado_desde_subida(*it)) return {};
        enviada = it->sin_asentar;
        dudosa = it->subida_dudosa;
    }
    auto lectura = leer_sin_escritor_a_medias(app, estado, c, opciones);
    if (!lectura || (opciones.solo_asentada && !quieta(*lectura, lectura->inicio))) {
        return {FinSubida::sin_leer, std::nullopt};
    }
    VersionSubida subida{lectura->version, lectura->asentada, {}};
    if (enviada || !lectura->asentada) subida.huella = huella_contenido(lectura->contenido);
    if (enviada && !subida.huella.empty() && subida.huella == enviada->huella) {
        // The server has this content already: no second version of it. Until it settles the copy
        // stays pending.
        if (!lectura->asentada) return {FinSubida::sin_leer, std::nullopt};
        asentar_enviada(app, estado, c, lectura->version, *enviada, dudosa);
        // What it was sent for: stored, or refused with 403.
        if (enviada->aceptada) return {};
        return {FinSubida::rechazada, 403};
    }

    auto peticion = red::peticion_api("PUT", red::url_documento(c.servidor, c.clave), c.token);
    red::poner_equipo(peticion);
    red::poner_cuerpo(peticion, std::move(lectura->contenido), "application/octet-stream");
    if (opciones.fin_subidas) peticion.limites.total = resto;
    const auto resultado = red::enviar(cliente, peticion);
    const std::optional<int> respuesta = estado_respuesta(resultado);
    const ResultadoSubida fin{!respuesta ? FinSubida::sin_respuesta
                              : aceptada(resultado) ? FinSubida::aceptada
                                                    : FinSubida::rechazada,
                              respuesta};
    const bool con_respuesta = respuesta.has_value();
    // Made outside the list's lock, placed under it (or dropped, when the entry has gone). Only a
    // settled version has one: a marker of a time a later save may share would vouch for that save.
    auto marca = aceptada(resultado) && subida.asentada && !dudosa ? preparar_marca(c.ruta, subida.version)
                                                                    : std::nullopt;

    EfectoSubida efecto;
    std::string nombre;
    {
        std::lock_guard lock(estado.mutex_documentos);
        const auto it = entrada_de(estado, c.clave, c.ruta);
        if (it == estado.documentos.end()) return fin;  // left the list meanwhile
        efecto = aplicar_resultado_subida(*it, resultado, subida, RelojPared::now());
        nombre = it->nombre;
        it->ultima_sin_respuesta = !con_respuesta;
        if (!con_respuesta) {
            // The server may still store it after a later version: no marker may stand for a
            // version of this copy for the rest of the run, so the next sweep keeps it.
            it->subida_dudosa = true;
            retirar_marca(estado, c.ruta);
            // Nor is any text taken for what the server holds last: this one or the one before may
            // be, so the next read goes up even when it matches a version sent earlier.
            it->sin_asentar = VersionSinAsentar{};
        }
        // Under the lock, so the marker never lags behind the entry it describes.
        if (efecto.aceptada) {
            if (marca && !it->subida_dudosa) (void)colocar_marca(estado, *marca, c.ruta);
            if (opciones.indexar) opciones.indexar(c.servidor, c.token, c.clave, c.ruta);
        }
    }
    if (efecto.aviso) app.mostrar_aviso(*efecto.aviso, nombre, "");
    emitir_docs_actualizados(app, estado);
    return fin;
}

bool subir_copia(Aplicacion& app, EstadoAbrir& estado, red::Cliente& cliente, const CandidatoSubida& c,
                 const OpcionesSincronizacion& opciones) {
    const auto r = subir_version(app, estado, cliente, c, opciones);
    return r.fin != FinSubida::sin_respuesta && r.fin != FinSubida::sin_tiempo;
}

void pasada_subidas(Aplicacion& app, EstadoAbrir& estado, red::Cliente& cliente, const OpcionesSincronizacion& opciones) {
    std::vector<CandidatoSubida> candidatos;
    {
        std::lock_guard lock(estado.mutex_documentos);
        candidatos = candidatos_subida(estado.documentos);
    }
    for (const auto& c : candidatos) {
        if (opciones.fin_subidas && std::chrono::steady_clock::now() >= *opciones.fin_subidas) break;
        // A document whose line is busy (an upload, an open, a release on its way) is passed over:
        // the next pass comes back to it.
        const auto turno = tomar_linea(estado.lineas, c.servidor, c.clave);
        if (!turno) continue;
        (void)subir_copia(app, estado, cliente, c, opciones);
    }
}

void bucle_sincronizacion(Aplicacion& app, EstadoAbrir& estado, const OpcionesSincronizacion& opciones) {
    // One client for the whole run, so that its connections serve the later uploads too.
    red::Cliente cliente;
    std::uint64_t tick = 0;
    while (dormir(opciones.intervalo, opciones.seguir)) {
        ++tick;
        pasada_subidas(app, estado, cliente, opciones);
        if (tick % 3 == 0 && opciones.mantenimiento) opciones.mantenimiento();
    }
}

}  // namespace quendra
