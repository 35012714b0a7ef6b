/*
 * Spawns one child through posix_spawn with an argument vector built from program and args and
 * ended by a null pointer. File actions put /dev/null or stdoutFd on descriptors 0 to 2 and close
 * every descriptor from 3 up. Attributes clear the signal mask, reset every signal to its default
 * and give the child a new process group or session. Each setup step runs only while the previous
 * one returned 0, so the first error code found is the one returned.
 */
#include "PosixSpawn.h"

#include <csignal>
#include <fcntl.h>
#include <spawn.h>

extern char** environ;

namespace pelmora
{

int spawnDetached(const std::string& program, const std::vector<std::string>& args, SpawnDetach detach, int stdoutFd,
                  pid_t& pid)
{
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    // The program path doubles as argv[0]; the const_casts exist only because posix_spawn takes
    // char*, and the strings must outlive the call.
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (int e = posix_spawn_file_actions_init(&actions); e != 0)
        return e;
    if (int e = posix_spawnattr_init(&attributes); e != 0)
    {
        posix_spawn_file_actions_destroy(&actions);
        return e;
    }

    int result = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (result == 0)
        result = stdoutFd >= 0 ? posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1)
                               : posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (result == 0)
        result = posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (result == 0)
        result = posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    // An empty mask plus a full default set undo whatever the host has blocked or ignored.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    if (result == 0)
        result = posix_spawnattr_setsigmask(&attributes, &none);
    if (result == 0)
        result = posix_spawnattr_setsigdefault(&attributes, &all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (detach == SpawnDetach::session)
        flags |= POSIX_SPAWN_SETSID;
    else
    {
        // A group id of 0 makes the child lead a group numbered by its own pid, so killing that
        // group also reaches its descendants.
        flags |= POSIX_SPAWN_SETPGROUP;
        if (result == 0)
            result = posix_spawnattr_setpgroup(&attributes, 0);
    }
    if (result == 0)
        result = posix_spawnattr_setflags(&attributes, flags);
    if (result == 0)
        result = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);

    // Both objects are destroyed on every path after their init, whether or not the spawn went
    // ahead.
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return result;
}

} // namespace pelmora
