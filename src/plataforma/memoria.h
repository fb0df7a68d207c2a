#pragma once
// Large blocks taken from the system and given straight back to it. By default the allocator keeps
// freed blocks of up to tens of megabytes in the heap of the thread that used them, and no other
// thread reuses that heap: large work done on one pool thread after another (the text of an
// extraction, megabytes each) then adds up every thread that ever did it. After this call, blocks
// of a megabyte or more are mapped for themselves and unmapped when freed, and heaps give back
// their free top, so the process's size follows the work running now. Idempotent.

namespace quendra {

void devolver_bloques_grandes() noexcept;

}  // namespace quendra
