// Writers a reader cannot see in a file's time: whether some process has the file open for writing
// (a writable mapping included), and whether a write through a mapping shows as a new time once the
// file's pages were sent to the disk. On the ordinary temporary folder and, where there is one, on a
// file system in memory (whose mapped writes never show).

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <linux/magic.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plataforma/escritores.h"
#include "plataforma/identidad.h"
#include "util/descriptor.h"

namespace quendra {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kTamano = 1u << 20;

struct Sitio {
    fs::path carpeta;
    bool en_memoria;
};

// The temporary folder, and /dev/shm when it is a file system in memory.
std::vector<Sitio> sitios() {
    std::vector<Sitio> r;
    const auto propio = "quendra-escritores-" + std::to_string(::getpid());
    struct statfs sf {};
    r.push_back({fs::temp_directory_path() / propio,
                 ::statfs(fs::temp_directory_path().c_str(), &sf) == 0 && sf.f_type == TMPFS_MAGIC});
    if (::statfs("/dev/shm", &sf) == 0 && sf.f_type == TMPFS_MAGIC) r.push_back({fs::path("/dev/shm") / propio, true});
    return r;
}

HoraFichero hora_de(const fs::path& f) { return version_de(f).value_or(VersionFichero{}).hora; }

TEST(Escritores, WhoHasAFileOpenForWritingAndWhetherAMappedWriteShowsInItsTime) {
    for (const Sitio& sitio : sitios()) {
        SCOPED_TRACE(sitio.carpeta.string());
        fs::remove_all(sitio.carpeta);
        fs::create_directories(sitio.carpeta);
        const fs::path f = sitio.carpeta / "datos.bin";
        {
            const Descriptor d(::open(f.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
            ASSERT_EQ(::ftruncate(d.fd, kTamano), 0);
        }
        const Descriptor lector(::open(f.c_str(), O_RDONLY | O_CLOEXEC));
        EXPECT_EQ(abierto_para_escribir(lector.fd), std::optional<bool>(false)) << "nobody";
        {
            const Descriptor solo_lectura(::open(f.c_str(), O_RDONLY | O_CLOEXEC));
            void* m = ::mmap(nullptr, kTamano, PROT_READ, MAP_SHARED, solo_lectura.fd, 0);
            ASSERT_NE(m, MAP_FAILED);
            EXPECT_EQ(abierto_para_escribir(lector.fd), std::optional<bool>(false)) << "mapped for reading";
            ::munmap(m, kTamano);
        }
        {
            const Descriptor escritor(::open(f.c_str(), O_WRONLY | O_CLOEXEC));
            EXPECT_EQ(abierto_para_escribir(lector.fd), std::optional<bool>(true)) << "open for writing";
        }
        // Mapped for writing, with its descriptor closed, and its pages dirty: writes to them change
        // no time, however long they go on.
        void* m = MAP_FAILED;
        {
            const Descriptor escritor(::open(f.c_str(), O_RDWR | O_CLOEXEC));
            m = ::mmap(nullptr, kTamano, PROT_READ | PROT_WRITE, MAP_SHARED, escritor.fd, 0);
            ASSERT_NE(m, MAP_FAILED);
            std::memset(m, 'a', kTamano);
            ASSERT_TRUE(fijar_hora_escritura(escritor.fd, HoraFichero::clock::now() - std::chrono::hours(1)));
        }
        EXPECT_EQ(abierto_para_escribir(lector.fd), std::optional<bool>(true)) << "mapped for writing";
        const HoraFichero antigua = hora_de(f);
        std::memset(m, 'b', kTamano);
        EXPECT_EQ(hora_de(f), antigua);
        // Once the reader has sent the pages on their way, the next write shows, where the file
        // system notes such writes at all.
        EXPECT_EQ(notar_escrituras_mapeadas(lector.fd), !sitio.en_memoria);
        std::memset(m, 'c', kTamano);
        if (sitio.en_memoria) {
            EXPECT_EQ(hora_de(f), antigua);
        } else {
            EXPECT_GT(hora_de(f), antigua);
        }
        ::munmap(m, kTamano);
        EXPECT_EQ(abierto_para_escribir(lector.fd), std::optional<bool>(false)) << "unmapped";
        fs::remove_all(sitio.carpeta);
    }
}

}  // namespace
}  // namespace quendra
