#pragma once

namespace pelmora
{

/** Limits on a saved state's document, counted before the framework parses it. */
struct StateDocumentBounds
{
    int maxDepth = 16;
    int maxElements = 256;
    int maxAttributes = 4 * 4096 + 256;
    int maxBytes = 32 << 20;
    /** The parser grows a value by one reference at a time, copying what it has
        so far each time: a value costs its references times its length. The
        sum over all values, counted in characters, is held to this. The
        plug-in's own fullest state (every path 4095 quotes long) costs half. */
    long long maxReferenceWork = 1LL << 35;
};

/** True when the text is a plain XML document within the bounds: elements with
    quoted attributes (no duplicate names, no '<' in a value, only the five
    named and the numeric character references), matching end tags, and
    between tags only white space, comments and processing instructions.

    This is well-formed XML of the shape the framework writes, so the
    framework's lenient parser cannot read it differently: anything else (a
    comment inside a tag, a DTD, CDATA, text, an unquoted value, a stray quote)
    is refused rather than guessed at, and the counts are exact. One linear
    pass, no recursion, no allocation beyond one element's attribute names. */
bool isPlainStateDocument(const char* text, int length, const StateDocumentBounds& bounds = {});

} // namespace pelmora
