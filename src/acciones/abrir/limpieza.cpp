#include "acciones/abrir/limpieza.h"

#include <fcntl.h>
#include <unistd.h>

#include <limits>
#include <set>

#include "acciones/abrir/marcas.h"
#include "plataforma/restos.h"
#include "red/api.h"
#include "registros/servidor_respuestas.h"

namespace quendra {

namespace fs = std::filesystem;

void iniciar_limpieza(Aplicacion& app, EstadoAbrir& estado, const std::string& servidor, const std::string& token) {
    if (estado.limpieza_iniciada.exchange(true)) return;
    app.lanzar_tarea([carpeta = estado.carpeta_sesion, servidor, token] { limpiar_temporales(carpeta, servidor, token); });
}

std::uint64_t dias_de_respuesta(int estado, std::string_view cuerpo) {
    if (estado < 200 || estado > 299) return kDiasPorDefecto;
    const auto r = leer_registro_de_texto<RespuestaTempDias>(cuerpo);
    if (!r) return kDiasPorDefecto;
    // A count this large is no sensible keep period: it reads as "due at once".
    if (r->tempDias >= (std::uint64_t{1} << 63)) return 0;
    return r->tempDias;
}

void limpiar_temporales(const fs::path& carpeta_sesion, const std::string& servidor, const std::string& token) {
    const auto r = red::enviar(red::peticion_api("GET", red::url_servidor(servidor, "/api/parametros/temp-dias"), token));
    const std::uint64_t dias = r ? dias_de_respuesta(r->estado, r->cuerpo) : kDiasPorDefecto;

    if (carpeta_sesion.empty() || !carpeta_sesion.has_parent_path()) return;
    const fs::path padre = carpeta_sesion.parent_path();
    const auto segundos = std::chrono::duration_cast<std::chrono::seconds>(RelojPared::now().time_since_epoch()).count();
    const std::optional<std::uint64_t> ahora =
        segundos >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(segundos)) : std::nullopt;

    std::error_code ec;
    fs::directory_iterator it(padre, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        const fs::path entrada = it->path();
        if (entrada.lexically_normal() == carpeta_sesion.lexically_normal()) continue;
        // A link is never followed: what it points at is not a session folder of ours.
        std::error_code e;
        if (!fs::is_directory(fs::symlink_status(entrada, e))) continue;
        if (dias != 0 && !carpeta_caducada(entrada, dias, ahora)) continue;
        limpiar_carpeta_sesion(entrada);
    }
}

bool carpeta_caducada(const fs::path& carpeta, std::uint64_t dias, std::optional<std::uint64_t> ahora) {
    std::string nombre = carpeta.filename().string();
    if (nombre.starts_with('+')) nombre.erase(0, 1);
    if (nombre.empty()) return false;
    std::uint64_t numero = 0;
    for (const char c : nombre) {
        if (c < '0' || c > '9') return false;
        const auto cifra = static_cast<std::uint64_t>(c - '0');
        if (numero > (std::numeric_limits<std::uint64_t>::max() - cifra) / 10) return false;
        numero = numero * 10 + cifra;
    }
    const std::uint64_t plazo = segundos_de_dias(dias);
    if (!ahora) return plazo == 0;
    const std::uint64_t edad = numero > *ahora ? 0 : *ahora - numero;
    return edad >= plazo;
}

void limpiar_carpeta_sesion(const fs::path& carpeta) {
    // The names first: what is a marker depends on what stands beside it, and deleting while
    // reading a folder may hide or repeat entries.
    std::set<std::string> nombres;
    std::error_code ec;
    fs::directory_iterator it(carpeta, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        nombres.insert(it->path().filename().string());
    }
    for (const auto& nombre : nombres) {
        const fs::path entrada = carpeta / nombre;
        if (const auto dueno = dueno_de_marca_temporal(nombre)) {
            // A marker never placed: its writer stopped before the rename.
            if (dueno_muerto(*dueno)) ::unlink(entrada.c_str());
            continue;
        }
        if (const auto parcial = descarga_parcial(nombre)) {
            // An open's download stopped before it became a copy. Without a stamp it is an earlier
            // version's, whose run, not this one, wrote here: it is over.
            if (!parcial->dueno || dueno_muerto(*parcial->dueno)) ::unlink(entrada.c_str());
            continue;
        }
        // A marker: dealt with together with its copy.
        if (nombre.ends_with(".sync") && nombres.contains(nombre.substr(0, nombre.size() - 5))) continue;
        if (!copia_al_dia(entrada)) continue;
        fs::path marca = entrada;
        marca += ".sync";
        std::error_code e;
        fs::permissions(entrada, fs::perms::owner_write, fs::perm_options::add, e);
        if (::unlink(entrada.c_str()) == 0) ::unlink(marca.c_str());
    }
    fs::remove(carpeta, ec);  // only succeeds when it is empty
}

}  // namespace quendra
