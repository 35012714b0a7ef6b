#pragma once

#include <juce_graphics/juce_graphics.h>

namespace pelmora::editor
{

/** The one typeface every text of the editor is drawn in. DejaVu Sans carries
    every glyph the window uses (dots, arrows, triangles, dashes, accents);
    other common sans fonts draw some of them as boxes. */
inline constexpr const char* kTypefaceName = "DejaVu Sans";

/** A font of the editor's typeface at a height, bold or plain. */
juce::Font editorFont(float height, bool bold = false);

} // namespace pelmora::editor

namespace pelmora::editor
{

/** The same font in the editor's typeface when it asked for the framework's
    default sans-serif one; any other typeface is kept. */
juce::Font withEditorTypeface(juce::Font font);

} // namespace pelmora::editor
