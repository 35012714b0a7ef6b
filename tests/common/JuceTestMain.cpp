/*
 * Runs every test inside a framework GUI initialiser, counting framework assertions into the exit
 * status.
 */
#include "FrameworkAssertions.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    pelmora::test::watchFrameworkAssertions();
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }
    // Framework shutdown has finished here, so its assertions are counted too.
    return pelmora::test::finishWatchingFrameworkAssertions(result);
}
