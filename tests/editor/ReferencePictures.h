#pragma once

// Rendered pictures compared with reference PNGs kept in the repository
// (tests/editor/reference). A picture that differs leaves the actual picture
// and a picture of the differences in the build folder, named in the failure.
// With TESMAR_UPDATE_REFERENCE_PICTURES=1 the pictures are written as the new
// references instead (tools/update-reference-pictures.sh); look at them before
// committing them.

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cstdlib>

namespace pelmora::test
{

/** How far a colour channel may stray before a pixel counts as changed: room
    for an anti-aliased edge rounded the other way, far below any colour step
    the window tells apart. */
inline constexpr int kPictureTolerance = 3;

inline bool updatingReferencePictures()
{
    const char* v = std::getenv("TESMAR_UPDATE_REFERENCE_PICTURES");
    return v != nullptr && juce::String(v) == "1";
}

inline juce::File referencePictureFolder()
{
#ifdef TESMAR_REFERENCE_PICTURES_DIR
    return juce::File(TESMAR_REFERENCE_PICTURES_DIR);
#else
    return juce::File::getCurrentWorkingDirectory().getChildFile("reference");
#endif
}

inline juce::File pictureMismatchFolder()
{
#ifdef TESMAR_PICTURE_MISMATCH_DIR
    return juce::File(TESMAR_PICTURE_MISMATCH_DIR);
#else
    return juce::File::getCurrentWorkingDirectory().getChildFile("picture-mismatches");
#endif
}

/** Writes an opaque picture as an RGB PNG (no alpha: smaller files). */
inline bool writeRgbPng(const juce::Image& image, const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat png;
    return out.openedOk() && png.writeImageToStream(image.convertedToFormat(juce::Image::RGB), out);
}

inline int channelDistance(juce::Colour a, juce::Colour b)
{
    return std::max({ std::abs(a.getRed() - b.getRed()), std::abs(a.getGreen() - b.getGreen()),
                      std::abs(a.getBlue() - b.getBlue()) });
}

/** Compares picture with reference/<name>.png pixel by pixel. */
inline testing::AssertionResult matchesReferencePicture(const juce::Image& picture, const juce::String& name)
{
    const auto reference = referencePictureFolder().getChildFile(name + ".png");
    if (updatingReferencePictures())
    {
        if (! writeRgbPng(picture, reference))
            return testing::AssertionFailure() << "could not write " << reference.getFullPathName();
        return testing::AssertionSuccess();
    }

    const auto actualFile = pictureMismatchFolder().getChildFile(name + ".png");
    const auto diffFile = pictureMismatchFolder().getChildFile(name + "-diff.png");
    actualFile.deleteFile();
    diffFile.deleteFile();

    const auto expected = juce::ImageFileFormat::loadFrom(reference);
    if (! expected.isValid() || expected.getBounds() != picture.getBounds())
    {
        writeRgbPng(picture, actualFile);
        return testing::AssertionFailure()
               << (expected.isValid() ? "the picture's size differs from " : "no reference picture ")
               << reference.getFullPathName() << "; actual picture: " << actualFile.getFullPathName()
               << " (tools/update-reference-pictures.sh writes new references)";
    }

    // The differences: changed pixels in red over a faded copy of the reference.
    juce::Image diff(juce::Image::RGB, picture.getWidth(), picture.getHeight(), false);
    juce::Rectangle<int> changed;
    int count = 0, worst = 0;
    juce::Point<int> worstAt;
    for (int y = 0; y < picture.getHeight(); ++y)
        for (int x = 0; x < picture.getWidth(); ++x)
        {
            const auto want = expected.getPixelAt(x, y);
            const int d = channelDistance(picture.getPixelAt(x, y), want);
            if (d > kPictureTolerance)
            {
                ++count;
                changed =
                    count == 1 ? juce::Rectangle<int>(x, y, 1, 1) : changed.getUnion(juce::Rectangle<int>(x, y, 1, 1));
                diff.setPixelAt(x, y, juce::Colours::red);
            }
            else
                diff.setPixelAt(x, y, want.withAlpha(1.0f).interpolatedWith(juce::Colours::white, 0.75f));
            if (d > worst)
            {
                worst = d;
                worstAt = { x, y };
            }
        }
    if (count == 0)
        return testing::AssertionSuccess();

    writeRgbPng(picture, actualFile);
    writeRgbPng(diff, diffFile);
    return testing::AssertionFailure() << name << ": " << count << " pixels differ from the reference by more than "
                                       << kPictureTolerance << " within " << changed.toString() << " (most, by "
                                       << worst << ", at " << worstAt.toString()
                                       << ")\n  reference: " << reference.getFullPathName()
                                       << "\n  actual:    " << actualFile.getFullPathName()
                                       << "\n  changes:   " << diffFile.getFullPathName();
}

} // namespace pelmora::test
