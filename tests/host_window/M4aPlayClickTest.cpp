// An .m4a reference from loading to hearing it, as a user gets there: the host
// loads the bundle (no FFmpeg in the process yet), restores a project whose
// playlist holds an .m4a (FFmpeg now loaded), opens the plug-in's window, and
// the user clicks PLAY; the output then carries the file as B. What a process
// has mapped is process-wide, so the scenario runs in a child process.
#include "ChildScenario.h"
#include "EditorLayout.h"
#include "HostedPlugin.h"
#include "MessageLoop.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <dlfcn.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

using namespace pelmora::test;

namespace
{
constexpr const char* kScenarioVariable = "TESMAR_M4A_CLICK_SCENARIO";
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr float kToneLevel = 0.5f; // the file's 1 kHz amplitude

int ignoreXError(Display* display, XErrorEvent* e)
{
    char text[128] {};
    XGetErrorText(display, e->error_code, text, sizeof(text));
    std::cout << "X error (ignored): " << text << " request " << (int) e->request_code << std::endl;
    return 0;
}

/** The 1 kHz amplitude of n samples; n a whole number of its cycles. */
double toneAmplitude(const float* x, int n)
{
    const double w = 2.0 * juce::MathConstants<double>::pi * 1000.0 / kRate;
    double re = 0.0, im = 0.0;
    for (int i = 0; i < n; ++i)
    {
        re += x[i] * std::cos(w * i);
        im -= x[i] * std::sin(w * i);
    }
    return 2.0 * std::sqrt(re * re + im * im) / n;
}

/** The deepest mapped window under `top` that has the given size: the
    plug-in's own window inside the host's. */
Window findWindowOfSize(Display* d, Window top, int w, int h)
{
    Window found = 0;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(d, top, &root, &parent, &children, &count) != 0)
    {
        for (unsigned i = 0; i < count && found == 0; ++i)
        {
            XWindowAttributes a {};
            if (XGetWindowAttributes(d, children[i], &a) == 0 || a.map_state != IsViewable)
                continue;
            found = findWindowOfSize(d, children[i], w, h);
            if (found == 0 && a.width == w && a.height == h)
                found = children[i];
        }
        if (children != nullptr)
            XFree(children);
    }
    return found;
}

} // namespace

