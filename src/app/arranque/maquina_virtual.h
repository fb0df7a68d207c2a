#pragma once
// The graphics switch for virtual machines: when the firmware strings name a hypervisor, the web
// engine is started without GPU acceleration (it tends to draw nothing there). Qt-free.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quendra {

// Tested in this order; the first found decides.
inline constexpr std::array<std::string_view, 8> kPalabrasMaquinaVirtual = {
    "parallels", "vmware", "virtualbox", "virtual machine", "qemu", "kvm", "xen", "innotek"};

// The web engine reads its extra command-line switches from this variable when it starts.
inline constexpr const char* kVariableOpcionesMotor = "QTWEBENGINE_CHROMIUM_FLAGS";
inline constexpr std::string_view kSinGpu = "--disable-gpu";

inline constexpr const char* kCarpetaDmi = "/sys/class/dmi/id";

// The firmware's identification strings (vendor, product, board, BIOS...), one per line; none when
// not one of them can be read.
std::optional<std::string> leer_cadenas_dmi(const std::filesystem::path& carpeta = kCarpetaDmi);

// The first word of the list that `texto` contains, after decoding it as UTF-8 (invalid sequences
// replaced) and lower-casing it the Unicode way.
std::optional<std::string_view> palabra_maquina_virtual(std::string_view texto);

// The whole step: nothing when the variable is already set (even empty) or the strings cannot be
// read; otherwise sets it to "--disable-gpu" when a word is found. Answers whether it set it.
bool interruptor_grafico_maquina_virtual(const std::filesystem::path& carpeta_dmi = kCarpetaDmi);

}  // namespace quendra
