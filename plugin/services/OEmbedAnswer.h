#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pelmora
{

/** What the title lookup uses of an oEmbed answer. */
struct OEmbedFields
{
    std::optional<std::string> title;
    std::optional<std::string> authorName;
};

/** Deeper answers than any real one are refused. */
constexpr int kMaxOEmbedNesting = 64;

/** Reads an oEmbed answer: strict JSON (RFC 8259, UTF-8 as RFC 3629 has it,
    surrogate pairs joined, no comments, no empty member names) whose top level
    is an object, nested at most kMaxOEmbedNesting arrays and objects deep.
    Gives the top-level object's last "title" and "author_name" members where
    they are strings without U+0000 (a text cut short there would show
    something else); nothing for any other body. One pass without recursion;
    other members are skipped, never stored. */
std::optional<OEmbedFields> readOEmbedAnswer(std::string_view body);

} // namespace pelmora
