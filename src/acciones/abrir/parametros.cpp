#include "acciones/abrir/parametros.h"

#include <cstdio>

#include "acciones/abrir/estado.h"
#include "acciones/configuracion/configuracion.h"
#include "contexto/direccion.h"
#include "red/api.h"
#include "util/nombres.h"

namespace quendra {

namespace {

// The page's own text, not a copy: a text may be hundreds of MiB, and each is copied once, into
// the parameters.
const std::string* valor(const MapaTextos& params, const char* clave) {
    const auto it = params.find(clave);
    return it == params.end() ? nullptr : &it->second;
}

bool version_valida(std::string_view v) {
    if (v.empty() || v.size() > 8) return false;
    for (const char c : v) {
        if ((c < '0' || c > '9') && c != '.') return false;
    }
    return true;
}

bool mismo_origen(const Direccion& a, const Direccion& b) {
    return a.esquema == b.esquema && a.host == b.host && a.puerto == b.puerto;
}

}  // namespace

std::optional<ParametrosAbrir> resolver_parametros(const MapaTextos& params) {
    const auto* clave = valor(params, "clave");
    const auto* servidor = valor(params, "servidor");
    const auto* token = valor(params, "token");
    if (!clave || !servidor || !token) return std::nullopt;
    ParametrosAbrir p;
    p.clave = *clave;
    p.servidor = *servidor;
    p.token = *token;
    const auto* nombre = valor(params, "nombre");
    p.nombre = nombre ? *nombre : p.clave;
    const auto* titulo = valor(params, "titulo");
    p.titulo = titulo && !titulo->empty() ? *titulo : p.nombre;
    const auto* sinsync = valor(params, "sinsync");
    p.sinsync = sinsync && *sinsync == "1";
    if (const auto* v = valor(params, "version"); v && version_valida(*v)) p.version = *v;
    return p;
}

std::expected<std::string, std::string> servidor_admitido(std::string_view servidor,
                                                          const std::optional<std::string>& configurado,
                                                          const std::vector<PatronUrl>& admitidos) {
    const auto d = analizar_direccion(servidor);
    // A "?" or "#" starts a query or a fragment even when nothing follows it: the page's text would
    // then end somewhere else than the address the request is sent to.
    const bool consulta_o_fragmento = servidor.find_first_of("?#") != std::string_view::npos;
    // So does an "@" in the authority, even with nothing before it ("https://:@host").
    const auto inicio = servidor.find("://");
    std::string_view autoridad = servidor;
    if (inicio != std::string_view::npos) {
        autoridad = servidor.substr(inicio + 3);
        autoridad = autoridad.substr(0, autoridad.find('/'));
    }
    const bool usuario = autoridad.find('@') != std::string_view::npos;
    if (consulta_o_fragmento || usuario || !d || (d->esquema != "http" && d->esquema != "https") || d->host.empty() ||
        !d->usuario.empty() || !d->clave.empty()) {
        return std::unexpected(texto_servidor_no_admitido(servidor));
    }
    bool admitido = false;
    if (configurado) {
        const auto c = analizar_direccion(*configurado);
        admitido = c && mismo_origen(*c, *d);
    }
    for (const auto& patron : admitidos) {
        if (admitido) break;
        admitido = coincide(patron, *d);
    }
    if (!admitido) return std::unexpected(texto_servidor_no_admitido(servidor));
    // Requests go to the address as we parsed it, so that no other parser can read another host
    // into the text that was judged.
    return serializar_direccion(*d);
}

ServidoresAdmitidos servidores_admitidos(Aplicacion& app) {
    ServidoresAdmitidos r;
    r.configurado = leer_servidor(app);
    if (const EstadoAbrir* estado = app.estado_abrir()) r.origenes = estado->origenes_admitidos;
    return r;
}

std::expected<std::string, std::string> servidor_admitido(std::string_view servidor,
                                                          const ServidoresAdmitidos& admitidos) {
    return servidor_admitido(servidor, admitidos.configurado, admitidos.origenes);
}

AdmisionServidor admision_servidores(Aplicacion& app) {
    return [&app](std::string_view servidor) { return servidor_admitido(servidor, servidores_admitidos(app)); };
}

bool es_servidor_configurado(std::string_view servidor, const std::optional<std::string>& configurado) {
    if (!configurado) return false;
    // The configured text as the admission writes addresses, so that case and default ports agree.
    const auto c = analizar_direccion(*configurado);
    return c && mismo_servidor(serializar_direccion(*c), servidor);
}

std::vector<PatronUrl> origenes_de_tabla(const TablaPermisos& tabla, std::string_view comando) {
    std::vector<PatronUrl> r;
    const auto permitir = tabla.permitir.find(comando);
    if (permitir == tabla.permitir.end()) return r;
    for (const auto& entrada : permitir->second) {
        if (!entrada->contexto.local && entrada->contexto.patron) r.push_back(*entrada->contexto.patron);
    }
    return r;
}

std::string marca_servidor(std::string_view servidor) {
    while (servidor.ends_with('/')) servidor.remove_suffix(1);
    // FNV-1a: a stable mark to tell servers apart, not a secret; the open still never places a copy
    // over another document's, whatever two marks may share.
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (const char c : servidor) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ull;
    }
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>((h ^ (h >> 32)) & 0xffffffffu));
    return std::string(" (servidor ") + hex + ")";
}

std::string nombre_copia(TipoCopia tipo, std::string_view nombre, std::string_view clave,
                         const std::optional<std::string>& version, std::int64_t segundos,
                         std::optional<std::string_view> otro_servidor, std::uint32_t numero) {
    const std::string limpio = limpiar_nombre_documento(nombre);
    const auto punto = limpio.rfind('.');
    const std::string base = punto == std::string::npos ? limpio : limpio.substr(0, punto);
    const std::string extension = (numero > 1 ? " (" + std::to_string(numero) + ")" : std::string()) +
                                  (punto == std::string::npos ? std::string() : limpio.substr(punto));
    const std::string seg = std::to_string(segundos);
    // Reversible, so "7 ", "7/" and "7%" stay three names; plain keys read as they are.
    const std::string documento =
        red::codificar_segmento(clave) + (otro_servidor ? marca_servidor(*otro_servidor) : std::string());
    switch (tipo) {
        case TipoCopia::normal:
            return base + " - " + documento + extension;
        case TipoCopia::solo_lectura:
            return base + " (copia solo lectura " + seg + ") - " + documento + extension;
        case TipoCopia::sin_sync:
            if (version) return base + " - v" + *version + " (" + seg + ")" + extension;
            return base + " (" + seg + ")" + extension;
    }
    return base + extension;
}

std::string extension_aviso(std::string_view nombre) {
    // The names come from a server whose users mostly write Windows paths: both separators count.
    while (!nombre.empty() && (nombre.back() == '/' || nombre.back() == '\\')) nombre.remove_suffix(1);
    const auto separador = nombre.find_last_of("/\\");
    const std::string_view ultimo = separador == std::string_view::npos ? nombre : nombre.substr(separador + 1);
    if (ultimo == "..") return {};
    const auto punto = ultimo.rfind('.');
    if (punto == std::string_view::npos || punto == 0) return {};
    return std::string(ultimo.substr(punto + 1));
}

}  // namespace quendra
