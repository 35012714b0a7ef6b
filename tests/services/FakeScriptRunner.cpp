/*
 * Creates a temporary directory holding a shell script. On each run the script records its
 * arguments, prints a canned answer and exits with a chosen status, or hangs with a sleeping
 * grandchild. The setters only create or remove control files in that directory, and the script
 * reads them again on every run. calls and waitForCalls read the recordings back in call order,
 * and grandchildPid polls for the pid the hanging script publishes. The free helpers parse
 * /proc/PID/stat to count this process's children and zombies and to tell whether a process has
 * exited.
 */
#include "FakeScriptRunner.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace pelmora::test
{

namespace fs = std::filesystem;

namespace
{
// The file is truncated first, so setAnswer and setExitStatus replace any earlier value instead of
// appending to it.
void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A file that cannot be opened yields an empty string, which grandchildPid reads as "not written
// yet" and readStat as failure.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
} // namespace

FakeScriptRunner::FakeScriptRunner()
{
    // mkdtemp fills in the six X's in place and creates the directory, so pattern must be a
    // writable array, not a literal.
    char pattern[] = "/tmp/tesmar-fake-runner-XXXXXX";
    dir = ::mkdtemp(pattern);
    scriptPath = dir + "/runner";
    fs::create_directory(dir + "/calls");

    // Each call writes its NUL-separated arguments to a file named by a
    // counter taken under a lock directory, so concurrent calls keep order.
    const std::string script = "#!/bin/sh\n"
                               "d='"
                               + dir
                               + "'\n"
                                 "while ! mkdir \"$d/lock\" 2>/dev/null; do sleep 0.01; done\n"
                                 "n=$(cat \"$d/count\" 2>/dev/null || echo 0); n=$((n+1)); echo $n > \"$d/count\"\n"
                                 "rmdir \"$d/lock\"\n"
                                 "printf '%s\\0' \"$@\" > \"$d/calls/$n.tmp\"\n"
                                 "mv \"$d/calls/$n.tmp\" \"$d/calls/$n.args\"\n"
                                 "if [ -f \"$d/hang\" ]; then sleep 60 & echo $! > \"$d/grandchild.tmp\"; mv "
                                 "\"$d/grandchild.tmp\" \"$d/grandchild\"; wait; fi\n"
                                 "[ -f \"$d/answer\" ] && cat \"$d/answer\"\n"
                                 "exit $(cat \"$d/exit\" 2>/dev/null || echo 0)\n";
    // Each recording is written as N.tmp and renamed to N.args, so calls never reads a
    // half-written file. In hang mode the backgrounded sleep is the grandchild, and its pid is
    // published the same way. The answer and the exit status are read only after that sleep ends.
    writeFile(scriptPath, script);
    ::chmod(scriptPath.c_str(), 0700);
}

// The error_code overload keeps the destructor from throwing if removal fails.
FakeScriptRunner::~FakeScriptRunner()
{
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

void FakeScriptRunner::setAnswer(const std::string& bytes) { writeFile(dir + "/answer", bytes); }

void FakeScriptRunner::setExitStatus(int status) { writeFile(dir + "/exit", std::to_string(status) + "\n"); }

// Removing the file only affects later runs; a script that is already sleeping keeps hanging.
void FakeScriptRunner::setHang(bool hang)
{
    if (hang)
        writeFile(dir + "/hang", "1");
    else
        fs::remove(dir + "/hang");
}

// Only .args files count, so a recording still in its .tmp stage is skipped. Sorting by the
// numeric stem puts 10 after 9, where a text sort would put it after 1.
std::vector<std::vector<std::string>> FakeScriptRunner::calls() const
{
    std::vector<std::pair<int, std::string>> files;
    for (const auto& entry : fs::directory_iterator(dir + "/calls"))
        if (entry.path().extension() == ".args")
            files.emplace_back(std::stoi(entry.path().stem().string()), entry.path().string());
    std::sort(files.begin(), files.end());

    std::vector<std::vector<std::string>> result;
    for (const auto& [number, file] : files)
    {
        const auto bytes = readFile(file);
        std::vector<std::string> args;
        std::size_t start = 0;
        // printf ends every argument with a NUL, so splitting at NULs restores them exactly, empty
        // ones included: the bytes a\0\0b\0 give "a", "" and "b".
        for (std::size_t i = 0; i < bytes.size(); ++i)
            if (bytes[i] == '\0')
            {
                args.push_back(bytes.substr(start, i - start));
                start = i + 1;
            }
        result.push_back(args);
    }
    return result;
}

std::vector<std::vector<std::string>> FakeScriptRunner::waitForCalls(std::size_t n, int timeoutMs) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;)
    {
        // At the deadline this returns whatever has been recorded, possibly fewer than n calls, so
        // callers must check the size.
        auto recorded = calls();
        if (recorded.size() >= n || std::chrono::steady_clock::now() > deadline)
            return recorded;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

pid_t FakeScriptRunner::grandchildPid(int timeoutMs) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline)
    {
        // The file only appears through a rename, so a non-empty read holds a complete pid; if
        // nothing appears in time the result is -1.
        const auto text = readFile(dir + "/grandchild");
        if (! text.empty())
            return static_cast<pid_t>(std::atoi(text.c_str()));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

// The counter file is left alone, so numbering continues after a clear rather than restarting at
// 1.
void FakeScriptRunner::clearCalls()
{
    for (const auto& entry : fs::directory_iterator(dir + "/calls"))
        fs::remove(entry.path());
}

namespace
{
/** State and parent of a process from /proc/PID/stat, or false. */
bool readStat(const std::string& pidText, char& state, pid_t& parent)
{
    // The command name in parentheses may contain spaces or ')', so fields are read after the last
    // ')': "123 (sh) S 45 ..." gives state 'S' and parent 45.
    const auto stat = readFile("/proc/" + pidText + "/stat");
    const auto close = stat.rfind(')');
    // A missing file, such as a process that has already gone, reads as empty and fails here.
    if (close == std::string::npos || close + 4 > stat.size())
        return false;
    std::istringstream rest(stat.substr(close + 2));
    rest >> state >> parent;
    return static_cast<bool>(rest);
}

/** This process's children; only zombies when onlyZombies. */
int countChildProcesses(bool onlyZombies)
{
    int children = 0;
    const pid_t self = ::getpid();
    for (const auto& entry : fs::directory_iterator("/proc"))
    {
        const auto name = entry.path().filename().string();
        // Only all-digit entries of /proc are processes; entries like self or sys are skipped.
        if (name.empty() || ! std::all_of(name.begin(), name.end(), ::isdigit))
            continue;
        char state = 0;
        pid_t parent = 0;
        // A process that vanishes between the listing and the read fails readStat and is not
        // counted.
        if (readStat(name, state, parent) && parent == self && (! onlyZombies || state == 'Z'))
            ++children;
    }
    return children;
}
} // namespace

int countZombieChildren() { return countChildProcesses(true); }

int countChildren() { return countChildProcesses(false); }

bool processHasExited(pid_t pid)
{
    char state = 0;
    pid_t parent = 0;
    // A pid with no /proc entry counts as exited; otherwise only the zombie 'Z' and dead 'X'
    // states do.
    if (! readStat(std::to_string(pid), state, parent))
        return true;
    return state == 'Z' || state == 'X';
}

} // namespace pelmora::test
