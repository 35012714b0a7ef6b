// A real host opens the plug-in's window: the built bundle is loaded through
// the framework's VST3 hosting, its editor is put in a desktop window on the X
// display (a virtual one under CTest), runs while audio plays, and is closed
// and unloaded again. The scenario runs in a child process so that everything
// the bundle prints up to its unloading at exit is checked.
#include "FrameworkAssertions.h"
#include "HostedPlugin.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <thread>
#include <vector>

namespace
{
constexpr const char* kScenarioFlag = "--open-editor-scenario";
std::atomic<int> xErrors { 0 };

// Xlib's default handler exits the process on any error; JUCE's window hints
// raise harmless ones on a server without a window manager.
int countXError(Display* display, XErrorEvent* e)
{
    char text[128] {};
    XGetErrorText(display, e->error_code, text, sizeof(text));
    std::cout << "X error (ignored): " << text << " request " << (int) e->request_code << std::endl;
    ++xErrors;
    return 0;
}

/** What a user sees in a screen area, read from the root window as 0xRRGGBB;
    empty when there is no display or the area cannot be read. */
struct ScreenGrab
{
    int width = 0;
    std::vector<std::uint32_t> pixels;

    juce::Colour at(int x, int y) const
    {
        const auto p = pixels.empty() ? 0u : pixels[(std::size_t) (y * width + x)];
        return juce::Colour((juce::uint8) ((p >> 16) & 0xff), (juce::uint8) ((p >> 8) & 0xff), (juce::uint8) (p & 0xff));
    }
};

ScreenGrab grabScreen(int x, int y, int w, int h)
{
    ScreenGrab grab;
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr)
        return grab;
    if (XImage* img = XGetImage(d, DefaultRootWindow(d), x, y, (unsigned) w, (unsigned) h, AllPlanes, ZPixmap))
    {
        grab.width = w;
        grab.pixels.reserve((std::size_t) w * (std::size_t) h);
        for (int py = 0; py < h; ++py)
            for (int px = 0; px < w; ++px)
                grab.pixels.push_back((std::uint32_t) (XGetPixel(img, px, py) & 0xFFFFFF));
        XDestroyImage(img);
    }
    XCloseDisplay(d);
    return grab;
}

/** How many pixels of a screen area have exactly the window's palette colours. */
struct PaletteCount
{
    long total = 0, paper = 0, plate = 0, inset = 0, ink = 0, orange = 0;
};

PaletteCount countPalettePixels(const ScreenGrab& grab)
{
    PaletteCount n;
    for (const auto pixel : grab.pixels)
    {
        ++n.total;
        switch (pixel)
        {
            case 0xECEBE6:
                ++n.paper;
                break;
            case 0xF5F4F0:
                ++n.plate;
                break;
            case 0xE3E2DC:
                ++n.inset;
                break;
            case 0x1B1B19:
                ++n.ink;
                break;
            case 0xE65A1E:
                ++n.orange;
                break;
            default:
                break;
        }
    }
    return n;
}

bool isLight(juce::Colour c) { return c.getRed() > 0xC0 && c.getGreen() > 0xC0 && c.getBlue() > 0xC0; }

#define CHECK(cond, what)                                                                                              \
    if (! (cond))                                                                                                      \
    {                                                                                                                  \
        std::cout << "SCENARIO FAILED: " << what << std::endl;                                                         \
        return 1;                                                                                                      \
    }

