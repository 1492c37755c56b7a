// Runs the built meridiax-cli with arguments and captures what it says.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace mx::test {

struct CliOutcome {
    int exitCode = -1;
    std::string out, err;
};

// The program speaks the language of its locale: English unless a test asks for
// another one, whatever the locale of the machine running the tests.
constexpr const char* kEnglish = "C.UTF-8";
constexpr const char* kGerman = "de_DE.UTF-8";

// With a deadline (seconds), a program still running then is ended by SIGALRM (exit
// code 142), so that a test of something that must not block cannot hang.
inline CliOutcome RunCliIn(const char* locale, const std::vector<std::string>& args, unsigned deadline = 0) {
    TempDir io;
    const std::string outPath = io.File("stdout"), errPath = io.File("stderr");
    const std::string binary = std::string(MX_BINARY_DIR) + "/meridiax-cli";
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(binary.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    CliOutcome r;
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        setenv("LC_ALL", locale, 1);
        unsetenv("LANGUAGE");
        if (deadline > 0) alarm(deadline);
        execv(binary.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = ReadFileBytes(outPath);
    r.err = ReadFileBytes(errPath);
    return r;
}

inline CliOutcome RunCli(const std::vector<std::string>& args, unsigned deadline = 0) {
    return RunCliIn(kEnglish, args, deadline);
}

// For the tests of the German result lines.
inline CliOutcome RunCliGerman(const std::vector<std::string>& args, unsigned deadline = 0) {
    return RunCliIn(kGerman, args, deadline);
}

// Starts meridiax-cli with these arguments and returns at once. `fileSizeLimit` > 0
// limits every file the child writes to that many bytes (a disk that is full from
// there on: a write past it fails with EFBIG); `out` becomes its standard output where
// given, /dev/null otherwise, as are its standard input and error.
inline pid_t StartCli(const std::vector<std::string>& args, long fileSizeLimit = 0, int out = -1) {
    const std::string binary = std::string(MX_BINARY_DIR) + "/meridiax-cli";
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(binary.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(out >= 0 ? out : null, 1);
        dup2(null, 2);
        if (fileSizeLimit > 0) {
            signal(SIGXFSZ, SIG_IGN);
            rlimit limit{static_cast<rlim_t>(fileSizeLimit), static_cast<rlim_t>(fileSizeLimit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        execv(binary.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

// The exit code of a started child; 128 + the signal that ended it.
inline int WaitCli(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace mx::test
