// Tests whose body runs twice: once on the plain paths of the kernels and once on their AVX2
// paths. The kernels promise the same bits either way; without this, a test would check only the
// paths that the machine running it happens to pick.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/CpuFeatures.h"

namespace morvik::testing {

// False also where MORVIK_NO_AVX2 switches the vector paths off for the whole run.
inline bool ProcessorHasAvx2() { return ProcessorOffersAvx2(); }

// The parameter is whether the AVX2 paths are allowed. On a processor without AVX2 the AVX2 run
// would repeat the plain one, so it is skipped and says so. The paths are allowed again after
// every test, as the program runs them. `Fixture` is the test's own fixture, if it has one.
template <typename Fixture = ::testing::Test>
class OnBothPaths : public Fixture, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        if (GetParam() && !ProcessorHasAvx2()) GTEST_SKIP() << "this processor has no AVX2: only the plain paths run";
        AllowAvx2(GetParam());
        // The AVX2 run must really take the vector paths, or it would compare plain with plain.
        if (GetParam()) {
            ASSERT_TRUE(UseAvx2()) << "the AVX2 paths are allowed but the kernels do not take them";
        }
        Fixture::SetUp();
    }
    void TearDown() override {
        Fixture::TearDown();
        AllowAvx2(true);
    }
};

using BothPaths = OnBothPaths<>;

inline std::string PathsName(const ::testing::TestParamInfo<bool>& info) { return info.param ? "Avx2" : "Plain"; }

}  // namespace morvik::testing

// Runs every TEST_P of `Fixture` (derived from OnBothPaths) in both modes, as
// Paths/Fixture.Name/Plain and Paths/Fixture.Name/Avx2.
#define MORVIK_ON_BOTH_PATHS(Fixture) \
    INSTANTIATE_TEST_SUITE_P(Paths, Fixture, ::testing::Bool(), ::morvik::testing::PathsName)
