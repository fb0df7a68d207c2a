#include "acciones/abrir/apertura.h"

#include <algorithm>
#include <atomic>

#include "acciones/abrir/bloqueo.h"
#include "acciones/abrir/limpieza.h"
#include "acciones/configuracion/configuracion.h"
#include "plataforma/abrir_con.h"
#include "red/api.h"
#include "red/estado_http.h"
#include "red/fichero.h"

namespace quendra {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTextoSinEstado = "el estado de los documentos abiertos no está disponible";

std::int64_t segundos_ahora() {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(RelojPared::now().time_since_epoch()).count();
    return std::max<std::int64_t>(s, 0);
}

// Each download goes to a partial file of its own, so two opens at once never write into each
// other's, and the copy is replaced only by a whole document.
fs::path ruta_parcial(const fs::path& carpeta) {
    static std::atomic<std::uint64_t> contador{0};
    return carpeta / (".descarga-" + std::to_string(++contador) + ".parcial");
}

std::string mensaje_bajada(const std::expected<red::Bajada, red::FalloRed>& bajada) {
    if (bajada) return "El servidor respondió " + red::texto_estado(bajada->respuesta.estado);
    const auto& fallo = bajada.error();
    if (fallo.tipo == red::TipoFallo::Receptor) return "No se pudo escribir el temporal: " + fallo.texto;
    if (fallo.con_respuesta()) return "Error leyendo la descarga: " + fallo.texto;
    return "No se pudo conectar: " + fallo.texto;
}

// Step of reuse: true when an earlier entry of the key served this open.
bool reutilizar(EstadoAbrir& estado, const ParametrosAbrir& p) {
    std::string ruta;
    {
        std::lock_guard lock(estado.mutex_documentos);
        const auto it = std::find_if(estado.documentos.begin(), estado.documentos.end(),
                                     [&](const DocumentoAbierto& d) { return d.clave == p.clave && !d.ruta.empty(); });
        if (it == estado.documentos.end()) return false;
        if (!it->bloqueo_activo && it->editable && !cambiado_desde_subida(*it)) {
            // Lock given back, may be taken again, nothing waiting: open it anew. The file stays.
            estado.documentos.erase(it);
            return false;
        }
        it->abierto_en = RelojMonotono::now();
        it->libre_desde.reset();
        ruta = it->ruta;
    }
    if (abrir_con_programa_asociado(ruta)) avisar_abierto(p.servidor, p.token, p.clave);
    return true;
}

DocumentoAbierto entrada_nueva(const ParametrosAbrir& p, const fs::path& ruta, bool bloqueo,
                               const std::string& mensaje_bloqueo, std::optional<HoraFichero> mtime) {
    DocumentoAbierto d;
    d.clave = p.clave;
    d.nombre = p.nombre;
    d.ruta = ruta.string();
    d.estado = bloqueo ? "Abierto" : "Abierto (sin bloqueo: " + mensaje_bloqueo + ")";
    d.servidor = p.servidor;
    d.token = p.token;
    d.abierto_en = RelojMonotono::now();
    d.renovar_en = RelojPared::now() + std::chrono::seconds(3600);
    d.mtime = mtime;
    d.bloqueo_activo = bloqueo;
    d.editable = bloqueo;
    return d;
}

// Appends the entry unless another open of the same key listed one meanwhile: two entries of one
// copy would both upload every change for ever. A lock this open holds then passes to that entry.
void anotar_documento(EstadoAbrir& estado, DocumentoAbierto nuevo) {
    std::lock_guard lock(estado.mutex_documentos);
    const auto it = std::find_if(estado.documentos.begin(), estado.documentos.end(),
                                 [&](const DocumentoAbierto& d) { return d.clave == nuevo.clave && !d.ruta.empty(); });
    if (it == estado.documentos.end()) {
        estado.documentos.push_back(std::move(nuevo));
        return;
    }
    if (nuevo.bloqueo_activo && !it->bloqueo_activo) {
        it->bloqueo_activo = true;
        it->editable = true;
        it->token = nuevo.token;
        it->renovar_en = nuevo.renovar_en;
        if (it->estado.starts_with("Abierto (sin bloqueo")) it->estado = "Abierto";
    }
}

}  // namespace

std::expected<void, std::string> abrir_documento(Aplicacion& app, const MapaTextos& params) {
    auto p = resolver_parametros(params);
    if (!p) return {};
    EstadoAbrir* estado = app.estado_abrir();
    if (estado == nullptr) return std::unexpected(std::string(kTextoSinEstado));
    auto servidor = servidor_admitido(p->servidor, leer_servidor(app), estado->origenes_admitidos);
    if (!servidor) return std::unexpected(servidor.error());
    p->servidor = std::move(*servidor);
    app.lanzar_tarea([&app, estado, p = std::move(*p)] { abrir_documento_tarea(app, *estado, p); });
    return {};
}

