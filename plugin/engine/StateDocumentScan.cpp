/*
 * Checks that a saved state's text is plain XML within the given bounds, in one forward pass over
 * the bytes. The entry point builds a Scanner whose document() skips leading misc, then elements()
 * walks tags with an explicit stack of open names, and startTag() and quotedValue() check each tag
 * and value. The scanner shares a single position and running totals (elements, attributes,
 * reference work) across those calls, so every bound counts the whole document. Name views point
 * into the caller's text, which must outlive the scan.
 */
#include "StateDocumentScan.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

namespace pelmora
{
namespace
{
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool isNameStart(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':';
}

bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

class Scanner
{
public:
    Scanner(const char* t, int n, const StateDocumentBounds& b) : text(t), length(n), bounds(b) {}

    bool document()
    {
        if (length > bounds.maxBytes)
            return false;
        if (! skipMisc() || pos >= length || text[pos] != '<')
            return false;
        if (! elements())
            return false;
        // The parser stops after the root; anything but misc there is not ours.
        return skipMisc() && pos == length;
    }

private:
    bool at(std::string_view s) const
    {
        // The length check comes first, so memcmp never reads past the end of the text.
        return pos + (int) s.size() <= length && std::memcmp(text + pos, s.data(), s.size()) == 0;
    }

    /** Moves past the first occurrence of end after pos; false when there is none. */
    bool skipPast(std::string_view end)
    {
        const std::string_view rest(text + pos, (size_t) (length - pos));
        // Searches only from pos onward; an unterminated comment or instruction refuses the whole
        // document.
        const auto found = rest.find(end);
        if (found == std::string_view::npos)
            return false;
        pos += (int) (found + end.size());
        return true;
    }

    void skipSpace()
    {
        while (pos < length && isSpace(text[pos]))
            ++pos;
    }

    /** White space, comments and processing instructions (the XML declaration
        among them), as the parser skips them between tags. */
    bool skipMisc()
    {
        for (;;)
        {
            skipSpace();
            if (at("<!--"))
            {
                pos += 4;
                if (! skipPast("-->"))
                    return false;
            }
            else if (at("<?"))
            {
                pos += 2;
                if (! skipPast("?>"))
                    return false;
            }
            else
                return true;
        }
    }

    std::string_view name()
    {
        const int start = pos;
        // Names are ASCII only: any byte above 0x7F ends a name, and a missing start character
        // gives an empty view.
        if (pos < length && isNameStart(text[pos]))
            while (++pos < length && isNameChar(text[pos]))
            {
            }
        return { text + start, (size_t) (pos - start) };
    }

