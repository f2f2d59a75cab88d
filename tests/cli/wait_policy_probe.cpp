// A program with the threads' wait policy compiled in, as the front ends have it. It runs short
// parallel regions on two threads, each followed by a pause of the main thread, and reports the
// wait settings in its environment and the processor time the process spent during the pauses,
// in parts of the pauses' length: about 1 when the idle thread spins through them, near 0 when it
// soon sleeps.
#include <omp.h>
#include <sys/resource.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>

namespace {

double ProcessorSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

}  // namespace

int main() {
    constexpr int Rounds = 20;
    constexpr double Pause = 0.005;
    double busy = 0.0;
    volatile int sink = 0;
    for (int round = 0; round < Rounds; ++round) {
#pragma omp parallel num_threads(2)
        sink = sink + omp_get_thread_num();
        const double before = ProcessorSeconds();
        const timespec pause{0, long(Pause * 1e9)};
        nanosleep(&pause, nullptr);
        busy += ProcessorSeconds() - before;
    }
    const char* policy = std::getenv("OMP_WAIT_POLICY");
    const char* spins = std::getenv("GOMP_SPINCOUNT");
    std::printf("policy %s\nspins %s\nbusy %.3f\n", policy ? policy : "(unset)", spins ? spins : "(unset)",
                busy / (Rounds * Pause));
    return 0;
}
