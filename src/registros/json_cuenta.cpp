// Counting a payload's values ahead of its parse, so that what the parse will keep can be set aside
// before any of it is built. It follows analizar_carga's count: one per object member, one per list
// element, except the elements of a list that holds nothing but plain bytes (kept compactly).

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "registros/json.h"

namespace quendra {

namespace {

// The parser's own nesting bound: past it the parse stops, so the count may stop too (and the
// frames below never grow with a hostile depth).
constexpr std::size_t kProfundidadCuenta = 129;

class Contador final : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit Contador(std::size_t limite) : limite_(limite) {}

    // What a parse keeps at most, up to where the count stopped: the elements of byte lists still open
    // are counted too, since a later element of another kind would make them ordinary. Where this
    // reader refused the text, our own parse may still go on (it takes numbers out of range, 1e400,
    // that this one refuses): what follows is charged at the most its bytes can hold, two a value.
    CuentaCarga cuenta(std::size_t longitud) {
        std::size_t total = cuenta_;
        for (const Marco& m : marcos_) total += m.bytes_pendientes;
        if (error_en_) total += (longitud - std::min(*error_en_, longitud)) / 2 + 1;
        std::sort(listas_.begin(), listas_.end());
        return CuentaCarga{std::min(total, limite_ + 1), std::move(listas_)};
    }

    bool null() override { return elemento(false); }
    bool boolean(bool) override { return elemento(false); }
    bool number_integer(number_integer_t) override { return elemento(false); }
    bool number_unsigned(number_unsigned_t n) override { return elemento(n <= 255); }
    bool number_float(number_float_t, const string_t&) override { return elemento(false); }
    bool string(string_t&) override { return elemento(false); }
    bool binary(binary_t&) override { return elemento(false); }
    bool start_object(std::size_t) override { return abrir(false); }
    bool key(string_t&) override { return sumar(1); }
    bool end_object() override { return cerrar(); }
    bool start_array(std::size_t) override { return abrir(true); }
    bool end_array() override { return cerrar(); }
    bool parse_error(std::size_t posicion, const std::string&, const nlohmann::detail::exception&) override {
        // The position counts the byte read last, one past where the refused token begins at least.
        error_en_ = posicion > 0 ? posicion - 1 : 0;
        return false;
    }

private:
    struct Marco {
        bool lista = false;
        bool solo_bytes = true;  // lists: every element so far a plain byte
        std::size_t bytes_pendientes = 0;
        std::size_t ordinal = 0;  // lists: how many lists opened before this one
        std::size_t elementos = 0;
    };

    bool sumar(std::size_t n) {
        cuenta_ += n;
        return cuenta_ <= limite_;
    }

    // A value that is an element of the enclosing list, if the enclosing value is a list. A plain byte
    // in nlohmann's terms is an unsigned integer without fraction or exponent, as the parser's own.
    bool elemento(bool byte) {
        if (marcos_.empty() || !marcos_.back().lista) return true;
        Marco& m = marcos_.back();
        ++m.elementos;
        if (m.solo_bytes && byte) {
            ++m.bytes_pendientes;
            return true;
        }
        if (m.solo_bytes) {
            m.solo_bytes = false;
            const std::size_t pendientes = m.bytes_pendientes;
            m.bytes_pendientes = 0;
            return sumar(pendientes + 1);
        }
        return sumar(1);
    }

    bool abrir(bool lista) {
        if (!elemento(false)) return false;
        if (marcos_.size() >= kProfundidadCuenta) return false;
        marcos_.push_back(Marco{lista, true, 0, lista ? listas_abiertas_++ : 0, 0});
        return true;
    }

    bool cerrar() {
        // Lists of plain bytes are sized ahead by the parse itself.
        const Marco& m = marcos_.back();
        if (m.lista && !m.solo_bytes && m.elementos >= kListaLarga) listas_.emplace_back(m.ordinal, m.elementos);
        marcos_.pop_back();
        return true;
    }

    std::size_t limite_;
    std::size_t cuenta_ = 0;
    std::optional<std::size_t> error_en_;
    std::size_t listas_abiertas_ = 0;
    std::vector<Marco> marcos_;
    std::vector<std::pair<std::size_t, std::size_t>> listas_;
};

}  // namespace

CuentaCarga contar_carga(std::string_view texto, const LimitesCarga& limites) {
    if (texto.size() > limites.texto) texto = texto.substr(0, limites.texto);
    Contador contador(limites.valores);
    nlohmann::json::sax_parse(texto.begin(), texto.end(), &contador, nlohmann::json::input_format_t::json, true);
    return contador.cuenta(texto.size());
}

}  // namespace quendra
