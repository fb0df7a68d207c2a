#pragma once
// What a file is, apart from its name (its identity), and which of its versions it holds (that
// identity, its size and its last-write time), read in one look; and the two rules every user of
// them follows: a version is trusted only once its last write is older than the file system's
// timestamp step, and what was noted in an earlier run is compared without the device number.
//
// The identity is the device, the inode, the birth time and the inode's generation, where the file
// system keeps them (the volume and the file id on Windows, behind the same calls). A file made later
// under the same name differs, even where a freed inode number is given again at once and no birth
// time tells the two apart.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quendra {

using HoraFichero = std::filesystem::file_time_type;

// Timestamps of some file systems move in whole seconds (two on FAT): a version read within this of
// its last write may share that time with a later write of the same size.
inline constexpr std::chrono::seconds kGranoHoraFichero{2};

struct IdentidadFichero {
    std::uint64_t dispositivo = 0;
    std::uint64_t inodo = 0;
    // 0 where the file system keeps no birth time.
    std::int64_t nacido_s = 0;
    std::uint32_t nacido_ns = 0;
    // None where the file system keeps none, or the file could not be opened to read it.
    std::optional<std::uint32_t> generacion;
    bool operator==(const IdentidadFichero&) const = default;
};

// The same file, maybe seen in another run: the device number is left out, as the system hands it
// out when the disk is mounted and a restart (the one after a power cut included) may give the same
// file system another.
bool misma_identidad_tras_reinicio(const IdentidadFichero& a, const IdentidadFichero& b);

struct VersionFichero {
    IdentidadFichero identidad;
    std::uint32_t modo = 0;  // type and permissions, as stat gives them
    std::uint64_t tamano = 0;
    HoraFichero hora{};  // last write
    // It could not be opened to read its generation: its identity is not whole, and such a look is
    // never taken for a file noted before.
    bool sin_abrir = false;
    bool operator==(const VersionFichero&) const = default;

    // The same file, whatever has been written in it since.
    bool mismo_fichero(const VersionFichero& o) const { return identidad == o.identidad; }
    bool es_regular() const;
    bool es_carpeta() const;
};

// The version of what is under `nombre` in the folder open as `carpeta` (an empty name: of what
// `carpeta` itself is), never through a link unless `seguir_enlaces`. A regular file or a folder is
// opened (never a device or a pipe, without blocking) for its generation. None when it cannot be
// looked at; errno says why.
std::optional<VersionFichero> version_en(int carpeta, const char* nombre, bool seguir_enlaces = false);
// The version of the file at `ruta`, links followed (as a read of it follows them).
std::optional<VersionFichero> version_de(const std::filesystem::path& ruta);

// Whether `v`, read at `leida` (the file clock's now when the look began), can be trusted: its last
// write is more than kGranoHoraFichero older, so any later write shows as a later time.
bool version_asentada(const VersionFichero& v, HoraFichero leida);
// A last-write time that every later write beats on any file system: more than kGranoHoraFichero
// before `ahora`.
HoraFichero hora_asentada(HoraFichero ahora);

// Sets the last-write time of the open file `fd` (its access time unchanged); false with errno set.
bool fijar_hora_escritura(int fd, HoraFichero hora);

// A version as text, to be kept and read back in a later run: "<device>:<inode>:<birth s>.<birth
// ns>:<generation, or - >", and for a regular file ":<size>:<time s>.<time ns>".
std::string texto_version(const VersionFichero& v);

// What such a text says; texts of earlier versions noted a regular file's size without its time, and
// a folder's identity alone.
struct VersionAnotada {
    IdentidadFichero identidad;
    std::optional<std::uint64_t> tamano;
    std::optional<HoraFichero> hora;
};
std::optional<VersionAnotada> leer_version_anotada(std::string_view texto);

// Whether `actual` is the version `anotada` describes, maybe noted in an earlier run: the same file
// (device left out), with the size and the time it notes, where it notes them.
bool es_la_anotada(const VersionFichero& actual, const VersionAnotada& anotada);

}  // namespace quendra
