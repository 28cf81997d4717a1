// Services/Url/Posix/UrlShell.cpp
// Opening an address on this platform: the desktop's "xdg-open" with the address as its one
// argument. No shell ever sees the address, so its characters stay data.
#include "Services/Url/Url.h"

#include "Core/Basics/Assert.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

int UrlShellOpen(const char* url) {
    ASSERT_TEXT(url && url[0], "url[0]");
    // A leading "-" would read as an option of the opener.
    if (!url || !url[0] || url[0] == '-')
        return EINVAL;

    posix_spawn_file_actions_t actions;
    int err = posix_spawn_file_actions_init(&actions);
    if (err)
        return err;
    err = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    char program[] = "xdg-open";
    char* argv[] = {program, const_cast<char*>(url), nullptr};
    pid_t pid = -1;
    if (!err)
        err = posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err)
        return err;

    // The opener may outlive the call (it can wait for the browser); reap it off this thread.
    std::thread([pid] {
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return 0;
}
