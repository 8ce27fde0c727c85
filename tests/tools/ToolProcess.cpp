/*
 * Starts the tool under test as a child process with pipes on its standard output and error, plus
 * a pipe on its standard input when input text is given, then collects both outputs and the exit
 * status. The constructor forks and sets up the child's descriptors, working folder and user
 * before exec, and the parent keeps the read ends and the input pipe's write end. finish is meant
 * to be called once: it feeds input on a helper thread, drains both outputs and reaps the child.
 * The destructor closes any descriptors still open and kills and reaps a child that finish never
 * waited for.
 */
#include "ToolProcess.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vell::test
{
const char* toolPath() { return VELL_RENDER_PATH; }

ToolProcess::ToolProcess (const ToolLaunch& launch) : input (launch.input)
{
    // in starts as {-1, -1} so inFd stays -1 when there is no input. O_CLOEXEC keeps these pipes
    // out of the exec'd tool except the ends dup2 places on 0 to 2, since dup2's copies do not
    // inherit the flag.
    int out[2], err[2], in[2] = { -1, -1 };
    // On any pipe failure child stays -1, so finish returns a run with exit code -1 and empty
    // outputs.
    if (::pipe2 (out, O_CLOEXEC) != 0 || ::pipe2 (err, O_CLOEXEC) != 0 || (input != nullptr && ::pipe2 (in, O_CLOEXEC) != 0))
        return;

    std::vector<std::string> args { toolPath() };
    args.insert (args.end(), launch.args.begin(), launch.args.end());
    // The pointers point into args, which is not changed again before execv.
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back (arg.data());
    argv.push_back (nullptr);

    child = ::fork();
    if (child == 0)
    {
        // As a shell starts a command: default signal handling, nothing blocked.
        for (int signal : { SIGINT, SIGTERM, SIGHUP, SIGPIPE })
            std::signal (signal, SIG_DFL);
        sigset_t none;
        sigemptyset (&none);
        ::sigprocmask (SIG_SETMASK, &none, nullptr);
        // Standard input comes from the input pipe if there is one, else from stdinFrom, else from
        // /dev/null.
        const int stdinFd = input != nullptr ? in[0] : ::open (launch.stdinFrom.empty() ? "/dev/null" : launch.stdinFrom.c_str(), O_RDONLY);
        ::dup2 (stdinFd, 0);
        ::dup2 (launch.stdoutTo.empty() ? out[1] : ::open (launch.stdoutTo.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
        ::dup2 (err[1], 2);
        // These closes come after the redirections so they override them; for example, closed {1}
        // starts the tool with standard output closed.
        for (const int fd : launch.closed)
            ::close (fd);
        // Exit 121 and 122 mark setup failures in the child, told apart from 127, which means
        // execv itself failed.
        if (! launch.folder.empty() && ::chdir (launch.folder.c_str()) != 0)
            ::_exit (121);
        // The change happens only when running as root. Supplementary groups and the group are
        // dropped before the user, because a process that has given up root can no longer change
        // its groups.
        if (launch.asUnprivilegedUser && ::geteuid() == 0
            && (::setgroups (0, nullptr) != 0 || ::setgid (65534) != 0 || ::setuid (65534) != 0))
            ::_exit (122);
        ::execv (argv[0], argv.data());
        ::_exit (127);
    }

    ::close (out[1]);
    ::close (err[1]);
    // With the only reader closed, the tool writes into a pipe nobody reads, and outFd -1 makes
    // finish wait on standard error alone.
    if (launch.closeStdoutAtOnce)
    {
        ::close (out[0]);
        out[0] = -1;
    }
    outFd = out[0];
    errFd = err[0];
    // Closing the read end here leaves the child as the only reader, so once it exits the feeder's
    // writes fail instead of blocking.
    if (input != nullptr)
    {
        ::close (in[0]);
        inFd = in[1];
    }
}

ToolProcess::~ToolProcess()
{
    for (int fd : { outFd, errFd, inFd })
        if (fd >= 0)
            ::close (fd);
    // Reached only when finish never ran, because finish sets child to -1.
    if (child > 0)
    {
        ::kill (child, SIGKILL);
        ::waitpid (child, nullptr, 0);
    }
}

ToolRun ToolProcess::finish()
{
    ToolRun run;
    if (child <= 0)
        return run;

    std::thread feeder;
    // Input is written on its own thread while this thread reads, so a tool that fills its output
    // pipe before reading all of its input cannot stall both sides.
    if (inFd >= 0)
    {
        feeder = std::thread (
            [this]
            {
            // Broken-pipe writes then fail with EPIPE and end the loop instead of killing the test
            // process; this disposition applies to the whole process.
            std::signal (SIGPIPE, SIG_IGN);
            size_t done = 0;
            while (done < input->size())
            {
                const auto n = ::write (inFd, input->data() + done, input->size() - done);
                if (n <= 0)
                    break;
                done += (size_t) n;
            }
            ::close (inFd);
            inFd = -1;
        });
    }

    // poll ignores entries with a negative descriptor, so a closed stdout is simply skipped.
    pollfd fds[2] = { { outFd, POLLIN, 0 }, { errFd, POLLIN, 0 } };
    std::string* sinks[2] = { &run.out, &run.err };
    int open = outFd >= 0 ? 2 : 1;
    while (open > 0)
    {
        // An interrupted poll is retried; any other poll error abandons reading.
        if (::poll (fds, 2, -1) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i)
        {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[65536];
            const auto n = ::read (fds[i].fd, buffer, sizeof buffer);
            // End of file (0) and read errors (negative) both retire the descriptor.
            if (n > 0)
                sinks[i]->append (buffer, (size_t) n);
            else
            {
                ::close (fds[i].fd);
                (i == 0 ? outFd : errFd) = -1;
                fds[i].fd = -1;
                --open;
            }
        }
    }

    if (feeder.joinable())
        feeder.join();

    int status = 0;
    ::waitpid (child, &status, 0);
    child = -1;
    // A normal exit gives its status, for example 3, while death by a signal gives 128 plus the
    // signal number, so SIGKILL (9) gives 137.
    run.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    return run;
}
} // namespace vell::test
