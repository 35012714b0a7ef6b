/*
 * Checks strict UTF-8 by decoding each multi-byte sequence. It rejects bad lead or continuation
 * bytes, overlong forms, surrogates and values past U+10FFFF. utf8SequenceAt applies the same
 * check to the one sequence at a position.
 */
#include "TextChecks.h"

namespace pelmora
{

bool isValidUtf8(std::string_view text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();

    while (p < end)
    {
        const unsigned c = *p++;
        if (c < 0x80)
            continue;

        int extra = 0;
        unsigned code = 0;
        unsigned minimum = 0;
        // A lone continuation byte (0x80–0xBF) or a lead of 0xF8 and above matches no branch and
        // fails.
        if ((c & 0xE0) == 0xC0)
        {
            extra = 1;
            code = c & 0x1F;
            minimum = 0x80;
        }
        else if ((c & 0xF0) == 0xE0)
        {
            extra = 2;
            code = c & 0x0F;
            minimum = 0x800;
        }
        else if ((c & 0xF8) == 0xF0)
        {
            extra = 3;
            code = c & 0x07;
            minimum = 0x10000;
        }
        else
            return false;

        if (end - p < extra)
            return false;
        for (int i = 0; i < extra; ++i)
        {
            const unsigned next = *p++;
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        // Example: C0 80 decodes to 0, which is below the minimum of 0x80, so it fails. ED A0 80
        // decodes to 0xD800, a surrogate, and also fails.
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
    }
    return true;
}

size_t utf8SequenceAt(std::string_view text, size_t at)
{
    const auto lead = (unsigned char) text[at];
    // The length comes from the lead byte alone, and the check then settles it: a stray 0x80 gets
    // n = 2, fails isValidUtf8 and returns 0. at must be below text.size().
    const size_t n = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    return at + n <= text.size() && isValidUtf8(text.substr(at, n)) ? n : 0;
}

} // namespace pelmora
