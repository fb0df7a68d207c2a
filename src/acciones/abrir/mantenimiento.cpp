#include "acciones/abrir/mantenimiento.h"

#include <algorithm>
#include <future>
#include <memory>
#include <optional>
#include <variant>

#include "acciones/abrir/bloqueo.h"
#include "acciones/abrir/no_subidos.h"
#include "acciones/abrir/uso.h"

namespace quendra {

namespace {

constexpr const char* kSinUso = kSinUsoLiberado;

// The listed copy of that document (error lines have none).
DocumentoAbierto* copia_de(EstadoAbrir& estado, const std::string& servidor, const std::string& clave) {
    const auto it = std::find_if(estado.documentos.begin(), estado.documentos.end(), [&](const DocumentoAbierto& d) {
        return !d.ruta.empty() && es_del_documento(d, servidor, clave);
    });
    return it == estado.documentos.end() ? nullptr : &*it;
}

void renovar(EstadoAbrir& estado, const OpcionesMantenimiento& opciones) {
    std::vector<BloqueoTenido> debidas;
    {
        std::lock_guard lock(estado.mutex_documentos);
        debidas = candidatos_renovar(estado.documentos, opciones.relojes.pared(), opciones.relojes.monotono());
    }
    for (const auto& b : debidas) {
        // On the document's line; a busy one is passed over until the next pass.
        const auto turno = tomar_linea(estado.lineas, b.servidor, b.clave);
        if (!turno) continue;
        const auto token = renovar_bloqueo(b.servidor, b.token, b.clave, opciones.limite);
        std::lock_guard lock(estado.mutex_documentos);
        DocumentoAbierto* d = copia_de(estado, b.servidor, b.clave);
        if (!d) continue;
        if (token) d->token = *token;
        programar_renovacion(*d, opciones.relojes.pared(), opciones.relojes.monotono(),
                             token ? kPlazoRenovacion : kReintentoRenovacion);
    }
}

// The detection runs on the blocking pool, one at a time; a failure there, a pool that is gone, a
// closing that starts, a detection that does not end in time or one of an earlier pass still running
// gives nothing to apply.
std::vector<UsoClasificado> clasificar(Aplicacion& app, EstadoAbrir& estado, const OpcionesMantenimiento& opciones,
                                       std::vector<DocumentoAbierto> copias) {
    const ClasificarDocumentos& f = opciones.clasificar;
    if (!f) {
        std::vector<UsoClasificado> r;
        for (auto& c : copias) r.push_back({std::move(c), VeredictoUso::Indeciso});
        return r;
    }
    if (estado.deteccion_acabada && !estado.deteccion_acabada->load()) return {};
    auto acabada = std::make_shared<std::atomic<bool>>(false);
    estado.deteccion_acabada = acabada;
    // Ended also when the pool drops the job unrun (its last copy goes).
    std::shared_ptr<void> al_soltarla(nullptr, [acabada](void*) { acabada->store(true); });
    auto promesa = std::make_shared<std::promise<std::vector<UsoClasificado>>>();
    auto futuro = promesa->get_future();
    // The job alone holds the promise: a job the pool drops unrun breaks it, which ends the wait.
    // It only probes and writes nothing: the exit need not wait for it (its waiter stops at closing).
    auto trabajo = [promesa = std::move(promesa), f, copias = std::move(copias), acabada,
                    al_soltarla = std::move(al_soltarla)](std::stop_token) mutable {
        std::vector<UsoClasificado> r;
        try {
            r = f(std::move(copias));
        } catch (...) {
            r.clear();
        }
        acabada->store(true);
        promesa->set_value(std::move(r));
    };
    app.lanzar_bloqueante_con_parada(AlSalir::abandonar, std::move(trabajo));
    const auto parada = parada_lineas(estado.lineas);
    const auto cierre = app.al_cerrar();
    const auto fin = std::chrono::steady_clock::now() + opciones.espera_veredictos;
    while (futuro.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        if (parada.stop_requested() || cierre.stop_requested() || std::chrono::steady_clock::now() >= fin) return {};
    }
    try {
        return futuro.get();
    } catch (const std::future_error&) {
        return {};
    }
}

struct Aplicado {
    std::vector<BloqueoTenido> rebloqueos;
    std::vector<std::string> perdidos;  // copies whose change never went up, dropped after 12 h
    bool cambiado = false;
};

Aplicado aplicar_usos(EstadoAbrir& estado, const std::vector<UsoClasificado>& usos, const RelojesAbrir& relojes) {
    Aplicado a;
    std::vector<IdDocumento> quitar;
    std::lock_guard lista(estado.mutex_documentos);
    std::lock_guard cola(estado.mutex_pendientes);
    const auto ahora = relojes.monotono();
    for (const auto& [copia, uso] : usos) {
        const auto it = std::find_if(estado.documentos.begin(), estado.documentos.end(), [&](const DocumentoAbierto& d) {
            return !d.ruta.empty() && d.ruta == copia.ruta && d.abierto_en == copia.abierto_en &&
                   es_del_documento(d, copia.servidor, copia.clave);
        });
        if (it == estado.documentos.end()) continue;
        // Work of the document on its way (an open, an upload) may change its lock or its copy: this
        // verdict waits for the next pass.
        if (linea_ocupada(estado.lineas, it->servidor, it->clave)) continue;
        DocumentoAbierto& d = *it;
        d.visto_bloqueado = copia.visto_bloqueado;
        d.visto_ventana = copia.visto_ventana;
        d.libre_desde = copia.libre_desde;
        d.pid = copia.pid;

        // A doubtful lock is asked for again as soon as it is not given up: it is never shown as held
        // on faith.
        const bool pedir = uso == VeredictoUso::EnUso || (uso == VeredictoUso::Indeciso && d.bloqueo_dudoso);
        if (pedir && d.editable && !d.bloqueo_activo) a.rebloqueos.push_back({d.clave, d.servidor, d.token});
        if (uso == VeredictoUso::EnUso || uso == VeredictoUso::Indeciso) continue;

        // A saved change that has not gone up keeps the lock, so nobody else can change the
        // document on the server before it arrives; the release follows its upload. So does a copy
        // that cannot be looked at now: it may hold one.
        const bool por_subir = puede_tener_cambio(d);
        const bool caducado = ahora - d.abierto_en >= kEsperaSubidaCerrado;
        if (por_subir && !caducado) continue;
        if (retiene_bloqueo(d)) {
            d.bloqueo_activo = false;
            d.bloqueo_dudoso = false;
            estado.pendientes.push_back({d.clave, d.servidor, d.token, ahora, std::nullopt});
        }
        if (uso == VeredictoUso::Cerrado) {
            // Keys are only unique on their server: the same key on another server is another document.
            quitar.push_back({d.servidor, d.clave});
            if (por_subir) a.perdidos.push_back(d.ruta);
            a.cambiado = true;
        } else if (d.estado == "Abierto") {
            d.estado = kSinUso;
            a.cambiado = true;
        }
    }
    quitar_docs_por_clave(estado.documentos, quitar);
    return a;
}

// True when a lock was granted.
bool rebloquear(EstadoAbrir& estado, const std::vector<BloqueoTenido>& rebloqueos, std::chrono::milliseconds limite) {
    bool rebloqueado = false;
    for (const auto& b : rebloqueos) {
        const auto turno = tomar_linea(estado.lineas, b.servidor, b.clave);
        if (!turno) continue;
        const auto parada = parada_lineas(estado.lineas);
        const auto quitado = quitar_pendiente_liberar(estado, b.servidor, b.clave);
        const auto r = cambiar_estado_documento(b.servidor, b.token, b.clave, "bloquear", limite);
        std::lock_guard lock(estado.mutex_documentos);
        DocumentoAbierto* d = copia_de(estado, b.servidor, b.clave);
        if (!d) continue;
        if (std::holds_alternative<Bloqueado>(r) && (quitado.sin_respuesta || parada.stop_requested())) {
            // A release of it that got no answer may still land and take this lock, or a closing that
            // started meanwhile may have given it back from outside the line: asked for again on the
            // next pass, with that release no longer queued.
            d->bloqueo_dudoso = true;
        } else if (std::holds_alternative<Bloqueado>(r)) {
            d->bloqueo_activo = true;
            d->bloqueo_dudoso = false;
            if (d->estado == kSinUso || d->estado.starts_with(kAbiertoSinBloqueo)) d->estado = "Abierto";
            rebloqueado = true;
        } else if (const auto* sin = std::get_if<SinRespuesta>(&r)) {
            // Tried again while in use; a late answer may still have locked it, so letting the
            // document go gives that lock back.
            if (sin->tarde) d->bloqueo_dudoso = true;
        } else {
            d->editable = false;
        }
    }
    return rebloqueado;
}

}  // namespace

bool documento_en_uso(EstadoAbrir& estado, const std::string& clave, const ClasificarDocumento& clasificar,
                      const RelojesAbrir& relojes) {
    const auto primera = [&] {
        return std::find_if(estado.documentos.begin(), estado.documentos.end(),
                            [&](const DocumentoAbierto& d) { return d.clave == clave; });
    };
    DocumentoAbierto copia;
    {
        std::lock_guard lock(estado.mutex_documentos);
        const auto it = primera();
        if (it == estado.documentos.end()) return false;
        copia = *it;
    }
    const VeredictoUso uso = copia.ruta.empty() || !clasificar ? VeredictoUso::Indeciso : clasificar(copia);

    std::lock_guard lista(estado.mutex_documentos);
    const auto it = primera();
    // Gone, or opened anew meanwhile: the verdict is of another time.
    if (it == estado.documentos.end() || it->abierto_en != copia.abierto_en || it->ruta != copia.ruta) {
        return uso == VeredictoUso::EnUso || uso == VeredictoUso::Indeciso;
    }
    if (uso != VeredictoUso::Cerrado) {
        it->visto_bloqueado = copia.visto_bloqueado;
        it->visto_ventana = copia.visto_ventana;
        it->libre_desde = copia.libre_desde;
        it->pid = copia.pid;
    } else if (!puede_tener_cambio(*it) && !linea_ocupada(estado.lineas, it->servidor, it->clave)) {
        // A change still waiting keeps entry and lock: the upkeep lets them go once it is up.
        if (retiene_bloqueo(*it)) {
            std::lock_guard cola(estado.mutex_pendientes);
            estado.pendientes.push_back({it->clave, it->servidor, it->token, relojes.monotono(), std::nullopt});
        }
        estado.documentos.erase(it);
    }
    return uso == VeredictoUso::EnUso || uso == VeredictoUso::Indeciso;
}

void pasada_mantenimiento(Aplicacion& app, EstadoAbrir& estado, const OpcionesMantenimiento& opciones) {
    renovar(estado, opciones);

    std::vector<DocumentoAbierto> copias;
    {
        std::lock_guard lock(estado.mutex_documentos);
        copias = docs_con_ruta(estado.documentos);
    }
    const auto usos = clasificar(app, estado, opciones, std::move(copias));
    const Aplicado aplicado = aplicar_usos(estado, usos, opciones.relojes);
    // Dropped from the list, never silently: the copy stays where the notice says.
    for (const auto& ruta : aplicado.perdidos) {
        app.mostrar_aviso(kAvisoCambiosSinSubir, ruta, "");
    }
    const bool rebloqueado = rebloquear(estado, aplicado.rebloqueos, opciones.limite);
    if (aplicado.cambiado || rebloqueado) emitir_docs_actualizados(app, estado);
    procesar_pendientes_liberar(estado, opciones.relojes, opciones.limite);
}

namespace {

VeredictoUso como_veredicto(UsoDocumento u) {
    switch (u) {
        case UsoDocumento::EnUso:
            return VeredictoUso::EnUso;
        case UsoDocumento::Cerrado:
            return VeredictoUso::Cerrado;
        case UsoDocumento::Desconocido:
            return VeredictoUso::Desconocido;
        case UsoDocumento::Indeciso:
            break;
    }
    return VeredictoUso::Indeciso;
}

}  // namespace

ClasificarDocumento clasificador_del_sistema(const RelojesAbrir& relojes) {
    return [relojes, sondas = sondas_del_sistema()](DocumentoAbierto& d) {
        return como_veredicto(clasificar_documento(d, sondas, relojes.monotono()));
    };
}

ClasificarDocumentos clasificador_lista_del_sistema(const RelojesAbrir& relojes) {
    return [uno = clasificador_del_sistema(relojes)](std::vector<DocumentoAbierto> copias) {
        std::vector<UsoClasificado> r;
        r.reserve(copias.size());
        for (auto& d : copias) {
            const VeredictoUso uso = uno(d);
            r.push_back({std::move(d), uso});
        }
        return r;
    };
}

}  // namespace quendra
