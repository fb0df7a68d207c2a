#include "comun.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "util/arranque_log.h"

namespace quendra::pruebas {

namespace {

struct FicheroLog {
    std::filesystem::path ruta;
    FicheroLog() {
        ruta = std::filesystem::path(QUENDRA_DIR_BINARIOS) / ("pruebas-configuracion-" + std::to_string(::getpid()) + ".log");
        iniciar_log(ruta);
    }
    ~FicheroLog() {
        std::error_code ec;
        std::filesystem::remove(ruta, ec);
    }
};

const FicheroLog& fichero_log() {
    static const FicheroLog f;
    return f;
}

bool admite_marcas(const std::filesystem::path& carpeta) {
    const auto sonda = carpeta / ".sonda";
    std::ofstream(sonda).put('x');
    const bool ok = ::setxattr(sonda.c_str(), "user.prueba", "1", 1, 0) == 0;
    std::filesystem::remove(sonda);
    return ok;
}

}  // namespace

LineasLog::LineasLog() {
    std::error_code ec;
    const auto tam = std::filesystem::file_size(fichero_log().ruta, ec);
    desde_ = ec ? 0 : tam;
}

std::vector<std::string> LineasLog::lineas() const {
    std::ifstream f(fichero_log().ruta, std::ios::binary);
    f.seekg(static_cast<std::streamoff>(desde_));
    std::vector<std::string> r;
    std::string linea;
    while (std::getline(f, linea)) {
        // "+0.12s mensaje"
        const auto espacio = linea.find(' ');
        r.push_back(espacio == std::string::npos ? linea : linea.substr(espacio + 1));
    }
    return r;
}

DescargasConMarcas::DescargasConMarcas(EntornoAislado& entorno) {
    carpeta_ = entorno.home() / "Descargas";
    std::filesystem::create_directories(carpeta_);
    if (!admite_marcas(carpeta_)) {
        std::string plantilla = (std::filesystem::path(QUENDRA_DIR_BINARIOS) / "descargas-XXXXXX").string();
        if (::mkdtemp(plantilla.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        carpeta_ = plantilla;
        propia_ = true;
        if (!admite_marcas(carpeta_)) ADD_FAILURE() << "no file system here keeps user extended attributes";
    }
    escribir_fichero(entorno.config() / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"" + carpeta_.string() + "\"\n");
}

DescargasConMarcas::~DescargasConMarcas() {
    if (!propia_) return;
    std::error_code ec;
    std::filesystem::remove_all(carpeta_, ec);
}

std::filesystem::path DescargasConMarcas::fichero(const std::string& nombre, int segundos) {
    const auto ruta = carpeta_ / nombre;
    escribir_fichero(ruta, "MZ");
    std::filesystem::last_write_time(ruta, base_ + std::chrono::seconds(segundos));
    return ruta;
}

void DescargasConMarcas::marcar(const std::filesystem::path& fichero, const std::string& atributo,
                                std::string_view valor) {
    ASSERT_EQ(::setxattr(fichero.c_str(), atributo.c_str(), valor.data(), valor.size(), 0), 0)
        << fichero << " " << atributo << ": " << std::strerror(errno);
}

}  // namespace quendra::pruebas
