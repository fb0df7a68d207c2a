#pragma once
// A value already written as JSON text (a long list written as it was read, so that it is never held
// twice, or a large answer written straight as text instead of one JSON value per element): handed
// on as it is, without a copy.

#include <string>

namespace quendra {

struct JsonEscrito {
    std::string texto;
    bool operator==(const JsonEscrito&) const = default;
};

}  // namespace quendra
