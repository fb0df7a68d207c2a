// The pickers a page can keep open at once: every way of opening one (the file chooser, the folder
// upload, the certificate picker) shares the bound, and a place comes back however its picker ends.

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "acciones/autofirma/automatico.h"
#include "acciones/subir/fichero_elegido.h"
#include "acciones/subir/selectores.h"
#include "con_subida.h"
#include "util/ocupado.h"

namespace quendra::pruebas {
namespace {

// Pickers that stay open until the test answers or drops them, as a person who has not looked yet.
struct PickersRetenidos {
    std::mutex mutex;
    std::vector<AlElegir> abiertos;

    std::size_t cuantos() {
        std::lock_guard lock(mutex);
        return abiertos.size();
    }
    // Answers (cancels) the first one open, or drops it without an answer.
    void terminar_el_primero(bool responder) {
        AlElegir fin;
        {
            std::lock_guard lock(mutex);
            fin = std::move(abiertos.front());
            abiertos.erase(abiertos.begin());
        }
        if (responder) fin(std::nullopt);
    }
};

class Selectores : public ConSubida {
protected:
    Selectores() {
        auto pasos = pasos_de(registro);
        const auto guardar = [retenidos = retenidos](AlElegir fin) {
            std::lock_guard lock(retenidos->mutex);
            retenidos->abiertos.push_back(std::move(fin));
        };
        pasos->elegir_fichero = guardar;
        pasos->elegir_carpeta = [guardar](std::string, AlElegir fin) { guardar(std::move(fin)); };
        pasos->elegir_fichero_filtrado = [guardar](std::string, AlElegir fin) { guardar(std::move(fin)); };
        app.fijar_pasos_subir(pasos);
    }
    ~Selectores() override {
        // Whatever is still open is answered, so that the next test finds every place free.
        while (retenidos->cuantos() > 0) retenidos->terminar_el_primero(true);
    }

    // Opens one picker of each kind in turn; the answer of the open call (an error when refused).
    std::expected<void, std::string> abrir(int tipo) {
        switch (tipo % 3) {
        case 0:
            return elegir_fichero(app, [](std::optional<FicheroElegido>) {});
        case 1:
            return subir_carpeta_cmd(app, pares());
        default: {
            std::optional<std::string> rechazo;
            firma_auto_elegir(app, [&rechazo](std::expected<std::optional<std::string>, std::string> r) {
                if (!r) rechazo = r.error();
            });
            if (rechazo) return std::unexpected(*rechazo);
            return {};
        }
        }
    }

    std::shared_ptr<PickersRetenidos> retenidos = std::make_shared<PickersRetenidos>();
};

TEST_F(Selectores, UnaPaginaQuePideSinPararOyeOcupadoYCadaPlazaVuelve) {
    for (int i = 0; i < static_cast<int>(kMaxSelectoresAbiertos); ++i) {
        ASSERT_TRUE(abrir(i)) << i;
    }
    ASSERT_EQ(retenidos->cuantos(), kMaxSelectoresAbiertos);
    // Every kind is refused once the bound is reached, and opens nothing.
    for (int tipo = 0; tipo < 3; ++tipo) {
        const auto r = abrir(tipo);
        ASSERT_FALSE(r) << tipo;
        EXPECT_EQ(r.error(), kOcupadoEnEspera);
    }
    EXPECT_EQ(retenidos->cuantos(), kMaxSelectoresAbiertos);
    EXPECT_EQ(selectores_abiertos(), kMaxSelectoresAbiertos);

    // A place comes back when a picker is answered, and when its answer is dropped unanswered (the
    // window side gone).
    for (const bool responder : {true, false}) {
        SCOPED_TRACE(responder);
        retenidos->terminar_el_primero(responder);
        EXPECT_EQ(selectores_abiertos(), kMaxSelectoresAbiertos - 1);
        EXPECT_TRUE(abrir(responder ? 1 : 2));
        EXPECT_FALSE(abrir(0));
    }
    while (retenidos->cuantos() > 0) retenidos->terminar_el_primero(true);
    EXPECT_EQ(selectores_abiertos(), 0u);
}

}  // namespace
}  // namespace quendra::pruebas
