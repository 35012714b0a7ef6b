#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace pelmora
{

/** Limits on a saved state's document, checked as it is read. */
struct StateDocumentBounds
{
    int maxDepth = 16;
    int maxElements = 256;
    /** Summed over the whole document. */
    int maxAttributes = 4 * 4096 + 256;
    int maxBytes = 32 << 20;
    /** A value costs its references times its length, summed over all values
        and counted in characters: the cost of the lenient parsers that wrote
        and read states before, kept so every state they accepted still reads
        and no larger one does. The plug-in's own fullest state (every path
        4095 quotes long) costs half. */
    long long maxReferenceWork = 1LL << 35;
    /** Of an element's or attribute's name. The framework pools names and
        compares them character by character, so thousands of long ones that
        share a prefix cost seconds; the plug-in's own are under 24 bytes. */
    int maxNameBytes = 32;
};

/** Reads a saved state's document into a tree, or returns an invalid tree when
    the text is refused.

    Accepted is plain XML of the shape the framework writes, in strict UTF-8
    (RFC 3629): elements with quoted attributes (no duplicate names, no '<' or
    zero byte in a value, only the five named and the numeric character
    references), and matching end tags, with only white space, comments and
    processing instructions between tags, and names no longer than the bound.
    Anything else (a DTD, CDATA, text, an unquoted value, an overlong or
    truncated UTF-8 sequence) is refused rather than guessed at, and reading
    stops at the first bound passed.

    Checking and building are one pass with no recursion: each element
    becomes a tree node whose properties are its attributes, as strings, in
    document order. */
juce::ValueTree readStateDocument(const char* text, int length, const StateDocumentBounds& bounds = {});

} // namespace pelmora
