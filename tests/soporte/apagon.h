#pragma once
// A power cut, emulated on a file system of its own: a fresh ext4 image on a loop device, mounted
// with the default options. `cortar` shuts it down without flushing its journal
// (EXT4_IOC_SHUTDOWN with EXT4_GOING_FLAGS_NOLOGFLUSH), as a power cut or a kernel crash stops it,
// then unmounts it and mounts it again, on another loop device (a disk may come back under another
// device number), which replays the journal: whatever had not reached the disk is gone. Needs root, mkfs.ext4 and loop devices; elsewhere tests skip with the reason.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quendra::pruebas {

class DiscoApagable {
public:
    // Why this machine cannot make one; none when it can.
    static std::optional<std::string> no_disponible();

    // The image (sparse) and its mount point go in `carpeta` (which must exist); `mkfs` adds
    // options to mkfs.ext4.
    explicit DiscoApagable(const std::filesystem::path& carpeta, std::uint64_t mib = 128,
                           const std::vector<std::string>& mkfs = {});
    ~DiscoApagable();
    DiscoApagable(const DiscoApagable&) = delete;
    DiscoApagable& operator=(const DiscoApagable&) = delete;

    // Mounted and usable.
    bool listo() const { return montado_; }
    const std::filesystem::path& raiz() const { return punto_; }

    // The power cut, then the journal's replay; false when a step failed (the text says which).
    bool cortar(std::string* error = nullptr);

private:
    bool montar();
    void soltar_dispositivo();

    std::filesystem::path imagen_;
    std::string dispositivo_;
    std::filesystem::path punto_;
    bool montado_ = false;
};

}  // namespace quendra::pruebas
