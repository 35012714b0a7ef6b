#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

bool reportScalarReferenceComparison();

// The processors under test need the JUCE runtime around them.
int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    // The engine's output must not change with its speed-ups: compare first.
    if (! reportScalarReferenceComparison())
        return 1;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