std::expected<void, std::string> abrir_documento_cmd(Aplicacion& app, const MapaTextos& params) {
    return abrir_documento(app, params);
}

void abrir_documento_enlace(Aplicacion& app, const MapaTextos& params) {
    if (auto r = abrir_documento(app, params); !r) app.mostrar_aviso("No se abre el documento", r.error(), "");
}

void lanzar_aviso_en_edicion(Aplicacion& app, const std::string& titulo, const std::string& por) {
    std::string texto = "El documento «" + titulo + "» está abierto para editar por " + por +
                        ".\n\nSe abrirá una copia de solo lectura: lo que cambies en ella no se guardará en Quendra.";
    app.lanzar_tarea([&app, texto = std::move(texto)] {
        (void)app.confirmar("Documento en edición", texto, "Entendido", std::nullopt);
    });
}

void abrir_documento_tarea(Aplicacion& app, EstadoAbrir& estado, const ParametrosAbrir& p) {
    app.mostrar_aviso("Abriendo documento", p.titulo, extension_aviso(p.nombre));
    if (!p.sinsync && reutilizar(estado, p)) return;

    TipoCopia tipo = p.sinsync ? TipoCopia::sin_sync : TipoCopia::normal;
    bool bloqueo = false;
    std::string mensaje_bloqueo;
    if (!p.sinsync) {
        quitar_pendiente_liberar(estado, p.clave);
        const auto r = cambiar_estado_documento(p.servidor, p.token, p.clave, "bloquear");
        if (std::holds_alternative<Bloqueado>(r)) {
            bloqueo = true;
        } else if (const auto* e = std::get_if<EnEdicion>(&r)) {
            lanzar_aviso_en_edicion(app, p.titulo, e->por);
            tipo = TipoCopia::solo_lectura;
        } else if (const auto* rechazo = std::get_if<Rechazado>(&r)) {
            mensaje_bloqueo = rechazo->mensaje;
        } else {
            mensaje_bloqueo = std::get<SinRespuesta>(r).mensaje;
        }
    }
    const auto fallar = [&](const std::string& mensaje) {
        if (bloqueo) liberar_en_servidor(p.servidor, p.token, p.clave);
        anotar_error_documento(app, estado, p.clave, p.nombre, mensaje);
    };

    std::string url = red::url_documento(p.servidor, p.clave);
    if (p.sinsync && p.version) url += "?version=" + red::codificar_segmento(*p.version);

    // The folder comes first: the download streams into a partial file inside it.
    std::error_code ec;
    if (estado.carpeta_sesion.empty()) {
        fallar("No se pudo crear la carpeta temporal: no hay carpeta de sesión");
        return;
    }
    fs::create_directories(estado.carpeta_sesion, ec);
    if (ec) {
        fallar("No se pudo crear la carpeta temporal: " + ec.message());
        return;
    }

    const fs::path parcial = ruta_parcial(estado.carpeta_sesion);
    red::Cliente cliente;
    const auto bajada = red::bajar_a_fichero(cliente, red::peticion_api("GET", url, p.token), parcial);
    if (!bajada || !bajada->respuesta.exito()) {
        fs::remove(parcial, ec);
        fallar(mensaje_bajada(bajada));
        return;
    }

    const std::string nombre = nombre_copia(tipo, p.nombre, p.clave, p.version, segundos_ahora());
    if (nombre.find('\0') != std::string::npos) {
        fs::remove(parcial, ec);
        fallar("No se pudo escribir el temporal: el nombre del documento no es válido");
        return;
    }
    const fs::path destino = estado.carpeta_sesion / nombre;
    if (auto colocado = red::colocar_fichero(parcial, destino); !colocado) {
        fs::remove(parcial, ec);
        fallar("No se pudo escribir el temporal: " + colocado.error());
        return;
    }

    if (tipo != TipoCopia::normal) {
        fs::permissions(destino, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove, ec);
        marcar_sincronizado(destino, fecha_modificacion(destino));
        (void)abrir_con_programa_asociado(destino);
        return;
    }

    const auto mtime = fecha_modificacion(destino);
    if (abrir_con_programa_asociado(destino)) avisar_abierto(p.servidor, p.token, p.clave);
    marcar_sincronizado(destino, mtime);
    iniciar_limpieza(app, estado, p.servidor, p.token);
    anotar_documento(estado, entrada_nueva(p, destino, bloqueo, mensaje_bloqueo, mtime));
    emitir_docs_actualizados(app, estado);
}

}  // namespace quendra
