// Saves made as a user whom the file system holds to its permissions: a privileged process may
// write files that others may not, so the save runs in a child process as an unprivileged user
// (uid and gid 65534) when the tests run as root, and as the test's own user otherwise.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <omp.h>

namespace morvik::test {

constexpr uid_t Nobody = 65534;  // the unprivileged user of the permission tests

inline bool RunAsRoot() { return ::geteuid() == 0; }

// What `save` returned in the child (its description of the outcome). Empty, with the reason in
// `why`, when the child could not become the saving user or reach `folder`, the file's folder.
// The child runs on one OpenMP thread: worker threads do not survive a fork.
inline std::optional<std::string> RunAsSaver(const std::string& folder, const std::function<std::string()>& save,
                                             std::string& why) {
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0) {
        why = "no pipe";
        return std::nullopt;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        std::string text;
        int status = 0;
        if (RunAsRoot() && (::setgroups(0, nullptr) != 0 || ::setresgid(Nobody, Nobody, Nobody) != 0 ||
                            ::setresuid(Nobody, Nobody, Nobody) != 0)) {
            text = "cannot change to uid and gid 65534: " + std::string(std::strerror(errno));
            status = 77;
        } else if (::access(folder.c_str(), X_OK) != 0) {
            text = "uid " + std::to_string(::getuid()) + " cannot reach " + folder +
                   " (set TMPDIR to a folder every user may enter)";
            status = 77;
        } else {
            omp_set_num_threads(1);  // no worker threads in a forked child
            try {
                text = save();
            } catch (const std::exception& e) {
                text = std::string("other exception: ") + e.what();
            }
        }
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t put = ::write(channel[1], text.data() + done, text.size() - done);
            if (put <= 0) break;
            done += std::size_t(put);
        }
        ::_exit(status);
    }
    ::close(channel[1]);
    std::string text;
    char buffer[512];
    for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        text.append(buffer, std::size_t(got));
    }
    ::close(channel[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        why = "the child process did not finish";
        return std::nullopt;
    }
    if (WEXITSTATUS(status) == 77) {
        why = text;
        return std::nullopt;
    }
    return text;
}

}  // namespace morvik::test
