/*
 * Decides whether a drag holds audio the reference loader can take, and turns dropped paths into
 * files. A path counts when the text after its last dot, after the final slash and in lower case,
 * is one of seven fixed endings; paths that are not absolute become empty files.
 */
#include "DropRules.h"

namespace pelmora::drop
{

namespace
{
const char* const kAcceptedEndings[] = { ".wav", ".aif", ".aiff", ".flac", ".mp3", ".m4a", ".ogg" };
}

bool isAcceptedAudioPath(const juce::String& path)
{
    const auto name = path.fromLastOccurrenceOf("/", false, false);
    const int dot = name.lastIndexOfChar('.');
    if (dot < 0)
        return false;
    const auto ending = name.substring(dot).toLowerCase();
    for (const char* e : kAcceptedEndings)
        if (ending == e)
            return true;
    return false;
}

bool acceptsDrag(const juce::StringArray& paths)
{
    for (const auto& p : paths)
        if (isAcceptedAudioPath(p))
            return true;
    return false;
}

juce::Array<juce::File> filesFromPaths(const juce::StringArray& paths)
{
    juce::Array<juce::File> files;
    for (const auto& p : paths)
        files.add(juce::File::isAbsolutePath(p) ? juce::File(p) : juce::File());
    return files;
}

} // namespace pelmora::drop
