#pragma once

#include <cstddef>
#include <string_view>

namespace pelmora
{

/** Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF. */
bool isValidUtf8(std::string_view text);

/** The length of the strict UTF-8 sequence that starts at `text[at]`; 0 when
    none does there (a stray byte, an overlong form, a cut sequence). */
size_t utf8SequenceAt(std::string_view text, size_t at);

} // namespace pelmora
