#pragma once
// Reading a file another program may hold open for writing, for every read whose content goes up as
// the file's version (a folder upload, an open document's sync, closing's last upload). Writes through
// a shared memory mapping leave the file's last-write time alone while the pages they dirty stay in
// memory, and a writer paused half way through a write shows nothing at all: each read sends the
// pages first, so that later writes show, and asks whether anyone has the file open for writing.

#include <optional>
#include <stop_token>
#include <string>

#include "plataforma/identidad.h"

namespace quendra {

// A file's changed pages were sent to the disk at `hora`, and `version` is what it was right after,
// on a file system that notes writes through a mapping: any such write since shows in its time.
struct LimpiezaFichero {
    HoraFichero hora;
    VersionFichero version;
};

// What was learnt of the open file `fd` just before its content was read.
struct AntesDeLeer {
    HoraFichero limpia;           // its changed pages were sent to the disk then
    bool notadas = false;         // the file system notes writes through a mapping in its time
    bool sin_escritores = false;  // nobody had it open for writing (none when it cannot be told)
};

// Sends the changed pages of `fd` and asks for writers; called right before each read of it.
AntesDeLeer antes_de_leer(int fd);

// The reads of one file that counted (whole, one version from start to end) since the last one that
// did not agree with the one before. With nobody writing the file a read is what it holds. A program
// that has it open may have paused half way through a write, which no time shows: a read's content is
// taken for it only when the read began a tick after the moment from which any write would have shown
// (a new time, or other bytes), and every read since saw the same version and content.
class TramoLecturas {
public:
    struct Visto {
        bool de_acuerdo = false;  // the same version and content as the read before
        bool sin_pausa = false;   // no writer paused half way through a write can have made it
    };
    // A read of `version` that began at `inicio`, with content hash `huella` (empty: no hash, agrees
    // with nothing). `limpieza`: an earlier sending of the file's pages, that counts for the same version.
    Visto anotar(const VersionFichero& version, std::string huella, HoraFichero inicio, const AntesDeLeer& antes,
                 const std::optional<LimpiezaFichero>& limpieza = std::nullopt);
    // A read that did not count: the next one starts again.
    void romper() { tramo_.reset(); }
    // When a read has to begin for its content to be taken with a writer about (after a read noted).
    HoraFichero leer_tras() const;

private:
    struct Tramo {
        VersionFichero version;
        std::string huella;
        HoraFichero desde;  // from when on any write would have shown
    };
    std::optional<Tramo> tramo_;
};

// Waits until the file clock passes `hasta`; false when `parada` came first.
bool esperar_hasta(HoraFichero hasta, const std::stop_token& parada);

}  // namespace quendra