TEST(RealHostWindowM4a, ScenarioInItsOwnProcess)
{
    if (! inScenarioChild(kScenarioVariable))
        GTEST_SKIP() << "runs as the child of RealHostWindowM4a.ClickedPlayPlaysTheM4aAsB";
    XSetErrorHandler(ignoreXError);

    // As a host scans it: the shared object with every symbol bound, then the plug-in.
    const auto so = pelmora::host::bundleBinary(pelmora::host::builtBundle());
    void* handle = dlopen(so.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    EXPECT_EQ(mappedFFmpeg().joinIntoString(" "), "") << "FFmpeg loaded with the plug-in's .so";
    juce::VST3PluginFormat format;
    juce::String error;
    auto plugin = pelmora::host::loadBundle(format, pelmora::host::builtBundle(), kRate, kBlock, error);
    ASSERT_NE(plugin, nullptr) << error;
    EXPECT_EQ(mappedFFmpeg().joinIntoString(" "), "") << "FFmpeg loaded before any .m4a";

    // A project that plays an .m4a as B, restored.
    juce::TemporaryFile wav(".wav"), m4a(".m4a");
    ASSERT_TRUE(makeToneM4a(wav.getFile(), m4a.getFile(), kRate, 6.0, kToneLevel));
    juce::MemoryBlock state;
    plugin->getStateInformation(state);
    const auto withM4a =
        pelmora::host::editHostedState(state,
                                       [&](juce::XmlElement& s)
                                       {
                                           s.setAttribute("localTrackCount", 1);
                                           s.setAttribute("localTrackIndex", 0);
                                           s.setAttribute("localTrack_0_path", m4a.getFile().getFullPathName());
                                           return true;
                                       });
    ASSERT_GT(withM4a.getSize(), 0u);
    plugin->setStateInformation(withM4a.getData(), (int) withM4a.getSize());
    for (auto [id, value] : { std::pair { "refInputMode", "1" }, std::pair { "sourceAB", "1" } })
    {
        auto* p = pelmora::host::findParameter(*plugin, id);
        ASSERT_NE(p, nullptr) << id;
        p->setValueNotifyingHost(pelmora::host::normalisedFor(*p, value));
    }
    const auto loaded = mappedFFmpeg().joinIntoString(" ");
    EXPECT_TRUE(loaded.contains("libavformat") && loaded.contains("libavcodec")) << "mapped: " << loaded;

    plugin->enableAllBuses();
    plugin->prepareToPlay(kRate, kBlock);
    std::unique_ptr<juce::AudioProcessorEditor> editor(plugin->createEditorIfNeeded());
    ASSERT_NE(editor, nullptr);
    editor->setTopLeftPosition(40, 30);
    editor->addToDesktop(juce::ComponentPeer::windowIsTemporary);
    editor->setVisible(true);
    XSetErrorHandler(ignoreXError);

    // Silence as A, all along; the output's left channel is kept.
    std::vector<float> out((size_t) kRate * 30);
    std::atomic<size_t> written { 0 };
    std::atomic<bool> stop { false };
    std::thread audio(
        [&]
        {
            juce::AudioBuffer<float> buffer(2, kBlock);
            juce::MidiBuffer midi;
            while (! stop.load() && written.load() + kBlock <= out.size())
            {
                buffer.clear();
                plugin->processBlock(buffer, midi);
                const auto n = written.load();
                std::copy_n(buffer.getReadPointer(0), kBlock, out.begin() + (std::ptrdiff_t) n);
                written.store(n + kBlock);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    // The level over the last 100 ms (100 whole cycles) written so far.
    const auto recentTone = [&]
    {
        const auto n = written.load();
        const int span = (int) kRate / 10;
        return n < (size_t) span ? -1.0 : toneAmplitude(out.data() + n - (size_t) span, span);
    };

    // The user clicks PLAY in the plug-in's own window, once it is shown.
    const int w = editor->getWidth(), h = editor->getHeight();
    pelmora::editor::LayoutFlags flags;
    flags.localFileMode = true;
    flags.playlistExpanded = h == pelmora::editor::kPlaylistHeight;
    const auto play = pelmora::editor::computeEditorLayout(w, h, flags).playButton.getCentre();
    int rootX = -1, rootY = -1;
    Window pluginWindow = 0;
    bool xtest = false;
    double before = -1.0;
    if (Display* d = XOpenDisplay(nullptr))
    {
        const auto top = (Window) (juce::pointer_sized_uint) editor->getPeer()->getNativeHandle();
        pelmora::test::runMessageLoopUntil(
            [&]
            { return (pluginWindow = findWindowOfSize(d, top, w, h)) != 0 && written.load() >= (size_t) kRate / 5; },
            10000);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(300);
        before = recentTone();
        Window child = 0;
        if (pluginWindow != 0)
            XTranslateCoordinates(d, pluginWindow, DefaultRootWindow(d), play.x, play.y, &rootX, &rootY, &child);
        int eventBase = 0, errorBase = 0, major = 0, minor = 0;
        xtest = XTestQueryExtension(d, &eventBase, &errorBase, &major, &minor) != 0;
        if (pluginWindow != 0 && xtest)
        {
            XTestFakeMotionEvent(d, -1, rootX, rootY, CurrentTime);
            XTestFakeButtonEvent(d, 1, True, CurrentTime);
            XTestFakeButtonEvent(d, 1, False, CurrentTime);
            XSync(d, False);
        }
        XCloseDisplay(d);
    }

    // Past the tone's onset, a whole measuring span of it.
    pelmora::test::runMessageLoopUntil([&] { return recentTone() > kToneLevel / 4; }, 5000);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(200);
    const double after = recentTone();
    stop = true;
    audio.join();

    std::cout << "window " << w << "x" << h << ", PLAY at " << rootX << "," << rootY << " on the screen; 1 kHz before "
              << before << " after " << after << " (file " << kToneLevel << "), " << written.load() / kBlock
              << " blocks" << std::endl;
    EXPECT_TRUE(xtest) << "the display has no XTest";
    EXPECT_NE(pluginWindow, 0u) << "the plug-in's window is not in the host's";
    EXPECT_GE(before, 0.0) << "audio did not run";
    EXPECT_LT(before, 0.001) << "B sounded before PLAY";
    EXPECT_NEAR(20.0 * std::log10(std::max(after, 1e-9) / kToneLevel), 0.0, 1.5) << "B after PLAY: " << after;

    editor.reset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(200);
    plugin->releaseResources();
    plugin.reset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(200);
    XSetErrorHandler(ignoreXError); // the unloaded bundle may have left its own
    dlclose(handle);
    std::cout << "M4A CLICK SCENARIO DONE" << std::endl;
}

TEST(RealHostWindowM4a, ClickedPlayPlaysTheM4aAsB)
{
    if (inScenarioChild(kScenarioVariable))
        GTEST_SKIP();
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs an X display (CTest runs this under xvfb-run)";
    if (ffmpegProgram() == juce::File())
        GTEST_SKIP() << "the ffmpeg program makes the .m4a; install ffmpeg";

    const auto run = runScenarioInChild(kScenarioVariable, "RealHostWindowM4a.ScenarioInItsOwnProcess", 60000);
    ASSERT_TRUE(run.finished);
    const auto& output = run.output;
    std::cout << output << std::endl;

    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_TRUE(output.contains("M4A CLICK SCENARIO DONE"));
    EXPECT_FALSE(output.contains("[  SKIPPED ]"));
    EXPECT_FALSE(output.contains("[  FAILED  ]"));
    EXPECT_FALSE(output.contains("JUCE Assertion failure"));
    EXPECT_FALSE(output.contains("Leaked objects"));
    EXPECT_FALSE(output.contains("Sanitizer"));
}
