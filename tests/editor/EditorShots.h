#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace pelmora::test
{

/** Writes a rendered image as PNG into editor-shots/ under the test's working
    folder (the build's test folder), for a person to look at. Returns the file. */
inline juce::File writeEditorShot(const juce::Image& image, const juce::String& name)
{
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile("editor-shots");
    folder.createDirectory();
    const auto file = folder.getChildFile(name + ".png");
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat png;
    if (out.openedOk())
        png.writeImageToStream(image, out);
    return file;
}

} // namespace pelmora::test
