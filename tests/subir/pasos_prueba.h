#pragma once
// A recording stand-in for the window steps of folder upload: the pickers answer what the test set,
// the progress window's steps are recorded, and a test waits on any of them.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "acciones/subir/ventana.h"

namespace quendra::pruebas {

struct RegistroPasos {
    std::mutex mutex;
    std::condition_variable cambio;
    std::optional<std::filesystem::path> elegida;  // what both pickers answer
    std::vector<std::string> titulos;
    int ventanas = 0;
    std::vector<std::tuple<int, int, bool>> ajustes;
    std::vector<bool> cierres;  // whether each close found the window free to close
    std::vector<std::pair<std::filesystem::path, bool>> ambito;
    std::vector<std::filesystem::path> portapapeles;

    // Waits (with a guard so that a broken test fails instead of hanging) until `condicion` holds.
    template <class C>
    bool esperar(C condicion) {
        std::unique_lock lock(mutex);
        return cambio.wait_for(lock, std::chrono::seconds(60), condicion);
    }
    template <class F>
    auto con(F f) {
        std::lock_guard lock(mutex);
        return f();
    }
};

inline std::shared_ptr<PasosVentanaSubir> pasos_de(const std::shared_ptr<RegistroPasos>& r) {
    auto p = std::make_shared<PasosVentanaSubir>();
    auto anotar = [r](auto cambio) {
        {
            std::lock_guard lock(r->mutex);
            cambio();
        }
        r->cambio.notify_all();
    };
    p->elegir_carpeta = [r, anotar](std::string titulo, AlElegir fin) {
        std::optional<std::filesystem::path> elegida;
        anotar([&] {
            r->titulos.push_back(std::move(titulo));
            elegida = r->elegida;
        });
        fin(elegida);
    };
    p->elegir_fichero = [r](AlElegir fin) { fin(r->con([&] { return r->elegida; })); };
    p->crear_ventana = [anotar, r] { anotar([&] { ++r->ventanas; }); };
    p->ajustar_ventana = [anotar, r](int a, int b, bool f) { anotar([&] { r->ajustes.emplace_back(a, b, f); }); };
    // The wait before closing is the window's business: here the close is judged at once.
    p->cerrar_ventana = [anotar, r](std::chrono::milliseconds, std::function<bool()> cerrar) {
        const bool libre = cerrar();
        anotar([&] { r->cierres.push_back(libre); });
    };
    p->leer_portapapeles = [r] { return r->con([&] { return r->portapapeles; }); };
    p->anadir_ambito = [anotar, r](const std::filesystem::path& ruta, bool recursivo) {
        anotar([&] { r->ambito.emplace_back(ruta, recursivo); });
    };
    return p;
}

}  // namespace quendra::pruebas
