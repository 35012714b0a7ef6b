#pragma once

// A path from the command line is the bytes the user typed, resolved by the
// kernel as it would resolve them for cp: `..` after a symlink leads out of
// the folder the link names, and a name need not be UTF-8. The framework's
// File reads a char* as Latin-1 and folds `..` by text, so it is only used
// where it names exactly the same bytes.

#include "TextChecks.h"

#include <juce_core/juce_core.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace pelmora::demo
{

/** A path for a message: UTF-8 as it is, every other byte as \xNN. */
inline std::string shown(std::string_view path)
{
    std::string out;
    for (size_t i = 0; i < path.size();)
    {
        if (const size_t n = utf8SequenceAt(path, i); n > 0)
        {
            out.append(path.substr(i, n));
            i += n;
            continue;
        }
        char escaped[5];
        std::snprintf(escaped, sizeof(escaped), "\\x%02X", (unsigned) (unsigned char) path[i++]);
        out += escaped;
    }
    return out;
}

/** The same, as the framework's text. */
inline juce::String shownText(std::string_view path)
{
    const auto s = shown(path);
    return juce::String::fromUTF8(s.data(), (int) s.size());
}

/** A typed path made absolute from the current folder, with nothing folded:
    the kernel resolves what it holds. */
inline std::string absolutePath(const std::string& typed)
{
    if (! typed.empty() && typed.front() == '/')
        return typed;
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof(cwd)) == nullptr)
        return typed;
    return std::string(cwd) + (cwd[1] == '\0' ? "" : "/") + typed;
}

/** The folder of an absolute path ("/" for a file at the root) and the name in it. */
inline std::pair<std::string, std::string> splitPath(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return { ".", path };
    return { slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1) };
}

/** A File that names exactly `absolute`; false when the framework cannot
    (bytes that are not UTF-8, `..` it would fold). */
inline bool asFile(const std::string& absolute, juce::File& file)
{
    if (absolute.empty() || absolute.front() != '/' || ! isValidUtf8(absolute))
        return false;
    const juce::File f(juce::String::fromUTF8(absolute.data(), (int) absolute.size()));
    if (f.getFullPathName().toStdString() != absolute)
        return false;
    file = f;
    return true;
}

/** `path` with its folder resolved physically and its own name kept, so a
    link is still called by its name; false with errno set when the folder
    cannot be resolved. */
inline bool physicalPath(const std::string& path, std::string& out)
{
    const auto [folder, name] = splitPath(path);
    char real[PATH_MAX];
    if (::realpath((name == "." || name == ".." ? path : folder).c_str(), real) == nullptr)
        return false;
    out = name == "." || name == ".." || name.empty() ? std::string(real)
                                                       : std::string(real) + (real[1] == '\0' ? "" : "/") + name;
    return true;
}

/** The extension of `path`'s name, from its last dot; empty when it has none. */
inline std::string extensionOf(const std::string& path)
{
    const auto slash = path.rfind('/'), dot = path.rfind('.');
    return dot != std::string::npos && (slash == std::string::npos || dot > slash) ? path.substr(dot) : "";
}

/** `path` with `extension` in place of its own, or added when it has none. */
inline std::string withExtension(const std::string& path, const char* extension)
{
    return path.substr(0, path.size() - extensionOf(path).size()) + extension;
}

/** An input opened by the bytes given, held open so that what is checked is
    what is read. */
class InputFile
{
public:
    InputFile() = default;
    ~InputFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    /** False with errno set when it cannot be opened. A FIFO does not block it. */
    bool open(const std::string& path)
    {
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return false;
        if (::fstat(fd, &info) != 0)
        {
            const int err = errno;
            ::close(fd);
            fd = -1;
            errno = err;
            return false;
        }
        return true;
    }

    bool isOpen() const { return fd >= 0; }

    /** A File for the framework's readers that opens this very file, whatever
        bytes name it. */
    juce::File viaDescriptor() const { return juce::File("/proc/self/fd/" + juce::String(fd)); }

    struct stat info = {};

private:
    int fd = -1;
};

} // namespace pelmora::demo
