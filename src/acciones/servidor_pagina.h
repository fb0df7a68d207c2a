#pragma once
// Servers a page names. A page hands over a server's address with the user's token for every action
// that fetches a document; nothing is sent there until the address is judged to be one of ours (the
// configured server, or an origin the permission table admits for opening documents), and then the
// request goes to the address as it was judged, never to the page's own text.

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace quendra {

// The judgement: the base address to send to, or the text that refuses `servidor`.
using AdmisionServidor = std::function<std::expected<std::string, std::string>(std::string_view servidor)>;

// The refusal of a server that is not ours: the open's own text, whatever the action.
std::string texto_servidor_no_admitido(std::string_view servidor);

// `admision`'s verdict on `servidor`; where no admission was given, no server is ours.
std::expected<std::string, std::string> admitir_servidor(const AdmisionServidor& admision, std::string_view servidor);

}  // namespace quendra
