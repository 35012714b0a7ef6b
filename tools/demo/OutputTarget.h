#pragma once

// Where an output the user named lands, as cp would put it: through symlinks
// (a dangling one names the file to create) to the file itself, and never over
// something that is not a plain file.

#include "CommandLinePath.h"

#include <juce_core/juce_core.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace pelmora::demo
{

struct OutputTarget
{
    std::string path; // the named file with every link followed, as bytes
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
};

/** What a file that is not a plain file is, for a message. */
inline const char* kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a regular file";
}

/** Follows `named` (an absolute path, as bytes) to the file an output must be
    written to. False with `error` set when its folder does not exist, the
    links loop, or it exists and is not a regular file. */
inline bool resolveOutput(const std::string& named, OutputTarget& target, juce::String& error)
{
    std::string path = named;
    for (int hops = 0;; ++hops)
    {
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        const auto slash = path.rfind('/');
        const std::string folder = slash == 0 ? "/" : path.substr(0, slash), name = path.substr(slash + 1);

        // The folder physically, so that two spellings of one file compare equal.
        char real[PATH_MAX];
        if (::realpath(folder.c_str(), real) == nullptr)
        {
            error = errno == ENOENT ? "the folder " + shownText(folder) + " does not exist"
                                    : juce::String(std::strerror(errno));
            return false;
        }
        const std::string full =
            name.empty() ? std::string(real) : std::string(real) + (real[1] == '\0' ? "" : "/") + name;

        struct stat st = {};
        if (::lstat(full.c_str(), &st) != 0)
        {
            if (errno != ENOENT)
            {
                error = std::strerror(errno);
                return false;
            }
            target = { full, false, 0, 0 };
            return true;
        }
        if (! S_ISLNK(st.st_mode))
        {
            if (! S_ISREG(st.st_mode))
            {
                error = (hops == 0 ? juce::String("it") : "it leads to " + shownText(full) + ", which") + " is "
                        + kindOf(st.st_mode) + ", not a file to write over";
                return false;
            }
            target = { full, true, st.st_dev, st.st_ino };
            return true;
        }
        if (hops == 40)
        {
            error = std::strerror(ELOOP);
            return false;
        }
        char link[PATH_MAX];
        const ssize_t n = ::readlink(full.c_str(), link, sizeof(link));
        if (n < 0 || n == (ssize_t) sizeof(link))
        {
            error = std::strerror(n < 0 ? errno : ENAMETOOLONG);
            return false;
        }
        const std::string to(link, (size_t) n);
        path = ! to.empty() && to.front() == '/' ? to : std::string(real) + "/" + to;
    }
}

/** Whether two resolved outputs are one file: by device and inode when both
    exist, by their resolved paths when neither does yet. */
inline bool sameTarget(const OutputTarget& a, const OutputTarget& b)
{
    if (a.exists && b.exists)
        return a.device == b.device && a.inode == b.inode;
    return a.path == b.path;
}

/** Whether an output would be written over the open input `in`. */
inline bool writesOver(const OutputTarget& out, const InputFile& in)
{
    return out.exists && in.isOpen() && out.device == in.info.st_dev && out.inode == in.info.st_ino;
}

} // namespace pelmora::demo
