#pragma once

#include <string>
#include <vector>

namespace vell::test
{
struct ToolRun
{
    int exitCode = -1; // 128 + signal when it died of one
    std::string out, err;
};

struct ToolLaunch
{
    std::vector<std::string> args;      // without the program
    std::string folder;                 // working folder
    const std::string* input = nullptr; // fed to standard input; none: /dev/null is read
    bool asUnprivilegedUser = false;    // run as "nobody" when the tests run as root
    std::string stdinFrom {};           // set: standard input redirected from this file
    std::string stdoutTo {};            // set: standard output written to this file or node
    bool closeStdoutAtOnce = false;     // whoever reads standard output goes away before it is read
    std::vector<int> closed {};         // descriptors the tool starts with closed (0 standard input, 1 output)
};

// A child vell-render with its standard output and error kept apart.
class ToolProcess
{
public:
    explicit ToolProcess (const ToolLaunch& launch);
    ~ToolProcess();

    int pid() const noexcept { return child; }

    // Reads both outputs to their end and waits for the exit.
    ToolRun finish();

private:
    int child = -1;
    int outFd = -1, errFd = -1, inFd = -1;
    const std::string* input = nullptr;
};

inline ToolRun runTool (const ToolLaunch& launch) { return ToolProcess (launch).finish(); }

// The path of the vell-render under test.
const char* toolPath();
} // namespace vell::test
