#include "TextChecks.h"

#include <cctype>
#include <vector>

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
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
    }
    return true;
}

namespace
{
class JsonScanner
{
public:
    JsonScanner(std::string_view t, int limit) : text(t), maxDepth(limit) {}

    bool document()
    {
        // Containers still open, innermost last: '{' or '['.
        std::vector<char> open;
        skipSpace();
        for (;;)
        {
            // A value is expected here.
            if (pos >= text.size())
                return false;
            const char c = text[pos];
            if (c == '{' || c == '[')
            {
                if ((int) open.size() >= maxDepth)
                    return false;
                open.push_back(c);
                ++pos;
                skipSpace();
                if (pos < text.size() && text[pos] == (c == '{' ? '}' : ']'))
                {
                    ++pos;
                    open.pop_back();
                }
                else
                {
                    if (c == '{' && ! memberName())
                        return false;
                    continue;
                }
            }
            else if (! scalar())
                return false;

            // After a value: a separator, a closing bracket, or the end.
            for (;;)
            {
                skipSpace();
                if (open.empty())
                    return pos == text.size();
                if (pos >= text.size())
                    return false;
                const char close = open.back() == '{' ? '}' : ']';
                if (text[pos] == close)
                {
                    ++pos;
                    open.pop_back();
                    continue;
                }
                if (text[pos] != ',')
                    return false;
                ++pos;
                skipSpace();
                if (open.back() == '{' && ! memberName())
                    return false;
                break;
            }
        }
    }

private:
    void skipSpace()
    {
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r'))
            ++pos;
    }

    /** `"name" :` inside an object, leaving pos at the value. An empty name is
        valid JSON, but the framework turns names into identifiers, which must
        not be empty; no real answer has one. */
    bool memberName()
    {
        const size_t start = pos;
        if (! string() || pos - start == 2)
            return false;
        skipSpace();
        if (pos >= text.size() || text[pos] != ':')
            return false;
        ++pos;
        skipSpace();
        return true;
    }

    bool literal(std::string_view word)
    {
        if (text.substr(pos, word.size()) != word)
            return false;
        pos += word.size();
        return true;
    }

    bool digits()
    {
        const size_t start = pos;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9')
            ++pos;
        return pos > start;
    }

    bool number()
    {
        if (text[pos] == '-')
            ++pos;
        if (pos < text.size() && text[pos] == '0')
            ++pos;
        else if (! digits())
            return false;
        if (pos < text.size() && text[pos] == '.')
        {
            ++pos;
            if (! digits())
                return false;
        }
        if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E'))
        {
            ++pos;
            if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
                ++pos;
            if (! digits())
                return false;
        }
        return true;
    }

    bool string()
    {
        if (pos >= text.size() || text[pos] != '"')
            return false;
        ++pos;
        while (pos < text.size())
        {
            const auto c = (unsigned char) text[pos++];
            if (c == '"')
                return true;
            if (c < 0x20)
                return false;
            if (c != '\\')
                continue;
            if (pos >= text.size())
                return false;
            const char e = text[pos++];
            if (e == 'u')
            {
                for (int i = 0; i < 4; ++i, ++pos)
                    if (pos >= text.size() || ! std::isxdigit((unsigned char) text[pos]))
                        return false;
            }
            else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos)
                return false;
        }
        return false;
    }

    bool scalar()
    {
        const char c = text[pos];
        if (c == '"')
            return string();
        if (c == '-' || (c >= '0' && c <= '9'))
            return number();
        return literal("true") || literal("false") || literal("null");
    }

    std::string_view text;
    int maxDepth;
    size_t pos = 0;
};
} // namespace

bool isStrictJsonWithin(std::string_view text, int maxDepth) { return JsonScanner(text, maxDepth).document(); }

} // namespace pelmora
