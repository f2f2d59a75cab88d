// How the OpenMP threads of a program that links this file wait between parallel loops: they spin
// for 10000 rounds (about 0.3 ms on this machine) and then sleep, unless the environment already
// says how (OMP_WAIT_POLICY or GOMP_SPINCOUNT).
//
// libgomp, left to itself, lets an idle thread spin for 300000 rounds (several milliseconds)
// before it sleeps. On a machine that other programs share, that is the wrong choice for many
// threads: the spinning threads take processors from those programs and from this one's own
// working threads, and a parallel loop then waits at its end for a thread that the scheduler has
// put aside for a whole tick (24 MP, 15 threads on 15 cores while other programs kept most of them
// busy: the grid's four small smoothing loops took 8 to 12 ms each instead of 0.3 ms). Sleeping at
// once (OMP_WAIT_POLICY=passive) cures that, but costs a wake-up each time, which on cores that
// other programs use as well can mean waiting for the scheduler. Spinning briefly keeps most of
// both on many threads. The whole command-line run (24 MP), runs of the settings alternating,
// medians, on this machine while other programs kept it busy:
//
//   threads                           300000 rounds   passive   10000 rounds
//   15 (load average 23)              0.41 s          0.28 s    0.26 s
//   2, pinned to 2 cores (80)         0.70 s          0.86 s    0.60 s
//   2, natural look (92 to 106)       0.53 s          0.55 s    0.60 s
//   2, natural look, 2 other cores    0.54 s                    0.64 s   (load average 170)
//
// libgomp reads the environment once, while the shared libraries are initialised, and a variable
// set later (setenv in main) changes nothing. So the program starts itself once more with the
// variable in its environment, from a function in .preinit_array: the dynamic loader calls the
// executable's pre-initialisers before any library's initialiser, so nothing has run yet that
// the new start would repeat (it costs about 1 ms: `morvik-hdr-cli --version` took 3.8 instead
// of 2.8 ms). The C library is not initialised at that point either, so the function uses only
// its arguments and the execve system call. If the new start fails, the program runs on as it is.
// A program of one or two threads (at most two processors allowed, or OMP_NUM_THREADS=1 or 2) is
// left to libgomp's own spinning, which was as fast or faster there (the table), and saves the new
// start; so is one under Valgrind (which the new start would leave).
//
// Pre-initialisers exist only in executables: this file is compiled into each program that
// wants the setting, not into a library.
#include <sched.h>
#include <unistd.h>

#include <cstddef>

namespace {

constexpr char Setting[] = "GOMP_SPINCOUNT=10000";

// Whether the environment entry `entry` (NAME=value) sets `name`.
bool Names(const char* entry, const char* name) {
    for (; *name != '\0'; ++entry, ++name)
        if (*entry != *name) return false;
    return *entry == '=';
}

// Whether the program runs at most two threads at a time: at most two processors allowed, or at
// most two threads asked for (the first number of OMP_NUM_THREADS).
bool AtMostTwoThreads(char** envp) {
    for (std::size_t i = 0; envp[i] != nullptr; ++i) {
        const char* entry = envp[i];
        if (!Names(entry, "OMP_NUM_THREADS")) continue;
        const char* value = entry + 16;
        if ((value[0] == '1' || value[0] == '2') && (value[1] == '\0' || value[1] == ',')) return true;
    }
    cpu_set_t allowed;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
    return CPU_COUNT(&allowed) <= 2;
}

// Whether the program runs under Valgrind, which preloads its own libraries: started again, the
// program would run outside it.
bool UnderValgrind(char** envp) {
    for (std::size_t i = 0; envp[i] != nullptr; ++i) {
        if (!Names(envp[i], "LD_PRELOAD")) continue;
        for (const char* at = envp[i]; *at != '\0'; ++at) {
            const char* word = "vgpreload";
            const char* c = at;
            while (*word != '\0' && *c == *word) ++c, ++word;
            if (*word == '\0') return true;
        }
    }
    return false;
}

void StartWithShortSpinning(int, char** argv, char** envp) {
    if (argv == nullptr || envp == nullptr) return;
    std::size_t count = 0;
    for (; envp[count] != nullptr; ++count)
        if (Names(envp[count], "OMP_WAIT_POLICY") || Names(envp[count], "GOMP_SPINCOUNT")) return;
    if (AtMostTwoThreads(envp) || UnderValgrind(envp)) return;
    // The environment as it is, with the setting added (on the stack: no allocator yet).
    constexpr std::size_t MostEntries = 4096;
    if (count >= MostEntries) return;
    char* entries[MostEntries + 2];
    for (std::size_t i = 0; i < count; ++i) entries[i] = envp[i];
    entries[count] = const_cast<char*>(Setting);
    entries[count + 1] = nullptr;
    ::execve("/proc/self/exe", argv, entries);
}

__attribute__((section(".preinit_array"), used)) void (*const StartWithShortSpinningEntry)(int, char**, char**) =
    StartWithShortSpinning;

}  // namespace
