#include "acciones/bajar/persistencia.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "acciones/abrir/parametros.h"
#include "acciones/bajar/asiento.h"
#include "acciones/bajar/rutas.h"
#include "acciones/bajar/zip.h"
#include "plataforma/ficheros.h"
#include "plataforma/restos.h"
#include "registros/bajada_ficheros.h"
#include "registros/registro.h"
#include "util/nombres.h"

namespace quendra::bajar {

namespace {

constexpr std::string_view kFinLista = ".lista.json";
constexpr std::string_view kFinEstado = ".estado.json";
constexpr std::int64_t kEdadMaxima = 1209600;  // 14 days
constexpr std::uint64_t kBorrada = std::numeric_limits<std::uint64_t>::max();

constexpr CampoJson<ParcialRegistrado> campos_parcial[] = {
    campo<&ParcialRegistrado::ruta>("ruta"),
    campo<&ParcialRegistrado::total>("total"),
    campo<&ParcialRegistrado::validador>("validador"),
    campo_defecto<&ParcialRegistrado::colocado>("colocado"),
    campo_defecto<&ParcialRegistrado::asentado>("asentado"),
    campo_defecto<&ParcialRegistrado::vaciado>("vaciado"),
    campo_defecto<&ParcialRegistrado::colocado_id>("colocado_id"),
    campo_defecto<&ParcialRegistrado::parcial_id>("parcial_id"),
    campo_defecto<&ParcialRegistrado::anterior_id>("anterior_id"),
};
constexpr DefinicionRegistro<ParcialRegistrado> def_parcial{"ParcialRegistrado", campos_parcial};

}  // namespace

std::optional<DuenoNombre> escritor_temporal(std::string_view nombre) {
    constexpr std::string_view kJson = ".json";
    const auto p = nombre.rfind(std::string(kJson) + std::string(kMarcaTemporalJunto));
    if (p == std::string_view::npos || p == 0) return std::nullopt;
    const auto dueno = nombre.substr(p + kJson.size() + kMarcaTemporalJunto.size());
    if (auto d = dueno_de_sello(dueno)) return d;
    // Earlier versions stamped it with the process id alone.
    return dueno_de_pid(dueno);
}

namespace {

std::optional<std::filesystem::path> carpeta_resuelta(ColaBajadas& cola) {
    const std::lock_guard l(cola.mutex_carpeta);
    return cola.carpeta;
}

std::optional<std::uint64_t> indice_decimal(std::string_view k) {
    if (k.empty() || (k.size() > 1 && k[0] == '0')) return std::nullopt;
    std::uint64_t n = 0;
    for (const char c : k) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto d = static_cast<std::uint64_t>(c - '0');
        if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
        n = n * 10 + d;
    }
    return n;
}

// Under a name of its own and renamed over the file: a killed process leaves the old file or the
// new one. The new text is on the disk before it replaces the old one (else a power cut could leave
// the name with no text at all), but the rename is not waited for: a power cut may lose it.
bool escribir_sin_esperar(const std::filesystem::path& ruta, std::string_view texto) {
    // Stamped with this process, so that a start never takes it for a killed run's leftover while
    // it is being written.
    const auto temporal = temporal_junto(ruta);
    const int fd = ::open(temporal.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return false;
    bool bien = true;
    while (bien && !texto.empty()) {
        const ssize_t n = ::write(fd, texto.data(), texto.size());
        if (n < 0 && errno == EINTR) continue;
        bien = n > 0;
        if (bien) texto.remove_prefix(static_cast<std::size_t>(n));
    }
    bien = bien && ::fdatasync(fd) == 0;
    bien = ::close(fd) == 0 && bien && ::rename(temporal.c_str(), ruta.c_str()) == 0;
    if (!bien) ::unlink(temporal.c_str());
    return bien;
}

// The folder's entries on the disk; false when the flush fails.
bool vaciar_carpeta_de(const std::filesystem::path& ruta) {
    const auto padre = ruta.has_parent_path() ? ruta.parent_path() : std::filesystem::path(".");
    const int fd = ::open(padre.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool bien = ::fsync(fd) == 0 || errno == EINVAL;
    ::close(fd);
    return bien;
}

// Writes `texto` as the download's file unless a newer snapshot was written already (or the
// download's files were deleted). Serialised per download, so one temporary name serves. Answers
// whether the file on the disk now holds this snapshot or a newer one (once its rename reached the
// disk, when `esperar_disco`); `parciales`: the files whose partial-file record the text holds.
bool escribir_si_nuevo(Bajada& b, const std::filesystem::path& ruta, std::string_view texto, std::uint64_t version,
                       bool esperar_disco = true, const std::set<std::uint64_t>* parciales = nullptr) {
    const std::lock_guard l(b.mutex_ficheros);
    if (b.version_escrita == kBorrada) return true;
    if (version != 0 && version <= b.version_escrita) {
        // A newer snapshot went first, maybe without waiting for its rename: that one is made to
        // last now.
        return !esperar_disco || vaciar_carpeta_de(ruta);
    }
    const bool escrito = esperar_disco ? escribir_fichero_atomico(ruta, texto).has_value()
                                       : escribir_sin_esperar(ruta, texto);
    // A failed flush of the folder comes after the rename: the snapshot is then in place, though
    // not known to last, and no older one may go over it.
    bool en_su_sitio = escrito;
    if (!escrito && esperar_disco) {
        const auto leido = leer_fichero_entero(ruta);
        en_su_sitio = leido && *leido == texto;
    }
    if (en_su_sitio && version != 0) b.version_escrita = version;
    if (en_su_sitio && parciales != nullptr) {
        // A snapshot that may be lost leaves the records of the one before it possible.
        if (escrito && esperar_disco) b.parciales_escritos.clear();
        b.parciales_escritos.insert(parciales->begin(), parciales->end());
    }
    return escrito;
}

// The state file's text from a locked download, numbered; `indices` gets the files whose partial
// file it records.
std::string texto_estado(Bajada& b, std::uint64_t& version, std::set<std::uint64_t>& indices) {
    EstadoGuardado e;
    e.estado = b.estado;
    // A placed file not yet on the disk is still pending here, with its partial file's record: a
    // restart takes it as saved only when it finds it whole.
    auto res = b.res;
    auto parciales = b.parciales;
    std::uint64_t sin_asentar = b.bytes_en_curso;
    for (const auto& [i, p] : b.por_asentar) {
        if (i < res.size()) res[i] = RES_PENDIENTE;
        if (p.registro) parciales.insert_or_assign(i, *p.registro);
        sin_asentar += p.bytes;
    }
    e.res = cifras_de_valores(res);
    e.trz = cifras_de_valores(b.trz);
    e.errores.mensajes = b.errores;
    // Bytes of transfers under way are not done: a resume counts its partial file afresh.
    e.bytes_hechos = b.bytes_hechos >= sin_asentar ? b.bytes_hechos - sin_asentar : 0;
    std::string texto = a_json(e);
    // The partial files' answers and the folders this download made go in keys of their own, which
    // the stored record's readers skip.
    texto.pop_back();
    texto += ",\"parciales\":";
    ObjetoJson o(texto);
    for (const auto& [i, p] : parciales) {
        o.clave(std::to_string(i));
        escribir_registro(texto, def_parcial, p);
        indices.insert(i);
    }
    o.cerrar();
    // Each folder's name with what it was when made; an earlier version wrote a list of names.
    texto += ",\"carpetas_creadas\":";
    ObjetoJson carpetas(texto);
    for (const auto& [nombre, identidad] : b.carpetas_creadas) carpetas.campo(nombre, identidad);
    carpetas.cerrar();
    texto.push_back('}');
    version = ++b.version_estado;
    return texto;
}

}  // namespace

std::optional<std::filesystem::path> carpeta_bajadas(ColaBajadas& cola, Aplicacion& app) {
    const std::lock_guard l(cola.mutex_carpeta);
    if (cola.carpeta) return cola.carpeta;
    const auto base = app.carpeta_aplicacion();
    if (base.empty()) return std::nullopt;
    auto carpeta = base / "bajadas";
    std::error_code ec;
    std::filesystem::create_directories(carpeta, ec);  // a failure shows later, as files not written
    cola.carpeta = carpeta;
    return carpeta;
}

void guardar_lista_bajada(ColaBajadas& cola, const ManejadorBajada& h) {
    const auto carpeta = carpeta_resuelta(cola);
    if (!carpeta) return;
    ListaGuardada lista;
    {
        const std::lock_guard l(h->mutex);
        if (h->descartada) return;
        lista.destino = h->destino;
        lista.servidor = h->servidor;
        lista.politica = h->politica;
        lista.creado = h->creado;
        lista.bytes_total = h->bytes_total;
        lista.ficheros = h->ficheros;
        lista.carpetas = h->carpetas;
    }
    escribir_si_nuevo(*h, *carpeta / (h->id + std::string(kFinLista)), a_json(lista), 0);
}

namespace {

// A snapshot of the state, written unless the 3 s window is kept and still open. One that waits for
// the disk first flushes the files placed since the last one, so that it records them saved. False
// when the write (or the wait for the disk) failed.
bool guardar_estado(ColaBajadas& cola, const ManejadorBajada& h, bool con_plazo, bool esperar_disco) {
    const auto carpeta = carpeta_resuelta(cola);
    if (!carpeta) return true;
    {
        const std::lock_guard l(h->mutex);
        if (h->descartada) return true;
        if (con_plazo) {
            const auto ahora = cola.entorno.ahora();
            if (h->ultimo_guardado &&
                std::chrono::duration_cast<std::chrono::seconds>(ahora - *h->ultimo_guardado).count() <= 2) {
                return true;
            }
            h->ultimo_guardado = ahora;
        }
    }
    if (esperar_disco) asentar_colocados(h);
    std::string texto;
    std::uint64_t version = 0;
    std::set<std::uint64_t> indices;
    {
        const std::lock_guard l(h->mutex);
        if (h->descartada) return true;
        texto = texto_estado(*h, version, indices);
    }
    return escribir_si_nuevo(*h, *carpeta / (h->id + std::string(kFinEstado)), texto, version, esperar_disco, &indices);
}

}  // namespace

bool guardar_estado_bajada(ColaBajadas& cola, const ManejadorBajada& h, bool forzar) {
    if (forzar) {
        // A forced save also starts a new window.
        const std::lock_guard l(h->mutex);
        h->ultimo_guardado = cola.entorno.ahora();
    }
    return guardar_estado(cola, h, !forzar, true);
}

bool anotar_estado_bajada(ColaBajadas& cola, const ManejadorBajada& h, bool esperar_disco) {
    return guardar_estado(cola, h, false, esperar_disco);
}

bool parcial_quizas_anotado(const ManejadorBajada& h, std::uint64_t indice) {
    const std::lock_guard l(h->mutex_ficheros);
    return h->parciales_escritos.contains(indice);
}

bool borrar_ficheros_bajada(ColaBajadas& cola, const ManejadorBajada& h) {
    ParcialesPendientes restos;
    {
        const std::lock_guard l(h->mutex);
        h->descartada = true;
        restos = parciales_registrados(h->id, h->destino, h->parciales);
        h->parciales.clear();
    }
    bool en_disco = true;
    {
        const std::lock_guard l(h->mutex_ficheros);
        h->version_escrita = kBorrada;
        const auto carpeta = carpeta_resuelta(cola);
        if (!carpeta) return true;
        std::error_code ec;
        std::filesystem::remove(*carpeta / (h->id + std::string(kFinLista)), ec);
        std::filesystem::remove(*carpeta / (h->id + std::string(kFinEstado)), ec);
        en_disco = vaciar_carpeta_de(*carpeta / (h->id + std::string(kFinEstado)));
    }
    // What is left on record (the partial files of failed files) could never be resumed: it goes
    // once the record no longer names it, while it is still the very file recorded.
    if (en_disco) borrar_parciales(restos);
    return en_disco;
}

std::map<std::uint64_t, ParcialRegistrado> leer_parciales(std::string_view texto_estado) {
    std::map<std::uint64_t, ParcialRegistrado> r;
    const auto v = analizar_json(texto_estado, ModoJson::almacenado);
    if (!v || v->tipo != TipoJson::objeto) return r;
    for (const auto& m : v->miembros) {
        if (m.clave != "parciales" || m.valor.tipo != TipoJson::objeto) continue;
        for (const auto& p : m.valor.miembros) {
            const auto i = indice_decimal(p.clave);
            ParcialRegistrado registro;
            if (!i || !leer_registro(p.valor, def_parcial, registro)) continue;
            r[*i] = std::move(registro);
        }
    }
    return r;
}

std::map<std::string, std::string> leer_carpetas_creadas(std::string_view texto_estado) {
    std::map<std::string, std::string> r;
    const auto v = analizar_json(texto_estado, ModoJson::almacenado);
    if (!v || v->tipo != TipoJson::objeto) return r;
    for (const auto& m : v->miembros) {
        if (m.clave != "carpetas_creadas") continue;
        // An earlier version's list of names: no identity, so none of them counts as ours.
        if (m.valor.tipo == TipoJson::lista && !m.valor.es_octetos) {
            for (const auto& e : m.valor.elementos) {
                if (e.tipo == TipoJson::cadena) r.try_emplace(e.texto);
            }
        } else if (m.valor.tipo == TipoJson::objeto) {
            for (const auto& e : m.valor.miembros) {
                if (e.valor.tipo == TipoJson::cadena) r.insert_or_assign(e.clave, e.valor.texto);
            }
        }
    }
    return r;
}

void cargar_pendientes(ColaBajadas& cola, Aplicacion& app) {
    const auto carpeta = carpeta_bajadas(cola, app);
    if (!carpeta) return;
    // A write that a killed run left half done under its temporary name (the file it was replacing
    // is whole) goes; one whose writer is alive (another run on this folder) is its own business.
    limpiar_restos(*carpeta, escritor_temporal);
    std::error_code ec;
    std::filesystem::directory_iterator it(*carpeta, ec);
    if (ec) return;
    const std::int64_t ahora = cola.entorno.segundos_unix();
    const auto admitidos = servidores_admitidos(app);
    std::set<std::filesystem::path> destinos;
    std::vector<ParcialesPendientes> restos;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string nombre = it->path().filename().string();
        if (nombre.size() < kFinLista.size() || !nombre.ends_with(kFinLista)) continue;
        const auto texto = leer_fichero_entero(it->path());
        if (!texto) continue;
        auto lista = leer_registro_de_texto<ListaGuardada>(*texto);
        if (!lista) continue;
        const std::string id = nombre.substr(0, nombre.size() - kFinLista.size());
        auto h = std::make_shared<Bajada>(id);
        // A packing into this destination that a kill stopped left its archive under a name of ours.
        destinos.insert(lista->destino);

        std::optional<EstadoGuardado> guardado;
        std::map<std::uint64_t, ParcialRegistrado> parciales;
        std::map<std::string, std::string> carpetas_creadas;
        const auto ruta_estado = *carpeta / (id + std::string(kFinEstado));
        if (const auto t = leer_fichero_entero(ruta_estado)) {
            auto e = leer_registro_de_texto<EstadoGuardado>(*t);
            // A state file is always written whole: one that does not read says nothing of how far
            // the download got (files it saved would be taken for the person's, skipped or copied
            // as if chosen). Like an unreadable list, it is neither loaded nor deleted.
            if (!e) continue;
            guardado = std::move(*e);
            parciales = leer_parciales(*t);
            // A state file written before the folders were kept has none: nothing of the
            // destination may then be packed or removed.
            carpetas_creadas = leer_carpetas_creadas(*t);
        } else if (existe_algo(ruta_estado)) {
            continue;  // there, but it cannot be read: the same
        }
        const std::size_t n = lista->ficheros.size();
        auto progreso = restaurar_progreso(guardado, n);
        const bool terminada = progreso.estado == kTerminada || progreso.estado == kCancelada;
        bool sin_trazar = false;
        for (std::size_t i = 0; i < n && !sin_trazar; ++i) {
            sin_trazar = (progreso.res[i] == RES_GUARDADO || progreso.res[i] == RES_RENOMBRADO) &&
                         progreso.trz[i] == TRZ_PENDIENTE;
        }
        if (terminada && (!sin_trazar || ahora - lista->creado > kEdadMaxima)) {
            // Its partial files go away from the main thread, with the packing's leftovers.
            if (borrar_ficheros_bajada(cola, h)) restos.push_back(parciales_registrados(id, lista->destino, parciales));
            continue;
        }
        h->destino = std::move(lista->destino);
        h->servidor = std::move(lista->servidor);
        h->politica = politica_de_nombres(lista->politica);
        h->creado = lista->creado;
        h->bytes_total = lista->bytes_total;
        h->ficheros = std::move(lista->ficheros);
        h->carpetas = std::move(lista->carpetas);
        // Counted as a new one would be (whatever room is left): later downloads find what it leaves.
        h->cargo = presupuesto_espera().tomar(sizeof(Bajada) + kCosteLlamadaEnEspera + h->destino.size() +
                                              h->servidor.size() + bytes_lista(h->ficheros, h->carpetas));
        h->estado = terminada ? progreso.estado : std::string(kInterrumpida);
        h->res = std::move(progreso.res);
        h->trz = std::move(progreso.trz);
        h->errores = std::move(progreso.errores.mensajes);
        h->bytes_hechos = progreso.bytes_hechos;
        h->carpetas_creadas = std::move(carpetas_creadas);
        // Nothing starts a download at load; one whose stored server is not one of ours is kept, and
        // says why, until a resume names a server that is.
        if (!terminada) {
            if (auto admitido = servidor_admitido(h->servidor, admitidos); !admitido) h->error_pausa = admitido.error();
        }
        // Only the partial files of files still pending can be resumed.
        for (auto& [i, p] : parciales) {
            if (i < n && h->res[i] == RES_PENDIENTE) h->parciales.emplace(i, std::move(p));
        }
        const std::lock_guard l(cola.mutex);
        cola.lista.push_back(std::move(h));
    }
    // Listing the destinations is slow on a network folder: away from the main thread. A packing
    // started meanwhile is not in its way (only an ended process's leftovers go).
    if (!destinos.empty()) {
        app.lanzar_bloqueante([destinos = std::move(destinos), restos = std::move(restos)] {
            for (const auto& destino : destinos) limpiar_restos_zip(destino);
            for (const auto& r : restos) borrar_parciales(r);
        });
    }
}

}  // namespace quendra::bajar
