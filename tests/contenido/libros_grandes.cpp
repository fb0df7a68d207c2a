/*
 * Builds large zip workbooks for tests by streaming entry data through a libzip callback, and
 * measures one extraction in a child process. escribir_libro copies a base archive's entries
 * except those replaced by a sheet, then adds each sheet as a function source fed by its Generador
 * through generar. repetido produces its bytes lazily in pieces of head, items and tail. medir
 * runs extraer_y_medir with its standard output sent to a report file, then reads the type, byte
 * count, peak KiB and text back.
 */
#include "libros_grandes.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "soporte/entorno.h"

extern "C" char** environ;

namespace quendra::pruebas {

namespace {

// OPEN resets position and buffer, so libzip can read the same entry again from its start.
zip_int64_t generar(void* estado, void* datos, zip_uint64_t n, zip_source_cmd_t orden) {
    auto& g = *static_cast<Generador*>(estado);
    switch (orden) {
        case ZIP_SOURCE_OPEN:
            g.posicion = 0;
            g.trozo.clear();
            g.usado = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            // When the current piece is used up, the bytes from the current position are asked
            // for; an empty piece makes k zero, which libzip takes as the end of the data.
            if (g.usado == g.trozo.size()) {
                g.trozo = g.escribir(g.posicion);
                g.usado = 0;
            }
            const std::size_t k = std::min<std::size_t>(n, g.trozo.size() - g.usado);
            std::memcpy(datos, g.trozo.data() + g.usado, k);
            g.usado += k;
            g.posicion += k;
            return static_cast<zip_int64_t>(k);
        }
        case ZIP_SOURCE_CLOSE: return 0;
        case ZIP_SOURCE_STAT: {
            auto* st = static_cast<zip_stat_t*>(datos);
            zip_stat_init(st);
            // The stat is only initialised, with no size given, so libzip reads until the callback
            // returns zero.
            return sizeof(*st);
        }
        case ZIP_SOURCE_ERROR: return 2 * sizeof(int);
        case ZIP_SOURCE_FREE: return 0;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default: return -1;
    }
}

}  // namespace

void escribir_libro(const std::string& ruta, std::vector<std::pair<std::string, Generador>>& hojas, const std::string& base) {
    int error = 0;
    zip_t* z = zip_open(ruta.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(z, nullptr);
    zip_t* origen = base.empty() ? nullptr : zip_open(base.c_str(), ZIP_RDONLY, &error);
    if (!base.empty()) {
        ASSERT_NE(origen, nullptr) << base;
    }
    for (zip_int64_t i = 0; origen != nullptr && i < zip_get_num_entries(origen, 0); ++i) {
        const std::string nombre = zip_get_name(origen, static_cast<zip_uint64_t>(i), 0);
        // An entry that shares a sheet's name is not copied; the generated sheet takes that name
        // instead.
        if (std::any_of(hojas.begin(), hojas.end(), [&](const auto& h) { return h.first == nombre; })) continue;
        zip_source_t* copia = zip_source_zip(z, origen, static_cast<zip_uint64_t>(i), 0, 0, -1);
        ASSERT_NE(copia, nullptr);
        ASSERT_GE(zip_file_add(z, nombre.c_str(), copia, 0), 0);
    }
    for (auto& [nombre, generador] : hojas) {
        // The source keeps a pointer into `hojas`, so that vector must not grow or shrink before
        // zip_close, which is where the data is pulled.
        zip_source_t* fuente = zip_source_function(z, generar, &generador);
        ASSERT_NE(fuente, nullptr);
        const zip_int64_t i = zip_file_add(z, nombre.c_str(), fuente, ZIP_FL_OVERWRITE);
        ASSERT_GE(i, 0);
        zip_set_file_compression(z, static_cast<zip_uint64_t>(i), ZIP_CM_DEFLATE, 1);
    }
    ASSERT_EQ(zip_close(z), 0) << zip_strerror(z);
    // `origen` is discarded only after zip_close, because the copied entries are read from it
    // during the close.
    if (origen != nullptr) zip_discard(origen);
}

Generador texto_fijo(std::string texto) {
    Generador g;
    // The whole text comes at position zero and nothing after it, so one read is followed by the
    // end.
    g.escribir = [texto](std::uint64_t desde) { return desde == 0 ? texto : std::string(); };
    return g;
}

Generador repetido(std::string cabeza, std::function<std::string(std::uint64_t)> item, std::uint64_t items, std::string cola) {
    const std::uint64_t tam = item(0).size();
    Generador g;
    g.escribir = [=](std::uint64_t desde) -> std::string {
        std::string r;
        if (desde == 0) r = cabeza;
        // Pieces past the first end on item boundaries, so the offset gives the items already
        // written: with a 10-byte head and 4-byte items, desde 1048586 gives (1048586 - 10) / 4 =
        // 262144.
        const std::uint64_t hechos = desde <= cabeza.size() ? 0 : (desde - cabeza.size()) / tam;
        std::uint64_t i = hechos;
        for (; i < items && r.size() < (1u << 20); ++i) r += item(i);
        // The tail is added once, in the piece where the last item is written; the next call
        // starts at the total size, adds nothing, and ends the data.
        if (i == items && desde + r.size() < cabeza.size() + items * tam + cola.size()) r += cola;
        return r;
    };
    return g;
}

std::string le(std::uint64_t v, int bytes) {
    std::string r;
    // Byte i holds bits 8i to 8i+7: le(0x0102, 3) gives 02 01 00.
    for (int i = 0; i < bytes; ++i) r += static_cast<char>((v >> (8 * i)) & 0xFF);
    return r;
}

Medida medir(const std::filesystem::path& dir, const std::string& ruta, const std::string& nombre, int copias) {
    const std::string programa = std::string(QUENDRA_DIR_BINARIOS) + "/tests/contenido/extraer_y_medir";
    const std::string texto = (dir / (nombre + ".texto")).string();
    const std::string informe = (dir / (nombre + ".informe")).string();
    posix_spawn_file_actions_t acciones;
    posix_spawn_file_actions_init(&acciones);
    // Descriptor 1 of the child is the report file.
    posix_spawn_file_actions_addopen(&acciones, 1, informe.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> argv{programa, ruta, nombre, texto, std::to_string(copias)};
    std::vector<char*> a;
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    pid_t pid = 0;
    const int e = posix_spawn(&pid, programa.c_str(), &acciones, nullptr, a.data(), environ);
    posix_spawn_file_actions_destroy(&acciones);
    EXPECT_EQ(e, 0) << programa;
    int estado = 0;
    // The exit status is not checked; the report's content decides the result.
    if (e == 0) ::waitpid(pid, &estado, 0);
    Medida m;
    // A missing or short report leaves the remaining fields at their defaults.
    std::ifstream(informe) >> m.tipo >> m.bytes >> m.pico_kib;
    m.texto = leer_fichero(texto);
    return m;
}

}  // namespace quendra::pruebas
