/*
 * Keeps the list of opened documents and the rules read from it: each open, error line and removal
 * goes through `estado.mutex_documentos`, and readers take a copy from copiar_lista_docs so that
 * no lock is held while they work or emit. The recorded copy version (hour, size, file identity)
 * is compared with the file on disk to decide what needs uploading, and each entry carries a
 * renewal time on both the wall and the monotonic clock. Pending and uncertain releases are looked
 * up by key plus server, ignoring trailing slashes on the server.
 */
#include "acciones/abrir/estado.h"

#include <algorithm>
#include <cerrno>
#include <iterator>

#include "plataforma/rutas.h"
#include "registros/escritor.h"

namespace quendra {

std::expected<std::filesystem::path, std::string> carpeta_sesion_para(RelojPared::time_point inicio) {
    auto base = base_temporal();
    if (!base) return std::unexpected(base.error());
    // Times before the epoch are clamped to 0, so such a session uses the folder "docs/0".
    const auto segundos = std::chrono::duration_cast<std::chrono::seconds>(inicio.time_since_epoch()).count();
    return *base / "quendra-desktop" / "docs" / std::to_string(std::max<std::int64_t>(segundos, 0));
}

DocumentoLista vista_lista(const DocumentoAbierto& d) { return {d.clave, d.nombre, d.ruta, d.estado}; }

std::vector<DocumentoAbierto> copiar_lista_docs(EstadoAbrir& estado) {
    std::lock_guard lock(estado.mutex_documentos);
    return estado.documentos;
}

std::expected<std::vector<DocumentoLista>, std::string> listar_docs(EstadoAbrir& estado) {
    std::vector<DocumentoLista> r;
    for (const auto& d : copiar_lista_docs(estado)) r.push_back(vista_lista(d));
    return r;
}

void emitir_docs_actualizados(Aplicacion& app, EstadoAbrir& estado) {
    std::vector<DocumentoLista> vistas;
    for (const auto& d : copiar_lista_docs(estado)) vistas.push_back(vista_lista(d));
    std::string carga;
    escribir_json(carga, vistas);
    app.emitir("docs-actualizados", std::move(carga), std::nullopt);
}

// An error line has no path, so leer_cambio, candidatos_renovar, docs_con_ruta and docs_bloqueados
// all leave it out.
DocumentoAbierto linea_error(const std::string& servidor, const std::string& clave, const std::string& nombre,
                             const std::string& mensaje) {
    DocumentoAbierto d;
    d.clave = clave;
    // Never shown nor used for a request: it ties the line to its document, which the key alone
    // does not name.
    d.servidor = servidor;
    d.nombre = nombre;
    d.estado = mensaje;
    d.abierto_en = RelojMonotono::now();
    programar_renovacion(d, RelojPared::now(), d.abierto_en, std::chrono::seconds(3600));
    d.es_error = true;
    return d;
}

void anotar_error_documento(Aplicacion& app, EstadoAbrir& estado, const std::string& servidor,
                            const std::string& clave, const std::string& nombre, const std::string& mensaje) {
    {
        std::lock_guard lock(estado.mutex_documentos);
        estado.documentos.push_back(linea_error(servidor, clave, nombre, mensaje));
    }
    emitir_docs_actualizados(app, estado);
}

bool mismo_servidor(std::string_view a, std::string_view b) {
    while (a.ends_with('/')) a.remove_suffix(1);
    while (b.ends_with('/')) b.remove_suffix(1);
    return a == b;
}

bool es_del_documento(const DocumentoAbierto& d, std::string_view servidor, std::string_view clave) {
    return d.clave == clave && mismo_servidor(d.servidor, servidor);
}

// Every matching entry in both lists is removed. `habia` reflects only the pending list, and a
// `sin_respuesta` from a pending entry takes precedence over one from an uncertain release.
PendienteQuitado quitar_pendiente_liberar(EstadoAbrir& estado, const std::string& servidor, const std::string& clave) {
    PendienteQuitado r;
    std::lock_guard lock(estado.mutex_pendientes);
    std::erase_if(estado.pendientes, [&](const PendienteLiberar& p) {
        if (p.clave != clave || !mismo_servidor(p.servidor, servidor)) return false;
        r.habia = true;
        if (p.sin_respuesta) r.sin_respuesta = p.sin_respuesta;
        return true;
    });
    std::erase_if(estado.liberaciones_inciertas, [&](const PendienteLiberar& p) {
        if (p.clave != clave || !mismo_servidor(p.servidor, servidor)) return false;
        if (!r.sin_respuesta) r.sin_respuesta = p.sin_respuesta;
        return true;
    });
    return r;
}

// A document is removed when both its key and its server match one of the pairs, not its key
// alone.
void quitar_docs_por_clave(std::vector<DocumentoAbierto>& documentos, const std::vector<IdDocumento>& quitar) {
    std::erase_if(documentos, [&](const DocumentoAbierto& d) {
        return std::any_of(quitar.begin(), quitar.end(),
                           [&](const IdDocumento& q) { return es_del_documento(d, q.servidor, q.clave); });
    });
}

std::optional<HoraFichero> fecha_modificacion(const std::filesystem::path& ruta) {
    std::error_code ec;
    const auto t = std::filesystem::last_write_time(ruta, ec);
    if (ec) return std::nullopt;
    return t;
}

std::optional<VersionCopia> version_copia(const std::filesystem::path& ruta) { return version_de(ruta); }

void anotar_version(DocumentoAbierto& d, const VersionCopia& v) {
    d.mtime = v.hora;
    d.version = v;
    d.sin_asentar.reset();
}

// With no recorded hour nothing counts as changed. Size and file identity are compared only when a
// version was recorded and the hours are equal.
bool difiere_de_anotada(const DocumentoAbierto& d, const VersionCopia& actual) {
    if (!d.mtime) return false;
    if (actual.hora != *d.mtime) return true;
    return d.version && (actual.tamano != d.version->tamano || !actual.mismo_fichero(*d.version));
}

// A copy that can no longer be read counts as unchanged here, unlike in puede_tener_cambio.
bool cambiado_desde_subida(const DocumentoAbierto& d) {
    if (!d.mtime) return false;
    const auto ahora = version_copia(d.ruta);
    return ahora && (d.sin_asentar || difiere_de_anotada(d, *ahora));
}

// An unreadable copy counts as a possible change, so it is not treated as settled.
bool puede_tener_cambio(const DocumentoAbierto& d) {
    const auto cambio = leer_cambio(d);
    return cambio.cambiada || cambio.ilegible;
}

CambioCopia leer_cambio(const DocumentoAbierto& d) {
    CambioCopia r;
    if (d.ruta.empty() || d.es_error || !d.mtime) return r;
    // errno is cleared so that the value read after a failure comes from this call. A missing file
    // or folder means the copy is gone, not that it is unreadable.
    errno = 0;
    const auto nueva = version_copia(d.ruta);
    if (!nueva) {
        r.ilegible = errno != ENOENT && errno != ENOTDIR;
    } else if (d.sin_asentar || difiere_de_anotada(d, *nueva)) {
        r.cambiada = CandidatoSubida{d.clave, d.ruta, d.servidor, d.token, *nueva};
    }
    return r;
}

// Unreadable copies are skipped; only those that differ, or are not yet settled, become
// candidates.
std::vector<CandidatoSubida> candidatos_subida(const std::vector<DocumentoAbierto>& documentos) {
    std::vector<CandidatoSubida> r;
    for (const auto& d : documentos) {
        if (auto cambio = leer_cambio(d); cambio.cambiada) r.push_back(std::move(*cambio.cambiada));
    }
    return r;
}

// Both clocks are set so that renewal falls due when either one has advanced by `plazo`. For
// example, with 3600 s it is due an hour later on the monotonic clock even if the wall clock was
// set back.
void programar_renovacion(DocumentoAbierto& d, RelojPared::time_point pared, RelojMonotono::time_point monotono,
                          std::chrono::seconds plazo) {
    d.renovar_en = pared + plazo;
    d.renovar_en_monotono = monotono + plazo;
}

std::vector<BloqueoTenido> candidatos_renovar(const std::vector<DocumentoAbierto>& documentos,
                                              RelojPared::time_point pared, RelojMonotono::time_point monotono) {
    std::vector<BloqueoTenido> r;
    for (const auto& d : documentos) {
        // The wall and monotonic times are checked independently, so passing either one is enough.
        const bool debida = d.renovar_en <= pared || d.renovar_en_monotono <= monotono;
        if (d.bloqueo_activo && !d.ruta.empty() && debida) r.push_back({d.clave, d.servidor, d.token});
    }
    return r;
}

std::vector<DocumentoAbierto> docs_con_ruta(const std::vector<DocumentoAbierto>& documentos) {
    std::vector<DocumentoAbierto> r;
    std::copy_if(documentos.begin(), documentos.end(), std::back_inserter(r),
                 [](const DocumentoAbierto& d) { return !d.ruta.empty(); });
    return r;
}

std::vector<BloqueoTenido> docs_bloqueados(const std::vector<DocumentoAbierto>& documentos) {
    std::vector<BloqueoTenido> r;
    for (const auto& d : documentos) {
        if (retiene_bloqueo(d) && !d.ruta.empty()) r.push_back({d.clave, d.servidor, d.token});
    }
    return r;
}

}  // namespace quendra
