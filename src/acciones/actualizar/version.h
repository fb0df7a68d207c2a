#pragma once
// Which of two versions is newer, by the precedence rules of semantic versions: numbers first, a
// pre-release below its release, build metadata ignored.

#include <expected>
#include <string>
#include <string_view>

#include "contexto/contexto.h"

namespace quendra {

// Negative when a comes before b, zero when neither does (they may still differ in build metadata),
// positive when a comes after b.
int comparar_versiones(const VersionSemantica& a, const VersionSemantica& b);

// Whether `ofrecida` comes after `actual`; the error names a text that is not a semantic version.
std::expected<bool, std::string> es_mas_nueva(std::string_view ofrecida, std::string_view actual);

}  // namespace quendra
