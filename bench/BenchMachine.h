// What every benchmark program shares: the processor it names beside its figures, so that a
// figure can be measured again on the same kind of machine, and the switch between the vector
// (AVX2) paths of the kernels and their plain statements, so that a vector path's gain is
// measured in one run.
#pragma once

#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/CpuFeatures.h"

namespace morvik::bench {

// The "model name" of the first processor in /proc/cpuinfo, or "unknown processor".
inline std::string CpuModel() {
    std::ifstream in("/proc/cpuinfo");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("model name", 0) != 0) continue;
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) break;
        const std::size_t start = line.find_first_not_of(" \t", colon + 1);
        return start == std::string::npos ? std::string("unknown processor") : line.substr(start);
    }
    return "unknown processor";
}

// "AMD EPYC, 15 processors visible, AVX2" (or "no AVX2").
inline std::string MachineDescription() {
    return CpuModel() + ", " + std::to_string(omp_get_num_procs()) + " processors visible, " +
           (__builtin_cpu_supports("avx2") ? "AVX2" : "no AVX2");
}

// Allows the AVX2 paths or not for as long as it lives, and allows them again afterwards, as the
// program runs them.
class TVectorPaths {
public:
    explicit TVectorPaths(bool allowed) { AllowAvx2(allowed); }
    ~TVectorPaths() { AllowAvx2(true); }
    TVectorPaths(const TVectorPaths&) = delete;
    TVectorPaths& operator=(const TVectorPaths&) = delete;
};

// The values of the "avx2" argument that a benchmark of a kernel with a vector path runs with:
// 1 (the vector paths, where the processor has them), and with --plain 0 as well.
inline std::vector<std::int64_t> VectorPathArgs(bool plain) {
    return plain ? std::vector<std::int64_t>{1, 0} : std::vector<std::int64_t>{1};
}

// The main of the Google Benchmark programs. `--plain` (taken out before Google Benchmark reads
// the rest) makes `registerAll` register a plain twin (argument avx2:0) beside each benchmark of
// a kernel with a vector path. The context names the processor, and every benchmark first runs
// for a tenth of a second that is not counted (--benchmark_min_warmup_time, which the command
// line may set otherwise).
inline int RunBenchmarks(int argc, char** argv, void (*registerAll)(bool plain)) {
    bool plain = false;
    std::vector<char*> args;
    static char warmUp[] = "--benchmark_min_warmup_time=0.1";
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--plain") == 0) {
            plain = true;
            continue;
        }
        args.push_back(argv[i]);
        if (i == 0) args.push_back(warmUp);
    }
    int count = int(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    benchmark::AddCustomContext("cpu_model", CpuModel());
    registerAll(plain);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace morvik::bench
