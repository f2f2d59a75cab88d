// Which instruction-set paths the engine's kernels may take.
#pragma once

#include <atomic>

#include <cpuid.h>

namespace morvik {

namespace detail {
inline std::atomic<bool>& VectorPathsAllowed() {
    static std::atomic<bool> allowed{true};
    return allowed;
}
}  // namespace detail

// Whether the AVX2 versions of the kernels run: the processor has AVX2 and they are allowed. Every
// AVX2 kernel gives the bits of the plain one it stands for, so this changes the speed only.
inline bool UseAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has && detail::VectorPathsAllowed().load(std::memory_order_relaxed);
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

// Allows or forbids the AVX2 paths from now on (the tests run the plain paths on any machine with
// it, to compare them with the vector ones). Not to be changed while a kernel runs.
inline void AllowAvx2(bool allowed) { detail::VectorPathsAllowed().store(allowed, std::memory_order_relaxed); }

}  // namespace morvik
