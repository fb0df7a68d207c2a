#pragma once
// Owners a leftover's name may carry, for the tests of the sweeps: each as the text a name holds.

#include <string>

namespace quendra::pruebas {

struct DuenosPrueba {
    std::string pid_muerto;     // the id of a process that has ended
    std::string pid_vivo;       // the id of a live process that is not this one (its parent)
    std::string marca_muerta;   // the owner mark of a process that has ended
    std::string marca_reusada;  // this process's id with another start: an earlier process given its id
    std::string marca_viva;     // the owner mark of the live parent
};

DuenosPrueba duenos_prueba();

}  // namespace quendra::pruebas
