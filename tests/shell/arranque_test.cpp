// The start-up pieces that need no display: the graphics switch for virtual machines and the
// large-stack thread of the build-time context.

#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/arranque/hilo_pila.h"
#include "app/arranque/maquina_virtual.h"
#include "soporte/entorno.h"

namespace quendra {
namespace {

// Each case pairs a text with the word palabra_maquina_virtual should report, or none; "VMWARE
// VIRTUAL PLATFORM" expecting "vmware" shows the match ignores case.
TEST(MaquinaVirtual, PrimeraPalabraEncontrada) {
    struct Caso {
        std::string texto;
        std::optional<std::string_view> palabra;
    };
    const std::vector<Caso> casos = {
        {"SystemManufacturer    REG_SZ    VMware, Inc.\n", "vmware"},
        {"VMWARE VIRTUAL PLATFORM", "vmware"},
        {"Xen HVM domU\nQEMU Standard PC", "qemu"},  // the list's order decides, not the text's
        {"innotek GmbH\nVirtualBox", "virtualbox"},
        {"Microsoft Corporation\nVirtual Machine", "virtual machine"},
        {"\xff\xfeVirtualBox\xc3", "virtualbox"},  // invalid bytes around the word
        {"\xe2\x84\xaaVM", "kvm"},                 // KELVIN SIGN lower-cases to "k"
        {"Parallels Software International", "parallels"},
        {"Dell Inc.\nPowerEdge R740", std::nullopt},
        {"", std::nullopt},
    };
    // The text is streamed on failure so the failing case can be told apart.
    for (const auto& c : casos) EXPECT_EQ(palabra_maquina_virtual(c.texto), c.palabra) << c.texto;
}

class InterruptorGrafico : public pruebas::ConEntornoAislado {
protected:
    // Builds a fake DMI folder under the isolated root, with the given manufacturer in sys_vendor
    // and a fixed product name, for the switch to read.
    std::filesystem::path dmi(const std::string& fabricante) {
        auto carpeta = entorno.raiz() / "dmi";
        pruebas::escribir_fichero(carpeta / "sys_vendor", fabricante + "\n");
        pruebas::escribir_fichero(carpeta / "product_name", "Standard PC\n");
        return carpeta;
    }
    // Reads the engine-options variable as the process now has it, keeping an empty value distinct
    // from an unset one.
    std::optional<std::string> variable() {
        const char* v = std::getenv(kVariableOpcionesMotor);
        return v ? std::optional<std::string>(v) : std::nullopt;
    }
};

// The switch reports true only when it changed the variable, so the expected result is despues !=
// previa: unset before and "--disable-gpu" after gives true, while "--foo" kept gives false.
TEST_F(InterruptorGrafico, SeActivaSoloEnMaquinasVirtualesYSinVariablePrevia) {
    struct Caso {
        std::optional<std::string> previa;
        std::string fabricante;
        bool carpeta_existe;
        std::optional<std::string> despues;
    };
    const std::vector<Caso> casos = {
        {std::nullopt, "QEMU", true, "--disable-gpu"},
        {std::nullopt, "Dell Inc.", true, std::nullopt},
        {std::nullopt, "QEMU", false, std::nullopt},  // nothing readable: nothing set, nothing said
        {"", "QEMU", true, ""},                       // set, even empty: the check is skipped
        {"--foo", "VMware", true, "--foo"},
    };
    for (const auto& c : casos) {
        // Every case sets or clears the variable first, because all cases share one process
        // environment.
        entorno.poner(kVariableOpcionesMotor, c.previa);
        auto carpeta = c.carpeta_existe ? dmi(c.fabricante) : entorno.raiz() / "no-existe";
        // A missing folder gives the switch nothing to read, so it must neither set the variable
        // nor report a change.
        EXPECT_EQ(interruptor_grafico_maquina_virtual(carpeta), c.despues != c.previa);
        EXPECT_EQ(variable(), c.despues) << c.fabricante;
    }
}

TEST(HiloPila, ElTrabajoCorreEnOtroHiloConLaPilaPedida) {
    std::size_t pila = 0;
    std::thread::id hilo;
    auto r = ejecutar_con_pila(kPilaContexto, [&] {
        hilo = std::this_thread::get_id();
        pthread_attr_t a;
        // Reads the running thread's own attributes, so the size recorded is that of the stack the
        // work actually ran on.
        pthread_getattr_np(pthread_self(), &a);
        pthread_attr_getstacksize(&a, &pila);
        pthread_attr_destroy(&a);
    });
    ASSERT_TRUE(r) << r.error();
    EXPECT_NE(hilo, std::this_thread::get_id());
    // Only a lower bound is checked, allowing the thread a stack larger than the one asked for.
    EXPECT_GE(pila, kPilaContexto);
    EXPECT_EQ(kPilaContexto, 8u * 1024 * 1024);

    bool corrio = false;
    // No stack of the largest size_t can be allocated, so the call must fail without ever running
    // the work.
    auto imposible = ejecutar_con_pila(std::numeric_limits<std::size_t>::max(), [&] { corrio = true; });
    EXPECT_FALSE(imposible);
    EXPECT_FALSE(corrio);
}

}  // namespace
}  // namespace quendra
