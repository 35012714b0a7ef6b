/*
 * Checks how the open dialog's start folder is chosen. On a virtual X display, it also checks that
 * the framework's file chooser returns a file name containing a colon unchanged. findChild
 * searches a component tree, and runUntil pumps the message loop until a condition holds. The
 * dialog window, the folder listing and the Open click each complete asynchronously.
 */
#include "OpenDialog.h"
#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

namespace
{
using pelmora::test::ScratchFolder;

// Depth-first: each child is tested before its own children. Returns the first T that matches, or
// any T when matches is null, and nullptr when none does.
template <typename T>
T* findChild(juce::Component& parent, std::function<bool(T&)> matches = nullptr)
{
    for (auto* c : parent.getChildren())
    {
        if (auto* t = dynamic_cast<T*>(c); t != nullptr && (matches == nullptr || matches(*t)))
            return t;
        if (auto* inner = findChild<T>(*c, matches))
            return inner;
    }
    return nullptr;
}

// Checks done before each 20 ms round of message dispatch, and returns false once timeoutMs has
// passed without it holding.
bool runUntil(std::function<bool()> done, int timeoutMs = 10000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    }
    return true;
}
} // namespace

TEST(OpenDialog, StartsInTheMusicFolderElseHome)
{
    ScratchFolder f("tesmar-open-dialog-");
    const auto music = f.root.getChildFile("Music");
    const auto home = f.root.getChildFile("home");
    // An absent music folder gives home, and once created it is chosen. A path that exists as a
    // plain file still gives home.
    EXPECT_EQ(pelmora::initialOpenFolder(music, home), home) << "no music folder";
    music.createDirectory();
    EXPECT_EQ(pelmora::initialOpenFolder(music, home), music);
    const auto notAFolder = f.root.getChildFile("file");
    notAFolder.replaceWithText("x");
    EXPECT_EQ(pelmora::initialOpenFolder(notAFolder, home), home);
}

// Runs in a real window on a virtual display: registered separately with
// xvfb-run, which sets TESMAR_X11_TESTS.
TEST(OpenDialogOnX11, ReturnsANameWithAColonIntact)
{
    // Any value but exactly "1" skips the test.
    if (juce::SystemStats::getEnvironmentVariable("TESMAR_X11_TESTS", {}) != "1")
        GTEST_SKIP() << "needs the virtual display of its own test entry";

    juce::Desktop::getInstance();
    // No window manager runs on the virtual display; the framework's window
    // hints then raise X errors that must not end the test.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });

    ScratchFolder f("tesmar-open-dialog-");
    const auto odd = f.root.getChildFile("take: 2 - mix.wav");
    odd.replaceWithText("RIFF");
    // A second .wav means the selection must pick one file out of several.
    f.root.getChildFile("other.wav").replaceWithText("RIFF");

    bool finished = false;
    juce::Array<juce::File> chosen;
    pelmora::JuceOpenDialog dialog;
    dialog.open("Load Reference Audio", f.root, "*.wav", 21,
                [&](const juce::Array<juce::File>& files)
                {
                    finished = true;
                    chosen = files;
                });

    juce::FileChooserDialogBox* box = nullptr;
    // Scans the desktop's top-level windows until the first file chooser box appears.
    ASSERT_TRUE(runUntil(
        [&]
        {
            for (int i = 0; i < juce::Desktop::getInstance().getNumComponents() && box == nullptr; ++i)
                box = dynamic_cast<juce::FileChooserDialogBox*>(juce::Desktop::getInstance().getComponent(i));
            return box != nullptr;
        }))
        << "the framework's own dialog window";
    EXPECT_EQ(box->getName(), "Load Reference Audio");

    auto* browser = findChild<juce::FileBrowserComponent>(*box);
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(browser->getRoot(), f.root);
    // Retried on every pump until exactly one file is selected and it is the colon-named one.
    ASSERT_TRUE(runUntil(
        [&]
        {
            browser->setFileName(odd.getFileName()); // selects the row once the folder is listed
            return browser->getNumSelectedFiles() == 1 && browser->getSelectedFile(0) == odd;
        }));

    auto* openButton =
        findChild<juce::TextButton>(*box, [](juce::TextButton& b) { return b.getButtonText() == "Open"; });
    ASSERT_NE(openButton, nullptr);
    // The callback sets finished only when the chooser completes, so the next line waits for it.
    openButton->triggerClick();
    ASSERT_TRUE(runUntil([&] { return finished; }));
    ASSERT_EQ(chosen.size(), 1);
    // Full paths are compared, so any splitting of the name at the colon would show.
    EXPECT_EQ(chosen[0].getFullPathName(), odd.getFullPathName());
}
