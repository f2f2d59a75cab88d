// Runs morvik-hdr-cli itself in a child process, as a user the file system holds to its
// permissions, for the cases that depend on them.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace morvik::test {

// The program itself run as a user whom the file system holds to its permissions (uid and gid
// 65534 when the tests run as root, through setpriv; the test's own user otherwise).
struct TProgramRun {
    bool Ran = false;
    std::string Why;  // why it did not run
    int Status = -1;
    std::string Error;
};

inline TProgramRun RunProgramUnprivileged(const std::vector<std::string>& args) {
    TProgramRun run;
    std::vector<std::string> command;
    if (::geteuid() == 0) {
        if (::access("/usr/bin/setpriv", X_OK) != 0) {
            run.Why = "running as root and /usr/bin/setpriv is not available to drop privileges";
            return run;
        }
        command = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    command.push_back(MORVIK_CLI_PROGRAM);
    command.insert(command.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);

    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0) {
        run.Why = "no pipe";
        return run;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(channel[1], 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(channel[1]);
    char buffer[512];
    for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        run.Error.append(buffer, std::size_t(got));
    }
    ::close(channel[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 127) {
        run.Why = "the program could not be started: " + run.Error;
        return run;
    }
    run.Ran = true;
    run.Status = WEXITSTATUS(status);
    return run;
}

}  // namespace morvik::test
