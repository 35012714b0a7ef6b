/*
 * Builds fonts in the editor's single typeface and swaps the framework's default sans-serif name
 * for it, leaving every other named typeface unchanged.
 */
#include "EditorFont.h"

namespace pelmora::editor
{

juce::Font editorFont(float height, bool bold)
{
    return juce::Font(kTypefaceName, height, bold ? juce::Font::bold : juce::Font::plain);
}

} // namespace pelmora::editor

namespace pelmora::editor
{

juce::Font withEditorTypeface(juce::Font font)
{
    if (font.getTypefaceName() == juce::Font::getDefaultSansSerifFontName())
        font.setTypefaceName(kTypefaceName);
    return font;
}

} // namespace pelmora::editor
