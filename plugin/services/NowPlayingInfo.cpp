/*
 * Turns a player's one-line, TAB-separated answer into a NowPlayingInfo. Trailing line breaks are
 * cut and the line is split into fields. State, title and artist are taken as they stand. Position
 * and duration go through parseLeadingNumber after each ',' becomes '.', and that parsing never
 * reads the process locale.
 */
#include "NowPlayingInfo.h"

#include <charconv>
#include <cmath>
#include <vector>

namespace pelmora
{

namespace
{
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Empty fields between adjacent tabs are kept, but a trailing tab adds no empty last field:
// "a\t\tb" gives three fields and "a\tb\t" gives two. Empty text gives none.
std::vector<std::string_view> splitAtTabs(std::string_view text)
{
    std::vector<std::string_view> fields;
    if (text.empty())
        return fields;

    std::size_t start = 0;
    for (;;)
    {
        const auto tab = text.find('\t', start);
        if (tab == std::string_view::npos)
        {
            if (start < text.size())
                fields.push_back(text.substr(start));
            return fields;
        }
        fields.push_back(text.substr(start, tab - start));
        start = tab + 1;
    }
}

// A copy is needed because a view cannot be changed; "12,5" becomes "12.5" and reads as 12.5.
std::string withDotDecimals(std::string_view field)
{
    std::string copy(field);
    for (auto& c : copy)
        if (c == ',')
            c = '.';
    return copy;
}
} // namespace

bool parseLeadingNumber(std::string_view text, double& value)
{
    std::size_t i = 0;
    while (i < text.size() && isSpace(text[i]))
        ++i;

    // from_chars takes no '+'; a sign followed by a number is still a number.
    if (i + 1 < text.size() && text[i] == '+' && (isDigit(text[i + 1]) || text[i + 1] == '.'))
        ++i;

    double parsed = 0.0;
    const auto* first = text.data() + i;
    const auto* last = text.data() + text.size();
    // A failed parse leaves result.ptr at first, which is the only way "no number" is reported.
    // Any text after the number, such as " s" in "3.5 s", is left unread.
    const auto result = std::from_chars(first, last, parsed, std::chars_format::general);
    if (result.ptr == first)
        return false;

    // Out of range still consumed a number; from_chars leaves parsed untouched then.
    if (result.ec == std::errc::result_out_of_range)
        parsed = 0.0;

    // from_chars also reads "inf" and "nan"; these count as a number but come back as 0.
    value = std::isfinite(parsed) ? parsed : 0.0;
    return true;
}

NowPlayingInfo parseNowPlayingLine(std::string_view answer)
{
    while (! answer.empty() && (answer.back() == '\n' || answer.back() == '\r'))
        answer.remove_suffix(1);

    const auto fields = splitAtTabs(answer);
    NowPlayingInfo info;
    // With fewer than five fields the default info, with valid false, is returned. Fields past the
    // fifth are ignored.
    if (fields.size() < 5)
        return info;

    info.valid = true;
    info.hasTrack = true;
    // Only the exact text "playing" sets isPlaying; any other state leaves it false.
    info.isPlaying = fields[0] == "playing";
    info.title = std::string(fields[1]);
    info.artist = std::string(fields[2]);

    double position = 0.0;
    // The duration is read only when the position parsed. A bad position leaves both at 0 while
    // the info still counts as valid.
    if (parseLeadingNumber(withDotDecimals(fields[3]), position))
    {
        info.positionSeconds = position;
        double duration = 0.0;
        if (parseLeadingNumber(withDotDecimals(fields[4]), duration))
            info.durationSeconds = duration;
    }
    return info;
}

} // namespace pelmora
