// The programs' OpenMP threads spin only briefly before they sleep, unless the environment says
// otherwise: the probe, built as the front ends are, is run with chosen environments and reports
// the settings it found and how busy its idle thread kept the processor.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct TProbe {
    std::string Policy, Spins;
    double Busy = -1.0;  // processor time during the main thread's pauses, in parts of the pauses
};

// The probe run with exactly `environment`.
TProbe RunProbe(std::vector<std::string> environment) {
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = MORVIK_WAIT_POLICY_PROBE;
    char* argv[] = {program.data(), nullptr};
    int channel[2];
    if (::pipe(channel) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(channel[1], 1);
        ::close(channel[0]);
        ::close(channel[1]);
        ::execve(argv[0], argv, envp.data());
        ::_exit(127);
    }
    ::close(channel[1]);
    std::string report;
    char buffer[256];
    for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        report.append(buffer, std::size_t(got));
    }
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    TProbe probe;
    char policy[64] = {}, spins[64] = {};
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
        std::sscanf(report.c_str(), "policy %63s spins %63s busy %lf", policy, spins, &probe.Busy) == 3) {
        probe.Policy = policy;
        probe.Spins = spins;
    }
    return probe;
}

int ProcessorsAllowed() {
    cpu_set_t allowed;
    return ::sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 0;
}

TEST(WaitPolicy, IdleThreadsSoonSleepWhenTheEnvironmentLeavesItOpen) {
    if (ProcessorsAllowed() <= 2) GTEST_SKIP() << "at most two processors: the program is not started again";
    const TProbe probe = RunProbe({});
    EXPECT_EQ(probe.Policy, "(unset)");
    EXPECT_EQ(probe.Spins, "10000");
    EXPECT_GE(probe.Busy, 0.0);
    EXPECT_LT(probe.Busy, 0.3);
}

// One or two threads: no second start, the spinning stays libgomp's own.
TEST(WaitPolicy, OneOrTwoThreadsAreLeftAsTheyAre) {
    for (const char* threads : {"OMP_NUM_THREADS=1", "OMP_NUM_THREADS=2", "OMP_NUM_THREADS=2,1"}) {
        SCOPED_TRACE(threads);
        const TProbe probe = RunProbe({threads});
        EXPECT_EQ(probe.Policy, "(unset)");
        EXPECT_EQ(probe.Spins, "(unset)");
        EXPECT_GE(probe.Busy, 0.0);
    }
    if (ProcessorsAllowed() > 2) {
        EXPECT_EQ(RunProbe({"OMP_NUM_THREADS=3"}).Spins, "10000");
    }
}

TEST(WaitPolicy, TheEnvironmentsOwnChoiceStands) {
    // The program is not started again with a setting of its own. (How busy libgomp then keeps
    // the idle thread depends on what else the machine runs, so it is not asserted here.)
    TProbe probe = RunProbe({"OMP_WAIT_POLICY=active"});
    EXPECT_EQ(probe.Policy, "active");
    EXPECT_EQ(probe.Spins, "(unset)");
    EXPECT_GE(probe.Busy, 0.0);
    probe = RunProbe({"GOMP_SPINCOUNT=infinite"});
    EXPECT_EQ(probe.Policy, "(unset)");
    EXPECT_EQ(probe.Spins, "infinite");
    EXPECT_GE(probe.Busy, 0.0);
}

}  // namespace
