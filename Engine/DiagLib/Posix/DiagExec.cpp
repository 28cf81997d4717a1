// Commands of the diagnostic run: spawned from an argument vector in a process group of their
// own, output and error read by two "Reader" threads, ended with the group on cancel.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Core/Platform/Thread.h"
#include "Engine/DiagLib/DiagPlatform.h"
#include "Engine/DiagLib/DiagTests.h"

extern char** environ;

int DiagPlatformCancelFdCreate() {
    return eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

void DiagPlatformCancelFdSignal(int fd) {
    if (fd < 0)
        return;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(fd, &one, sizeof(one));
}

void DiagPlatformCancelFdClose(int fd) {
    if (fd >= 0)
        close(fd);
}

std::string DiagPlatformKernelLines() {
    struct utsname name {};
    if (uname(&name) != 0)
        return "Kernel: unknown\n\n";
    return std::string("Kernel: ") + name.sysname + " " + name.release + "\n" + name.version +
           "\n" + name.machine + "\n\n";
}

namespace {

struct Capture {
    std::mutex lock;
    std::string text;
};

struct ReaderArgs {
    int fd;
    Capture* capture;
};

u32 ReaderProc(IThreadContext*, void* param) {
    auto* args = static_cast<ReaderArgs*>(param);
    CDiagLineSplitter splitter;
    char block[DIAG_READ_BLOCK];
    std::string out;
    for (;;) {
        const ssize_t n = read(args->fd, block, sizeof(block));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        out.clear();
        splitter.Feed(block, size_t(n), size_t(n) == sizeof(block), &out);
        if (!out.empty()) {
            std::lock_guard<std::mutex> hold(args->capture->lock);
            CDiagLineSplitter::AppendCapped(&args->capture->text, out.data(), out.size());
        }
    }
    out.clear();
    splitter.Finish(&out);
    std::lock_guard<std::mutex> hold(args->capture->lock);
    CDiagLineSplitter::AppendCapped(&args->capture->text, out.data(), out.size());
    return 0;
}

std::string Joined(const std::vector<std::string>& argv) {
    std::string text;
    for (const std::string& arg : argv)
        text += (text.empty() ? "" : " ") + arg;
    return text;
}

std::string Failed(const char* what, int error) {
    char line[256];
    std::snprintf(line, sizeof(line), "%s() failed %d\n%s\n", what, error, std::strerror(error));
    return line;
}

// Runs the command; its header, failures and capture go to out.
void Exec(const std::vector<std::string>& argv, std::string* out, CDiagSignals* signals) {
    const std::string command = Joined(argv);
    *out += "*--> " + command + " <--*\n";
    if (argv.empty())
        return;
    int outPipe[2], errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0) {
        *out += Failed("CreatePipe", errno);
        return;
    }
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        *out += Failed("CreatePipe", errno);
        close(outPipe[0]);
        close(outPipe[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(outPipe[1]);
    close(errPipe[1]);
    if (spawned != 0) {
        *out += Failed("Exec", spawned);
        close(outPipe[0]);
        close(errPipe[0]);
        return;
    }

    Capture capture;
    ReaderArgs outArgs{outPipe[0], &capture}, errArgs{errPipe[0], &capture};
    CThread* readers[2] = {};
    ThreadCreate(ReaderProc, &outArgs, u"Reader", &readers[0]);
    ThreadCreate(ReaderProc, &errArgs, u"Reader", &readers[1]);

    // Wait for the child or cancel, without a time limit.
    const int pidFd = int(syscall(SYS_pidfd_open, pid, 0));
    bool canceled = false;
    bool waitFailed = pidFd < 0;
    while (!waitFailed) {
        pollfd fds[2] = {{pidFd, POLLIN, 0}, {signals->CancelFd(), POLLIN, 0}};
        const int n = poll(fds, 2, -1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            waitFailed = true;
            break;
        }
        if (fds[1].revents & POLLIN) {
            canceled = true;
            break;
        }
        if (fds[0].revents)
            break;
    }
    if (pidFd >= 0)
        close(pidFd);
    if (waitFailed)
        *out += "'" + command + "' failed to end\n";
    if (canceled || waitFailed)
        kill(-pid, SIGKILL);  // the whole group, so that no grandchild keeps the pipes open
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    for (CThread* reader : readers) {
        if (reader) {
            reader->StopAndJoin();
            reader->Release();
        }
    }
    close(outPipe[0]);
    close(errPipe[0]);
    if (!canceled && !waitFailed) {
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (code != 0) {
            char line[64];
            std::snprintf(line, sizeof(line), "' exit code %d\n", code);
            *out += "'" + command + line;
        }
    }
    std::lock_guard<std::mutex> hold(capture.lock);
    *out += capture.text;
}

struct ExecJob {
    std::vector<std::string> argv;
    CDiagSignals* signals;
    std::string out;
};

u32 ExecProc(IThreadContext*, void* param) {
    auto* job = static_cast<ExecJob*>(param);
    Exec(job->argv, &job->out, job->signals);
    return 0;
}

}  // namespace

void DiagExec(const std::vector<std::string>& argv, CDiagLog* log, CDiagSignals* signals) {
    std::string out;
    Exec(argv, &out, signals);
    log->Append(out);
}

void DiagExecParallel(const std::vector<std::vector<std::string>>& commands, CDiagLog* log,
                      CDiagSignals* signals) {
    std::vector<std::unique_ptr<ExecJob>> jobs;
    std::vector<CThread*> threads;
    for (const auto& argv : commands) {
        jobs.push_back(std::make_unique<ExecJob>(ExecJob{argv, signals, {}}));
        CThread* thread = nullptr;
        if (!ThreadCreate(ExecProc, jobs.back().get(), u"Exec", &thread)) {
            jobs.back()->out = Failed("ThreadCreate", errno);
            thread = nullptr;
        }
        threads.push_back(thread);
    }
    for (size_t i = 0; i < jobs.size(); ++i) {
        if (threads[i]) {
            threads[i]->StopAndJoin();
            threads[i]->Release();
        }
        log->Append(jobs[i]->out);
    }
}
