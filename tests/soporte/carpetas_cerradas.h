#pragma once
// Folders closed to the test by their mode. Root opens every folder whatever its mode says (through
// CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH), so a test about such folders is run again, under root,
// in a child of the test program that no longer holds those rights.

namespace quendra::pruebas {

enum class CarpetasCerradas {
    aqui,        // this process cannot open a closed folder: the test runs here
    en_hijo,     // the test ran in a child that cannot; its outcome is this test's, the caller returns
    imposibles,  // this process opens every folder and no child without that right could be had
};

inline constexpr const char* kSinCarpetasCerradas =
    "this process opens every folder whatever its mode, and no child without that right could be had";

// Where the calling test meets closed folders. Called at the start of the test's body.
CarpetasCerradas carpetas_cerradas();

}  // namespace quendra::pruebas