    /** One character reference after '&': the five named ones or a numeric one
        of a valid code point. */
    bool reference()
    {
        using namespace std::string_view_literals;
        for (const auto named : { "amp;"sv, "lt;"sv, "gt;"sv, "quot;"sv, "apos;"sv })
            if (at(named))
            {
                pos += (int) named.size();
                return true;
            }
        if (pos >= length || text[pos] != '#')
            return false;
        ++pos;
        const bool hex = pos < length && text[pos] == 'x';
        pos += hex ? 1 : 0;
        long code = 0;
        int digits = 0;
        // At most seven digits, which is enough for 0x10FFFF or 1114111 but refuses longer
        // zero-padded forms. "&#x41;" gives 65 and is accepted; "&#0;", "&#;" and surrogates such
        // as "&#xD800;" are refused.
        for (; pos < length && text[pos] != ';'; ++pos, ++digits)
        {
            const int d = hex ? hexValue(text[pos]) : (text[pos] >= '0' && text[pos] <= '9' ? text[pos] - '0' : -1);
            if (d < 0 || digits >= 7)
                return false;
            code = code * (hex ? 16 : 10) + d;
        }
        if (pos >= length || digits == 0 || code < 1 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        ++pos; // ';'
        return true;
    }

    bool quotedValue()
    {
        const char quote = text[pos++];
        // plain counts ordinary characters and each reference counts as one character, so the
        // length is references plus plain. For a value with 3 references and 10 other characters,
        // 3 × 13 = 39 is added.
        long long references = 0, plain = 0;
        while (pos < length)
        {
            const char c = text[pos];
            if (c == quote)
            {
                ++pos;
                referenceWork += references * (references + plain);
                // The total runs across all values, so many small values can also pass the bound.
                return referenceWork <= bounds.maxReferenceWork;
            }
            if (c == '<')
                return false;
            ++pos;
            if (c != '&')
                ++plain;
            else if (reference())
                ++references;
            else
                return false;
        }
        // Reaching the end of input inside a quote refuses the document.
        return false;
    }

    /** A start tag from its '<': the name, then attributes up to '>' or '/>'. */
    bool startTag(std::string_view& tagName, bool& selfClosing)
    {
        ++pos; // '<'
        tagName = name();
        if (tagName.empty())
            return false;
        if (++elementCount > bounds.maxElements)
            return false;
        // The list is reused for each tag and compared only within it. The element count, by
        // contrast, is global.
        attributeNames.clear();
        for (;;)
        {
            const int before = pos;
            // Compared with before, this detects whether any white space separated this attribute
            // from the previous token. For example, `<a b="1"c="2">` is refused.
            skipSpace();
            if (pos >= length)
                return false;
            if (text[pos] == '>' || at("/>"))
            {
                selfClosing = text[pos] == '/';
                pos += selfClosing ? 2 : 1;
                break;
            }
            // Attributes are set apart from the name and from each other.
            if (pos == before)
                return false;
            const auto attribute = name();
            if (attribute.empty() || ++attributeCount > bounds.maxAttributes)
                return false;
            skipSpace();
            if (pos >= length || text[pos] != '=')
                return false;
            ++pos;
            skipSpace();
            if (pos >= length || (text[pos] != '"' && text[pos] != '\''))
                return false;
            if (! quotedValue())
                return false;
            attributeNames.push_back(attribute);
        }
        // Sorting the views makes any duplicate names adjacent, so `<a x="1" x="2">` is refused.
        std::sort(attributeNames.begin(), attributeNames.end());
        return std::adjacent_find(attributeNames.begin(), attributeNames.end()) == attributeNames.end();
    }

    /** The root element and everything inside it, with an explicit stack of
        open tags instead of recursion. */
    bool elements()
    {
        std::vector<std::string_view> open;
        do
        {
            if (at("</"))
            {
                pos += 2;
                // A stray end tag with nothing open is refused, as is an end tag whose name
                // differs from the innermost open one.
                if (open.empty() || name() != open.back())
                    return false;
                skipSpace();
                if (pos >= length || text[pos] != '>')
                    return false;
                ++pos;
                open.pop_back();
            }
            else if (pos < length && text[pos] == '<' && ! at("<!") && ! at("<?"))
            {
                std::string_view tag;
                bool selfClosing = false;
                // Self-closing tags also count toward depth. With maxDepth 16, the 16th nested
                // start tag passes and the 17th is refused.
                if (! startTag(tag, selfClosing) || (int) open.size() + 1 > bounds.maxDepth)
                    return false;
                if (! selfClosing)
                    open.push_back(tag);
            }
            else
                return false; // text, CDATA, a DTD or the end of the input
            // When the stack empties, the root element has closed and document() handles whatever
            // follows it.
            if (open.empty())
                return true;
            if (! skipMisc())
                return false;
        } while (pos < length);
        return false;
    }

    const char* text;
    int length;
    const StateDocumentBounds& bounds;
    int pos = 0;
    int elementCount = 0;
    int attributeCount = 0;
    long long referenceWork = 0;
    std::vector<std::string_view> attributeNames;
};
} // namespace

// Null or empty text is refused before any scan.
bool isPlainStateDocument(const char* text, int length, const StateDocumentBounds& bounds)
{
    return text != nullptr && length > 0 && Scanner(text, length, bounds).document();
}

} // namespace pelmora
