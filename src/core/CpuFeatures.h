// Which instruction-set paths the engine's kernels may take.
#pragma once

#include <atomic>
#include <cstdlib>
#include <cstring>

#include <cpuid.h>

namespace morvik {

namespace detail {
inline std::atomic<bool>& VectorPathsAllowed() {
    static std::atomic<bool> allowed{true};
    return allowed;
}
}  // namespace detail

// Whether the AVX2 versions of the kernels may run at all: the processor has AVX2, and the
// environment variable MORVIK_NO_AVX2 is unset, empty or "0". With it set, a process behaves as on
// a processor without AVX2 (the test suite runs once so, to check the plain paths everywhere).
inline bool ProcessorOffersAvx2() {
    static const bool offers = [] {
        const char* off = std::getenv("MORVIK_NO_AVX2");
        const bool switchedOff = off != nullptr && off[0] != '\0' && std::strcmp(off, "0") != 0;
        return __builtin_cpu_supports("avx2") && !switchedOff;
    }();
    return offers;
}

// Whether the AVX2 versions of the kernels run: the processor offers AVX2 and they are allowed.
// Every AVX2 kernel gives the bits of the plain one it stands for, so this changes the speed only.
inline bool UseAvx2() {
    return ProcessorOffersAvx2() && detail::VectorPathsAllowed().load(std::memory_order_relaxed);
}

// Whether the processor converts between floats and halves in vector registers (F16C: CPUID leaf 1,
// ECX bit 29), which the AVX2 half conversions also need. Asked of CPUID itself, since not every
// compiler knows the feature's name for __builtin_cpu_supports.
inline bool ProcessorHasF16c() {
    static const bool has = [] {
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_F16C) != 0;
    }();
    return has;
}

// Whether the processor has fused multiply-adds in vector registers (FMA3), which some estimates in
// the AVX2 files use (every processor with AVX2 that is sold has them; without, those run exactly).
inline bool ProcessorHasFma() {
    static const bool has = __builtin_cpu_supports("fma");
    return has;
}

// Allows or forbids the AVX2 paths from now on (the tests run the plain paths on any machine with
// it, to compare them with the vector ones). Not to be changed while a kernel runs.
inline void AllowAvx2(bool allowed) { detail::VectorPathsAllowed().store(allowed, std::memory_order_relaxed); }

}  // namespace morvik
