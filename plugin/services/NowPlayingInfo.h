#pragma once

#include <string>
#include <string_view>

namespace pelmora
{

/** What a scriptable player reports; the default value means nothing is known. */
struct NowPlayingInfo
{
    bool valid = false;
    bool hasTrack = false;
    bool isPlaying = false;
    std::string title;
    std::string artist;
    double positionSeconds = 0.0;
    double durationSeconds = 0.0;
};

/** Reads the player's answer: state, title, artist, position and duration
    separated by TABs. Numbers may use ',' as the decimal separator; the
    result does not depend on the process locale. */
NowPlayingInfo parseNowPlayingLine(std::string_view answer);

/** The leading decimal number of text (white space skipped, trailing text
    ignored), or false when there is none. A non-finite value reads as 0. */
bool parseLeadingNumber(std::string_view text, double& value);

} // namespace pelmora
