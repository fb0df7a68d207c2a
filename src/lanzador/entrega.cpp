#include "lanzador/entrega.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>

#include <unistd.h>

extern char** environ;

namespace quendra {

std::optional<std::vector<std::string>> decodificar_entrega(std::string_view texto) {
    std::vector<std::string> r;
    while (!texto.empty()) {
        const auto dos_puntos = texto.find(':');
        if (dos_puntos == 0 || dos_puntos == std::string_view::npos) return std::nullopt;
        std::size_t n = 0;
        const auto [fin, ec] = std::from_chars(texto.data(), texto.data() + dos_puntos, n);
        if (ec != std::errc() || fin != texto.data() + dos_puntos) return std::nullopt;
        texto.remove_prefix(dos_puntos + 1);
        if (n > texto.size()) return std::nullopt;
        r.emplace_back(texto.substr(0, n));
        texto.remove_prefix(n);
    }
    return r;
}

Entrega tomar_entrega() {
    const std::string prefijo = std::string(kVariableEntrega) + "=";
    // Every copy of the variable (an environment may name one twice); the first one counts, as
    // for getenv.
    std::vector<char*> copias;
    for (char** v = environ; v != nullptr && *v != nullptr; ++v) {
        if (std::strncmp(*v, prefijo.c_str(), prefijo.size()) == 0) copias.push_back(*v);
    }
    Entrega e;
    if (copias.empty()) return e;
    e.argumentos = decodificar_entrega(copias.front() + prefijo.size());
    if (!e.argumentos) e.error = "los argumentos entregados por el lanzador no se pueden leer; se ignoran";
    // Out of the list first (it is found by its name), then blanked whole where it lies: the
    // memory /proc/<pid>/environ shows keeps neither the name nor the value.
    ::unsetenv(kVariableEntrega);
    for (char* c : copias) ::explicit_bzero(c, std::strlen(c));
    return e;
}

ArgumentosArranque argumentos_de_arranque(int argc, char** argv) {
    Entrega e = tomar_entrega();
    if (!e.error.empty()) std::fprintf(stderr, "%s: %s\n", kNombreAplicacion, e.error.c_str());
    ocultar_argumentos(argc, argv);
    if (!e.argumentos) return {argc, argv};
    // Never freed: `argv` points at them until the process ends.
    auto& textos = *new std::vector<std::string>();
    textos.reserve(e.argumentos->size() + 1);
    textos.emplace_back(argc > 0 && argv[0] != nullptr ? argv[0] : kNombreLanzador);
    for (auto& a : *e.argumentos) textos.push_back(std::move(a));
    auto& punteros = *new std::vector<char*>();
    for (auto& t : textos) punteros.push_back(t.data());
    punteros.push_back(nullptr);
    return {static_cast<int>(textos.size()), punteros.data()};
}

void ocultar_argumentos(int argc, char** argv) {
    // Never freed: `argv` points at them until the process ends.
    static auto& copias = *new std::vector<std::unique_ptr<char[]>>();
    for (int i = 1; i < argc; ++i) {
        char* original = argv[i];
        if (original == nullptr) continue;
        const std::size_t n = std::strlen(original);
        auto copia = std::make_unique<char[]>(n + 1);
        std::memcpy(copia.get(), original, n + 1);
        argv[i] = copia.get();
        copias.push_back(std::move(copia));
        // The originals are the memory the kernel shows as the command line; the terminators stay.
        ::explicit_bzero(original, n);
    }
}

}  // namespace quendra
