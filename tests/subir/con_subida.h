#pragma once
// The fixture of the folder-upload tests: the fake document server with the user "ana", the upload
// state, the recorded window steps, a local folder "proyecto", and readers of what the upload sent.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "acciones/subir/estado.h"
#include "acciones/subir/subida.h"
#include "pasos_prueba.h"
#include "servidor/servidor_prueba.h"
#include "soporte/aplicacion_prueba.h"
#include "soporte/entorno.h"

namespace quendra::pruebas {

inline constexpr const char* kToken = "t-ana";

// Waits (up to 60 s) until `condicion` holds, for states no recorded step announces.
template <class C>
bool hasta(C condicion) {
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condicion()) {
        if (std::chrono::steady_clock::now() > limite) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class ConSubida : public ConEntornoAislado {
protected:
    ConSubida() : app(entorno.config() / "com.quendra.desktop") {
        servidor.anadir_usuario("ana", kToken);
        escribir_fichero(app.carpeta_aplicacion() / "config.json", R"({"servidor":")" + servidor.base() + R"(/"})");
        app.fijar_estados(nullptr, &estado, nullptr);
        app.fijar_pasos_subir(pasos_de(registro));
        raiz = entorno.raiz() / "local" / "proyecto";
        std::filesystem::create_directories(raiz);
    }
    ~ConSubida() override { app.runtime().detener(); }

    // What the server already holds: the folder "proyecto" (key "p0") in the destination "dest",
    // with this document in it.
    void existente(const std::string& clave, const std::string& nombre) {
        servidor.con_estado([&](EstadoServidor& e) {
            if (e.elementos.empty()) e.elementos.push_back({"p0", "dest", "C", "proyecto"});
            e.elementos.push_back({clave, "p0", "D", nombre});
            e.documentos[clave] = Documento{};
        });
    }

    // A local folder `nombre` beside "proyecto", holding `fichero` with `contenido`, which the server
    // already holds under the key `clave` in its own folder `nombre` (key `carpeta`) of "dest": its
    // upload meets a conflict there.
    std::filesystem::path otra_en_conflicto(const std::string& nombre, const std::string& carpeta,
                                            const std::string& fichero, const std::string& clave,
                                            const std::string& contenido) {
        const std::filesystem::path otra = entorno.raiz() / "local" / nombre;
        escribir_fichero(otra / fichero, contenido);
        servidor.con_estado([&](EstadoServidor& e) {
            e.elementos.push_back({carpeta, "dest", "C", nombre});
            e.elementos.push_back({clave, carpeta, "D", fichero});
            e.documentos[clave] = Documento{};
        });
        return otra;
    }

    // Starts an upload of `carpeta` through the command, as the picker answers it.
    void subir_otra(const std::filesystem::path& carpeta) {
        registro->con([&] { registro->elegida = carpeta; });
        ASSERT_TRUE(subir_carpeta_cmd(app, pares()).has_value());
    }

    // Two uploads with a question each, both open: "a.txt" of "proyecto" (shown) and `fichero` of a
    // folder "otra" beside it (waiting behind it).
    void dos_preguntas_abiertas(const std::string& fichero, const std::string& contenido) {
        escribir_fichero(raiz / "a.txt", "a");
        existente("x1", "a.txt");
        const std::filesystem::path otra = otra_en_conflicto("otra", "p1", fichero, "x2", contenido);
        subir();
        ASSERT_TRUE(registro->esperar([&] { return registro->ajustes.size() == 1; }));
        subir_otra(otra);
        ASSERT_TRUE(hasta([&] { return preguntas_abiertas(estado).size() == 2; }));
    }

    MapaTextos pares(const std::string& servidor_texto = "") const {
        return {{"carpeta", "dest"},
                {"servidor", servidor_texto.empty() ? servidor.base() : servidor_texto},
                {"token", kToken}};
    }

    // Sets every file below `carpeta` last written an hour ago, as the files a person uploads
    // mostly are: a version read within seconds of its last write is waited for, and read again.
    static void envejecer(const std::filesystem::path& carpeta) {
        const auto hace_una_hora = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
        // Folders a test closed are passed over.
        std::error_code ec;
        std::filesystem::recursive_directory_iterator it(
            carpeta, std::filesystem::directory_options::skip_permission_denied, ec);
        for (; !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            std::error_code ignorado;
            if (it->is_regular_file(ignorado) && !it->is_symlink(ignorado)) {
                std::filesystem::last_write_time(it->path(), hace_una_hora, ignorado);
            }
        }
    }

    void subir(const std::string& servidor_texto = "") {
        envejecer(raiz);
        registro->con([&] { registro->elegida = raiz; });
        ASSERT_TRUE(subir_carpeta_cmd(app, pares(servidor_texto)).has_value());
    }

    bool esperar_fin(std::size_t n = 1) {
        return registro->esperar([&] { return registro->cierres.size() >= n; });
    }
    // Waits for question number `n` (counting from 1) and answers its id.
    std::uint32_t esperar_pregunta(std::size_t n) {
        EXPECT_TRUE(registro->esperar([&] {
            return std::count(registro->ajustes.begin(), registro->ajustes.end(), std::tuple{400, 290, true}) >=
                   static_cast<long>(n);
        }));
        std::lock_guard lock(estado.mutex_respuestas);
        EXPECT_EQ(estado.respuestas.size(), 1u);
        return estado.respuestas.empty() ? 0 : estado.respuestas.begin()->first;
    }

    std::vector<nlohmann::json> cuerpos_elementos() const {
        std::vector<nlohmann::json> r;
        for (const auto& p : servidor.peticiones("POST", "/api/documentos/subir/elemento"))
            r.push_back(nlohmann::json::parse(p.cuerpo));
        return r;
    }
    // The payloads of every event `nombre`, without the number of the upload it names; with
    // `subida`, only those of that upload.
    std::vector<std::string> eventos(const std::string& nombre, std::optional<std::uint32_t> subida = {}) const {
        static const std::regex campo_subida(R"(,"subida":(\d+))");
        std::vector<std::string> r;
        for (const auto& e : app.eventos()) {
            if (e.evento != nombre) continue;
            std::smatch m;
            const bool con_subida = std::regex_search(e.carga_json, m, campo_subida);
            if (subida && (!con_subida || std::stoul(m[1]) != *subida)) continue;
            r.push_back(std::regex_replace(e.carga_json, campo_subida, ""));
        }
        return r;
    }
    // "key=content" of every PUT, in order.
    std::vector<std::string> contenidos() const {
        std::vector<std::string> r;
        for (const auto& p : servidor.peticiones("PUT", "*")) r.push_back(p.segmentos.back() + "=" + p.cuerpo);
        return r;
    }

    ServidorPrueba servidor{OpcionesServidor{.direccion = "127.0.0.2"}};
    EstadoSubir estado;
    std::shared_ptr<RegistroPasos> registro = std::make_shared<RegistroPasos>();
    AplicacionPrueba app;
    std::filesystem::path raiz;
};

}  // namespace quendra::pruebas
