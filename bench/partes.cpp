// How the time to read a Word document grows with its number of parts: every header part is found
// and read once, so the time per part stays about flat as the parts grow (each was looked for among
// those already read, which grew with them: quadratic overall).
//
//   banco_partes [partes...=10000 30000 90000]
//
// Each document is written under the temporary folder (a document part and that many small headers,
// stored), read once with texto_docx, and deleted. Goal: the time per part at the largest count at
// most twice that at the smallest.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>
#include <zip.h>

#include "acciones/contenido/lectores.h"

namespace {

namespace fs = std::filesystem;

bool escribir_docx(const fs::path& ruta, long partes) {
    int error = 0;
    zip_t* z = zip_open(ruta.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (z == nullptr) return false;
    static const std::string documento = "<w:document><w:p><w:t>hola</w:t></w:p></w:document>";
    static const std::string cabecera = "<w:hdr><w:p><w:t>h</w:t></w:p></w:hdr>";
    const auto anadir = [&](const std::string& nombre, const std::string& datos) {
        zip_source_t* fuente = zip_source_buffer(z, datos.data(), datos.size(), 0);
        const zip_int64_t i = zip_file_add(z, nombre.c_str(), fuente, 0);
        if (i >= 0) zip_set_file_compression(z, static_cast<zip_uint64_t>(i), ZIP_CM_STORE, 0);
        return i >= 0;
    };
    bool bien = anadir("word/document.xml", documento);
    for (long i = 1; bien && i <= partes; ++i) bien = anadir("word/header" + std::to_string(i) + ".xml", cabecera);
    if (zip_close(z) != 0) {
        zip_discard(z);
        return false;
    }
    return bien;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<long> cuentas;
    for (int i = 1; i < argc; ++i) cuentas.push_back(std::atol(argv[i]));
    if (cuentas.empty()) cuentas = {10000, 30000, 90000};
    const fs::path ruta = fs::temp_directory_path() / ("banco_partes-" + std::to_string(::getpid()) + ".docx");
    std::vector<double> por_parte;
    std::printf("%10s %10s %14s\n", "partes", "segundos", "us por parte");
    for (const long n : cuentas) {
        if (!escribir_docx(ruta, n)) {
            std::fprintf(stderr, "no se pudo escribir el documento de %ld partes\n", n);
            return 2;
        }
        const auto inicio = std::chrono::steady_clock::now();
        const auto t = quendra::texto_docx(ruta.string());
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
        fs::remove(ruta);
        if (!t || t->size() != 5 + 2 * static_cast<std::size_t>(n)) {
            std::fprintf(stderr, "%ld partes: texto equivocado (%s)\n", n, t ? "longitud" : t.error().c_str());
            return 2;
        }
        por_parte.push_back(1e6 * s / static_cast<double>(n));
        std::printf("%10ld %10.2f %14.2f\n", n, s, por_parte.back());
    }
    const bool meta = por_parte.back() <= 2 * por_parte.front();
    std::printf("meta (por parte, a lo sumo el doble que con menos): %s\n", meta ? "cumplida" : "NO cumplida");
    return meta ? 0 : 1;
}
