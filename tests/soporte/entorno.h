#pragma once
// A test's own HOME, XDG folders (the runtime folder among them) and temporary base, so that
// nothing a test does touches the developer's files or another test's. Restores the previous
// environment when it ends.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace quendra::pruebas {

class EntornoAislado {
public:
    EntornoAislado();
    ~EntornoAislado();
    EntornoAislado(const EntornoAislado&) = delete;
    EntornoAislado& operator=(const EntornoAislado&) = delete;

    const std::filesystem::path& raiz() const { return raiz_; }
    std::filesystem::path home() const { return raiz_ / "home"; }
    std::filesystem::path config() const { return raiz_ / "home/.config"; }
    std::filesystem::path datos() const { return raiz_ / "home/.local/share"; }
    std::filesystem::path temporal() const { return raiz_ / "tmp"; }
    std::filesystem::path ejecucion() const { return raiz_ / "run"; }

    // Sets (or with nullopt unsets) a variable for the rest of this test; restored at the end.
    void poner(const std::string& nombre, const std::optional<std::string>& valor);

private:
    std::filesystem::path raiz_;
    std::map<std::string, std::optional<std::string>> previos_;
};

// GoogleTest fixture around EntornoAislado.
class ConEntornoAislado : public ::testing::Test {
protected:
    EntornoAislado entorno;
};

// Writes a whole file (creating its folders); fails the test on error.
void escribir_fichero(const std::filesystem::path& ruta, std::string_view contenido);
std::string leer_fichero(const std::filesystem::path& ruta);

}  // namespace quendra::pruebas
