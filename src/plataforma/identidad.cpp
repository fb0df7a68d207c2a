// The rules on identities and versions, and their text, the same on every system.

#include "plataforma/identidad.h"

#include <charconv>
#include <vector>

namespace quendra {

namespace {

using Nanos = std::chrono::nanoseconds;

// Goes through the system clock at nanosecond precision, so a time written as text in one run is
// read back the same way in another.
std::chrono::sys_time<Nanos> a_sistema(HoraFichero h) {
    return std::chrono::time_point_cast<Nanos>(std::chrono::file_clock::to_sys(h));
}

// "<s>.<ns>" of a time since 1970 (seconds floored, so the nanoseconds are never negative).
std::string texto_hora(HoraFichero h) {
    const auto ns = a_sistema(h).time_since_epoch().count();
    // Floors rather than truncates: -1.5 s (ns = -1'500'000'000) first gives s = -1, resto =
    // -500'000'000, then s = -2, resto = 500'000'000, printed "-2.500000000".
    auto s = ns / 1'000'000'000;
    auto resto = ns % 1'000'000'000;
    if (resto < 0) {
        resto += 1'000'000'000;
        --s;
    }
    // The nanoseconds carry no leading zeros, so "7.5" is 7 s and 5 ns; segundos_y_nanos reads
    // them back the same way.
    return std::to_string(s) + "." + std::to_string(resto);
}

template <typename T>
std::optional<T> numero(std::string_view t) {
    T v{};
    const auto [fin, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    // Rejects an empty text, trailing characters and a value out of T's range; from_chars also
    // takes no leading '+' or blanks.
    if (ec != std::errc() || fin != t.data() + t.size() || t.empty()) return std::nullopt;
    return v;
}

// "<s>.<ns>".
std::optional<std::pair<std::int64_t, std::uint32_t>> segundos_y_nanos(std::string_view t) {
    const auto punto = t.find('.');
    if (punto == std::string_view::npos) return std::nullopt;
    const auto s = numero<std::int64_t>(t.substr(0, punto));
    const auto ns = numero<std::uint32_t>(t.substr(punto + 1));
    // A nanosecond field of a billion or more would not come from texto_hora, so the text is
    // refused.
    if (!s || !ns || *ns >= 1'000'000'000) return std::nullopt;
    return std::pair{*s, *ns};
}

// Keeps empty pieces: "a::b" gives three parts, and an empty text gives one empty part.
std::vector<std::string_view> partes(std::string_view t) {
    std::vector<std::string_view> r;
    for (;;) {
        const auto p = t.find(':');
        r.push_back(t.substr(0, p));
        if (p == std::string_view::npos) return r;
        t.remove_prefix(p + 1);
    }
}

}  // namespace

bool misma_identidad_tras_reinicio(const IdentidadFichero& a, const IdentidadFichero& b) {
    return a.inodo == b.inodo && a.nacido_s == b.nacido_s && a.nacido_ns == b.nacido_ns && a.generacion == b.generacion;
}

// Strictly older: a write exactly kGranoHoraFichero before `leida` is not yet settled.
bool version_asentada(const VersionFichero& v, HoraFichero leida) { return v.hora + kGranoHoraFichero < leida; }

HoraFichero hora_asentada(HoraFichero ahora) {
    // Whole seconds, as the coarsest file systems keep them.
    const auto antes = a_sistema(ahora) - kGranoHoraFichero - std::chrono::seconds(1);
    // With `ahora` at 10.7 s: 10.7 - 2 - 1 = 7.7, floored to 7 s, so the result is always more
    // than kGranoHoraFichero earlier.
    return std::chrono::file_clock::from_sys(std::chrono::floor<std::chrono::seconds>(antes));
}

std::string texto_version(const VersionFichero& v) {
    const auto& i = v.identidad;
    std::string r = std::to_string(i.dispositivo) + ":" + std::to_string(i.inodo) + ":" + std::to_string(i.nacido_s) +
                    "." + std::to_string(i.nacido_ns) + ":" +
                    (i.generacion ? std::to_string(*i.generacion) : std::string("-"));
    // A folder's text ends after the generation, in four parts.
    if (v.es_regular()) r += ":" + std::to_string(v.tamano) + ":" + texto_hora(v.hora);
    return r;
}

std::optional<VersionAnotada> leer_version_anotada(std::string_view texto) {
    const auto p = partes(texto);
    // Four parts is a folder, five an older regular-file text with no time, six the current form.
    if (p.size() != 4 && p.size() != 5 && p.size() != 6) return std::nullopt;
    VersionAnotada r;
    const auto dispositivo = numero<std::uint64_t>(p[0]);
    const auto inodo = numero<std::uint64_t>(p[1]);
    const auto nacido = segundos_y_nanos(p[2]);
    if (!dispositivo || !inodo || !nacido) return std::nullopt;
    r.identidad.dispositivo = *dispositivo;
    r.identidad.inodo = *inodo;
    r.identidad.nacido_s = nacido->first;
    r.identidad.nacido_ns = nacido->second;
    // "-" stands for no generation, as texto_version writes it.
    if (p[3] != "-") {
        const auto g = numero<std::uint32_t>(p[3]);
        if (!g) return std::nullopt;
        r.identidad.generacion = *g;
    }
    if (p.size() >= 5) {
        r.tamano = numero<std::uint64_t>(p[4]);
        if (!r.tamano) return std::nullopt;
    }
    if (p.size() == 6) {
        const auto h = segundos_y_nanos(p[5]);
        if (!h) return std::nullopt;
        // Undoes texto_hora: whole seconds plus nanoseconds, then back onto the file clock.
        const auto sistema = std::chrono::sys_time<Nanos>(std::chrono::seconds(h->first) + Nanos(h->second));
        r.hora = std::chrono::file_clock::from_sys(sistema);
    }
    return r;
}

bool es_la_anotada(const VersionFichero& actual, const VersionAnotada& anotada) {
    // A look taken without opening the file never matches, since its generation is unknown.
    if (actual.sin_abrir || !misma_identidad_tras_reinicio(actual.identidad, anotada.identidad)) return false;
    // A folder's text notes no size; a file's always does.
    if (actual.es_regular() != anotada.tamano.has_value()) return false;
    if (anotada.tamano && *anotada.tamano != actual.tamano) return false;
    // An older text with no time matches any last-write time.
    return !anotada.hora || *anotada.hora == actual.hora;
}

}  // namespace quendra
