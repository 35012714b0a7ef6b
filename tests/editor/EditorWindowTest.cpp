// The window as the processor opens it: class, sizes by mode, starting state.
#include "EditorTestSupport.h"

using namespace pelmora::test;
using pelmora::ParamIds::refInputMode;

// createEditor must return the concrete editor at the 820 by 512 default; the processor is told of
// the deletion before the unique_ptr destroys the editor at scope end.
TEST(EditorWindow, CreateEditorGivesTheRealWindow)
{
    ScratchProcessor proc;
    EXPECT_TRUE(proc->hasEditor());
    std::unique_ptr<juce::AudioProcessorEditor> ed(proc->createEditor());
    ASSERT_NE(dynamic_cast<PelmoraAudioProcessorEditor*>(ed.get()), nullptr);
    EXPECT_EQ(ed->getWidth(), 820);
    EXPECT_EQ(ed->getHeight(), 512);
    proc->editorBeingDeleted(ed.get());
}

TEST(EditorWindow, OpeningSizeFollowsModeAndPlaylist)
{
    struct Case
    {
        bool file, expanded;
        int height;
        juce::Rectangle<int> playlist;
    };
    // Only file mode with the list expanded grows the window, 512 + 126 = 638, with the list strip
    // at y 488 across the full width. Every other combination stays at 512 with an empty
    // playlistBounds.
    for (const auto& c : { Case { true, true, 638, { 0, 488, 820, 126 } }, Case { true, false, 512, {} },
                           Case { false, true, 512, {} }, Case { false, false, 512, {} } })
    {
        SCOPED_TRACE(testing::Message() << "file " << c.file << " expanded " << c.expanded);
        EditorRig rig;
        setParam(*rig.proc, refInputMode, c.file ? 1.0f : 0.0f);
        rig.proc->playlistExpanded = c.expanded;
        auto& ed = rig.open();
        EXPECT_EQ(ed.getWidth(), 820);
        EXPECT_EQ(ed.getHeight(), c.height);
        EXPECT_EQ(ed.playlistBounds, c.playlist);
        EXPECT_EQ(ed.localFileMode, c.file);
        // The button label adds one of two marks after LIST, depending only on whether the list is
        // expanded.
        EXPECT_EQ(ed.listButton.getButtonText(),
                  juce::String("LIST ") + juce::String::fromUTF8(c.expanded ? "\xE2\x96\xBE" : "\xE2\x96\xB8"));
    }
}
