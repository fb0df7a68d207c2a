#pragma once
// What an open is asked for: the parameters a page command or a deep link hands over, the server
// they name (which must be ours), and the name of the local copy.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acciones/aplicacion.h"
#include "acciones/servidor_pagina.h"
#include "contexto/patron_url.h"
#include "contexto/permisos.h"
#include "registros/lector.h"

namespace quendra {

struct ParametrosAbrir {
    std::string clave;
    std::string nombre;
    std::string titulo;
    std::string servidor;
    std::string token;
    bool sinsync = false;
    std::optional<std::string> version;
    // `servidor` is the configured server itself: its copies keep plain names.
    bool servidor_configurado = false;
    bool operator==(const ParametrosAbrir&) const = default;
};

// The parameters by their rules; none when "clave", "servidor" or "token" is missing (then nothing
// at all happens). The server is taken as given: servidor_admitido judges it.
std::optional<ParametrosAbrir> resolver_parametros(const MapaTextos& params);

// The server's base address to use when `servidor` is an http(s) address whose origin is the
// configured server's or one of `admitidos`, with no user, query or fragment; else the text that
// refuses the open. A page or a link from anywhere can name a server: this keeps the user's token
// and the opened files on servers of ours.
std::expected<std::string, std::string> servidor_admitido(std::string_view servidor,
                                                          const std::optional<std::string>& configurado,
                                                          const std::vector<PatronUrl>& admitidos);

// The servers a page may name: the configured server (none when none is configured) and the other
// origins admitted.
struct ServidoresAdmitidos {
    std::optional<std::string> configurado;
    std::vector<PatronUrl> origenes;
};

// The running application's: "config.json" as it reads now, and the origins the permission table
// admits for opening documents (the open state's; none without it).
ServidoresAdmitidos servidores_admitidos(Aplicacion& app);

std::expected<std::string, std::string> servidor_admitido(std::string_view servidor,
                                                          const ServidoresAdmitidos& admitidos);

// The admission every action that sends the page's token to a server the page names applies: the
// application's servers as they are when it judges.
AdmisionServidor admision_servidores(Aplicacion& app);

// Whether the admitted base address `servidor` is the configured server's own (not only its origin).
bool es_servidor_configurado(std::string_view servidor, const std::optional<std::string>& configurado);

// The remote origin patterns of the permission table's allow entries for `comando`.
std::vector<PatronUrl> origenes_de_tabla(const TablaPermisos& tabla, std::string_view comando);

enum class TipoCopia {
    normal,
    solo_lectura,  // another user edits the document
    sin_sync,      // asked for with "sinsync"; with or without a version
};

// The copy's file name. The document's name goes through the name cleaner and the key is
// percent-encoded as one path segment, so neither can reach outside the session folder, and two
// keys never share a name (a key such as "7" stays as it is). Copies of a server other than the
// configured one (`otro_servidor`, its base address) carry a short mark of that server, so that its
// documents never take the names of the configured server's. A `numero` from 2 on gives the name
// to use when the first is taken: " (n)" before the extension.
std::string nombre_copia(TipoCopia tipo, std::string_view nombre, std::string_view clave,
                         const std::optional<std::string>& version, std::int64_t segundos,
                         std::optional<std::string_view> otro_servidor, std::uint32_t numero = 1);

// " (servidor xxxxxxxx)": eight hex digits of a hash of the base address without trailing "/".
std::string marca_servidor(std::string_view servidor);

// The extension that picks the notice's icon: after the last dot of the name's last path component;
// empty without a dot or when the only dot starts the component.
std::string extension_aviso(std::string_view nombre);

}  // namespace quendra
