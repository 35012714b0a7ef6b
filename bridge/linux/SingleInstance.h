#pragma once

#include <string>

namespace pelmora
{

/** Keeps one bridge per shared file: a non-blocking exclusive flock on the
    file, held for the life of the object. The file is created (mode 0600) if
    missing, never through a symbolic link. */
class SingleInstance
{
public:
    enum class Result
    {
        acquired,
        alreadyRunning,
        unavailable, // the file could not be opened; the bridge runs without it
    };

    explicit SingleInstance(const std::string& path);
    ~SingleInstance();

    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    Result result() const { return state; }

private:
    int fd = -1;
    Result state = Result::unavailable;
};

} // namespace pelmora
