/*
 * Splits both texts into counted words and scores the shared count against the reference's total.
 * For example, reference "a a b" and ours "a b b" share min(2,1)+min(1,2)=2 of 3 words, giving
 * about 0.67.
 */
#include "soporte/palabras.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace quendra::pruebas {

namespace {

std::map<std::string, long> palabras(const std::string& t) {
    std::map<std::string, long> r;
    std::string w;
    // The added space flushes a word that ends the text.
    for (const char c : t + " ") {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x80 || std::isalnum(b)) {
            w += static_cast<char>(std::tolower(b));
        } else if (!w.empty()) {
            ++r[w];
            w.clear();
        }
    }
    return r;
}

}  // namespace

double coincidencia_palabras(const std::string& nuestro, const std::string& referencia) {
    const auto a = palabras(nuestro);
    const auto b = palabras(referencia);
    long comunes = 0;
    long total = 0;
    for (const auto& [w, n] : b) {
        total += n;
        const auto it = a.find(w);
        if (it != a.end()) comunes += std::min(n, it->second);
    }
    // An empty reference counts as a full match.
    return total == 0 ? 1.0 : static_cast<double>(comunes) / static_cast<double>(total);
}

}  // namespace quendra::pruebas
