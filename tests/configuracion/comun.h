#pragma once
// Shared pieces of the configuration tests: the lines the start-up log received during a check, and
// a Downloads folder on a file system that keeps user extended attributes.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "soporte/entorno.h"

namespace quendra::pruebas {

// The process's start-up log goes to one file of this test program (it can be pointed only once);
// an instance sees the messages written after it was made, without their time prefix.
class LineasLog {
public:
    LineasLog();
    std::vector<std::string> lineas() const;

private:
    std::uintmax_t desde_ = 0;
};

// The user's Downloads folder of the test's environment, declared in user-dirs.dirs. It lies in the
// test's own folder when that keeps user extended attributes, else beside the test program (some
// temporary file systems refuse them). Removed with the object.
class DescargasConMarcas {
public:
    explicit DescargasConMarcas(EntornoAislado& entorno);
    ~DescargasConMarcas();
    DescargasConMarcas(const DescargasConMarcas&) = delete;
    DescargasConMarcas& operator=(const DescargasConMarcas&) = delete;

    const std::filesystem::path& carpeta() const { return carpeta_; }
    // Creates a file in it, its last write `segundos` after a fixed instant.
    std::filesystem::path fichero(const std::string& nombre, int segundos);
    // Sets a user extended attribute; fails the test on error.
    static void marcar(const std::filesystem::path& fichero, const std::string& atributo, std::string_view valor);

private:
    std::filesystem::path carpeta_;
    bool propia_ = false;  // outside the test's folder: removed here
    std::filesystem::file_time_type base_ = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
};

}  // namespace quendra::pruebas
