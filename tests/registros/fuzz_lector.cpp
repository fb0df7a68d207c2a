// libFuzzer entry for the JSON reader (built only with -DQUENDRA_FUZZ=ON and clang).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "fuzz_comprobar.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t n) {
    const std::string_view texto(reinterpret_cast<const char*>(datos), n);
    if (auto fallo = quendra::pruebas::comprobar_entrada_json(texto)) {
        std::fprintf(stderr, "fallo: %s\n", fallo->c_str());
        std::abort();
    }
    return 0;
}
