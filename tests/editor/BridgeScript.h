#pragma once

#include "ScratchFolder.h"

#include <juce_core/juce_core.h>

#include <csignal>
#include <fstream>
#include <sys/stat.h>
#include <thread>

namespace pelmora::test
{

/** A scratch folder whose name holds a space, a quote and a command
    substitution, with a stand-in bridge program inside. The program appends
    one line per run to a log (its pid, session id and arguments), then turns
    into `sleep` so only descriptors it inherited stay open. */
struct BridgeScriptFixture : ScratchFolder
{
    BridgeScriptFixture() : ScratchFolder("tesmar-bridge-launch-")
    {
        folder = root.getChildFile("it's a $(touch x) dir");
        folder.createDirectory();
        script = folder.getChildFile("tesmar-ab-bridge");
        log = root.getChildFile("runs.log");
        script.replaceWithText(
            "#!/bin/sh\n"
            "printf '%s %s' \"$$\" \"$(ps -o sid= -p $$ | tr -d ' ')\" >> \"$TESMAR_TEST_BRIDGE_LOG\"\n"
            "for a in \"$@\"; do printf ' [%s]' \"$a\" >> \"$TESMAR_TEST_BRIDGE_LOG\"; done\n"
            "printf '\\n' >> \"$TESMAR_TEST_BRIDGE_LOG\"\n"
            "exec sleep 30\n",
            false, false, "\n");
        ::chmod(script.getFullPathName().toRawUTF8(), 0755);
        setenv("TESMAR_TEST_BRIDGE_LOG", log.getFullPathName().toRawUTF8(), 1);
    }

    ~BridgeScriptFixture()
    {
        for (const int pid : startedPids())
            if (pid > 0)
                ::kill(pid, SIGKILL);
        unsetenv("TESMAR_TEST_BRIDGE_LOG");
    }

    /** The finished log lines, after waiting up to a few seconds for `expected`
        of them. A run writes its line in parts; only its newline ends it. */
    juce::StringArray runs(int expected = 1) const
    {
        juce::StringArray lines;
        for (int i = 0; i < 300; ++i)
        {
            const auto text = log.loadFileAsString();
            lines.clear();
            lines.addLines(text.substring(0, text.lastIndexOfChar('\n') + 1));
            lines.removeEmptyStrings();
            if (lines.size() >= expected)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return lines;
    }

    std::vector<int> startedPids() const
    {
        juce::StringArray lines;
        lines.addLines(log.loadFileAsString());
        std::vector<int> pids;
        for (auto& l : lines)
            if (l.isNotEmpty())
                pids.push_back(l.getIntValue());
        return pids;
    }

    /** True when no file named x appeared where a shell could have made one. */
    bool noStrayFile() const
    {
        return ! folder.getChildFile("x").exists() && ! root.getChildFile("x").exists()
               && ! juce::File::getCurrentWorkingDirectory().getChildFile("x").exists();
    }

    juce::File folder, script, log;
};

/** The process state letter from /proc (R, S, Z ...), or 0 when it is gone. */
inline char processState(int pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all;
    try
    {
        all.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    catch (const std::ios_base::failure&)
    {
        return 0; // reaped between the open and the read (ESRCH)
    }
    const auto close = all.rfind(')');
    return close == std::string::npos || close + 2 >= all.size() ? 0 : all[close + 2];
}

} // namespace pelmora::test
