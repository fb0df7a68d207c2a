#pragma once
// Programs that write a file in place while it is being read, keeping it open for writing all
// along as a program that has it open does: through a shared mapping of the whole file, or with
// pwrite. Version k of a file is all the letter 'a' + k, so that a mix of two shows.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "plataforma/identidad.h"

namespace quendra::pruebas {

class Escritor {
public:
    explicit Escritor(std::size_t tamano) : tamano_(tamano) {}
    virtual ~Escritor() = default;
    // Bytes [desde, hasta) of version `version`.
    virtual void escribir(int version, std::size_t desde, std::size_t hasta) = 0;
    void escribir(int version) { escribir(version, 0, tamano_); }
    std::size_t tamano() const { return tamano_; }
    // Last written an hour ago, as most files a person uploads are.
    void envejecer() { ASSERT_TRUE(fijar_hora_escritura(fd_, HoraFichero::clock::now() - std::chrono::hours(1))); }

protected:
    int fd_ = -1;

private:
    std::size_t tamano_;
};

// Through a shared mapping of the whole file (of `tamano` bytes already). Version 0 is written
// through it at once, so its pages are dirty: later writes to them change no time until they are
// written out.
class EscritorMapeado final : public Escritor {
public:
    EscritorMapeado(const std::filesystem::path& f, std::size_t tamano) : Escritor(tamano) {
        fd_ = ::open(f.c_str(), O_RDWR | O_CLOEXEC);
        if (fd_ >= 0) mapa_ = ::mmap(nullptr, tamano, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
        if (listo()) Escritor::escribir(0);
    }
    ~EscritorMapeado() override {
        if (listo()) ::munmap(mapa_, tamano());
        if (fd_ >= 0) ::close(fd_);
    }
    bool listo() const { return mapa_ != MAP_FAILED; }
    void escribir(int version, std::size_t desde, std::size_t hasta) override {
        std::memset(static_cast<char*>(mapa_) + desde, 'a' + version, hasta - desde);
    }

private:
    void* mapa_ = MAP_FAILED;
};

// With pwrite(2), never truncating it.
class EscritorEnSitio final : public Escritor {
public:
    EscritorEnSitio(const std::filesystem::path& f, std::size_t tamano) : Escritor(tamano) {
        fd_ = ::open(f.c_str(), O_WRONLY | O_CLOEXEC);
    }
    ~EscritorEnSitio() override {
        if (fd_ >= 0) ::close(fd_);
    }
    bool listo() const { return fd_ >= 0; }
    void escribir(int version, std::size_t desde, std::size_t hasta) override {
        const std::string v(hasta - desde, static_cast<char>('a' + version));
        ASSERT_EQ(::pwrite(fd_, v.data(), v.size(), static_cast<off_t>(desde)), static_cast<ssize_t>(v.size()));
    }
};

// "size" and the letter of a body sent, "?" for the letter of a mix of versions.
inline std::string resumen_cuerpo(const std::string& cuerpo) {
    bool uniforme = true;
    for (const char x : cuerpo) uniforme = uniforme && x == cuerpo[0];
    return std::to_string(cuerpo.size()) + (uniforme ? cuerpo.substr(0, 1) : "?");
}

}  // namespace quendra::pruebas
