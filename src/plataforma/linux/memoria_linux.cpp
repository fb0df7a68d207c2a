#include "plataforma/memoria.h"

#include <malloc.h>

namespace quendra {

// Setting the threshold also stops glibc from raising it (and the heaps' trim threshold with it)
// each time such a block is freed.
void devolver_bloques_grandes() noexcept { ::mallopt(M_MMAP_THRESHOLD, 1 << 20); }

}  // namespace quendra