int runScenario()
{
    XSetErrorHandler(countXError);
    {
        juce::ScopedJuceInitialiser_GUI gui;
        XSetErrorHandler(countXError);

        juce::VST3PluginFormat format;
        juce::String error;
        auto plugin = pelmora::host::loadBundle(format, pelmora::host::builtBundle(), 48000.0, 512, error);
        CHECK(plugin != nullptr, "bundle did not load: " << error);
        plugin->enableAllBuses();
        plugin->prepareToPlay(48000.0, 512);

        std::unique_ptr<juce::AudioProcessorEditor> editor(plugin->createEditorIfNeeded());
        CHECK(editor != nullptr, "no editor");
        editor->setTopLeftPosition(40, 30);
        editor->addToDesktop(juce::ComponentPeer::windowIsTemporary);
        editor->setVisible(true);
        XSetErrorHandler(countXError);

        // Audio plays on its own thread while the window runs.
        std::atomic<bool> stop { false };
        std::atomic<int> blocks { 0 };
        std::thread audio(
            [&]
            {
                juce::AudioBuffer<float> buffer(2, 512);
                juce::MidiBuffer midi;
                double phase = 0.0;
                while (! stop.load())
                {
                    for (int i = 0; i < 512; ++i)
                    {
                        const float v = 0.3f * (float) std::sin(phase);
                        phase += 2.0 * juce::MathConstants<double>::pi * 440.0 / 48000.0;
                        buffer.setSample(0, i, v);
                        buffer.setSample(1, i, v);
                    }
                    plugin->processBlock(buffer, midi);
                    ++blocks;
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            });

        juce::MessageManager::getInstance()->runDispatchLoopUntil(2500);

        const int w = editor->getWidth(), h = editor->getHeight();
        const auto screen = grabScreen(40, 30, w, h);
        stop = true;
        audio.join();
        CHECK(w == 820 && h == 512, "editor size " << w << "x" << h);
        const auto inside = screen.at(410, 20);
        const auto lower = screen.at(410, 470);
        const auto palette = countPalettePixels(screen);
        std::cout << "editor " << w << "x" << h << ", audio blocks " << blocks.load() << ", pixels "
                  << inside.toDisplayString(false) << " " << lower.toDisplayString(false) << std::endl;
        CHECK(blocks.load() > 50, "audio did not run");
        CHECK(isLight(inside) && isLight(lower), "the plug-in's window was not drawn");

        // What a user sees is the drawn window: the paper background with the
        // plates and insets on it over most of the area, text and A in ink, B
        // and the accents in orange.
        const auto share = [&](long count) { return 100.0 * (double) count / (double) std::max(1L, palette.total); };
        std::cout << "palette pixels %: paper " << share(palette.paper) << " plate " << share(palette.plate)
                  << " inset " << share(palette.inset) << " ink " << share(palette.ink) << " orange "
                  << share(palette.orange) << std::endl;
        CHECK(palette.total == (long) w * h, "screen grab of " << palette.total << " pixels");
        CHECK(share(palette.paper) >= 20.0, "paper covers only " << share(palette.paper) << " %");
        CHECK(share(palette.paper + palette.plate + palette.inset) >= 70.0, "background tones cover too little");
        CHECK(share(palette.plate) >= 10.0 && share(palette.inset) >= 10.0,
              "the panels' plates and insets are missing");
        CHECK(share(palette.ink) >= 0.5, "hardly any ink");
        CHECK(palette.orange >= 100, "no orange");

        editor.reset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(200);
        plugin->releaseResources();
        plugin.reset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(200);
        std::cout << "closed and released" << std::endl;
    }
    // JUCE may restore a handler that lived in the unloaded bundle.
    XSetErrorHandler(countXError);
    std::cout << "X errors: " << xErrors.load() << std::endl;
    std::cout << "SCENARIO DONE" << std::endl;
    return 0;
}
} // namespace

TEST(RealHostWindow, OpensRunsClosesAndUnloads)
{
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs an X display (CTest runs this under xvfb-run)";

    const auto self = juce::File::getSpecialLocation(juce::File::currentExecutableFile);
    juce::ChildProcess child;
    ASSERT_TRUE(child.start(juce::StringArray { self.getFullPathName(), kScenarioFlag },
                            juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));
    const auto output = child.readAllProcessOutput();
    ASSERT_TRUE(child.waitForProcessToFinish(60000));
    std::cout << output << std::endl;

    EXPECT_EQ(child.getExitCode(), 0u);
    EXPECT_TRUE(output.contains("SCENARIO DONE"));
    EXPECT_FALSE(output.contains("SCENARIO FAILED"));
    EXPECT_FALSE(output.contains("JUCE Assertion failure"));
    EXPECT_FALSE(output.contains("Leaked objects"));
    EXPECT_FALSE(output.contains("Sanitizer"));
}

int main(int argc, char** argv)
{
    if (argc > 1 && juce::String(argv[1]) == kScenarioFlag)
        return runScenario();

    testing::InitGoogleTest(&argc, argv);
    pelmora::test::watchFrameworkAssertions();
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }
    return pelmora::test::finishWatchingFrameworkAssertions(result);
}
