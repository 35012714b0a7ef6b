#pragma once

#include <string_view>

namespace pelmora
{

/** Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF. */
bool isValidUtf8(std::string_view text);

/** Strict JSON (RFC 8259: double-quoted strings, no comments, one value) nested
    at most maxDepth arrays and objects deep. The framework's parser also takes
    single-quoted strings and other liberties, so a check that counted brackets
    in a laxer reading could be fooled; on strict JSON both read alike. One
    linear pass, no recursion. */
bool isStrictJsonWithin(std::string_view text, int maxDepth);

} // namespace pelmora
