#pragma once
// A framework assertion fails the test during which it happens, whichever
// thread it is on. This binary's copy of the framework logs it through the
// logger installed here. A plug-in bundle loaded in-process carries a framework
// of its own whose logger is out of reach; its assertions are written to the
// standard error stream the whole process shares, so that stream is watched
// too. Either way the line is still printed.

namespace pelmora::test
{

/** Starts watching, for the rest of the process's life. Call once, in main,
    before the framework is initialised. */
void watchFrameworkAssertions();

/** The exit status of a run whose tests returned `testsResult`, to be called
    after the framework is shut down: a failure when any assertion was seen,
    also one outside every test. One seen after this ends the process at once
    with a failure. */
int finishWatchingFrameworkAssertions(int testsResult);

} // namespace pelmora::test
