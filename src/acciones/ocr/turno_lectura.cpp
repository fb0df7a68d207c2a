#include "acciones/ocr/turno_lectura.h"

#include <limits>
#include <utility>

#include "util/linea_turnos.h"

namespace quendra {

namespace {

// Never destroyed: a call may end on a pool thread while the process exits. The calls wait in the
// order they came, with no bound of the line's own.
LineaTurnos& linea() {
    constexpr auto kSinLimite = std::numeric_limits<std::size_t>::max();
    static auto* l = new LineaTurnos(kLecturasALaVez, kSinLimite, kSinLimite);
    return *l;
}

}  // namespace

void en_turno_de_lectura(std::function<void(std::function<void()>)> lanzar, std::function<void()> trabajo) {
    linea().entrar(std::move(lanzar), std::move(trabajo));
}

std::size_t lecturas_en_curso() { return linea().en_curso(); }

std::size_t lecturas_en_espera() { return linea().en_espera(); }

}  // namespace quendra
