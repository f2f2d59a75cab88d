// Image planes: allocation, release, views, turns, copies and hand-over of buffers.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "AllocationTracker.h"
#include "planes/UniversalBmp.h"

namespace morvik {
namespace {

using testing::AllocationCount;
using testing::FreeCount;
using testing::IsLiveBuffer;

// A distinct value for every element, so that any misplaced element shows.
float Code(int x, int y, int c) { return float(100 * y + 10 * x + c); }

// Writes through Pixel, so it suits any strides. The codes stay distinct while x and c are below
// 10; pixel (3, 2), channel 2 holds 232.
void FillCoded(TFloatPlane& plane) {
    for (int y = 0; y < plane.Height; ++y)
        for (int x = 0; x < plane.Width; ++x)
            for (int c = 0; c < plane.Channels; ++c) plane.Pixel(x, y)[c] = Code(x, y, c);
}

// Element c of pixel (x, y), read through the plane's own strides.
float At(const TFloatPlane& plane, int x, int y, int c) { return plane.Pixel(x, y)[c]; }

// Snapshot of a plane's fields. Data is compared as an address, so two equal snapshots mean the
// same buffer, not merely equal contents.
struct Geometry {
    std::int32_t Width, Height, PixelStride, RowStride, Channels;
    const void* Data;
    bool NotOwned;
    bool operator==(const Geometry&) const = default;
};
template <typename T>
Geometry GeometryOf(const TUniversalBmpBase<T>& p) {
    return {p.Width, p.Height, p.PixelStride, p.RowStride, p.Channels, p.Data, p.NotOwned};
}

TEST(PlaneRelease, ViewKeepsEveryFieldAndTheViewedBuffer) {
    TFloatPlane owner;
    owner.Allocate(4, 3, 3, 0, 0);
    FillCoded(owner);
    {
        // The inner scope makes the view's destructor run while the owner still lives, so the
        // checks below cover both Release and destruction.
        TFloatPlane view;
        view.ViewOf(owner);
        const Geometry before = GeometryOf(view);
        view.Release();
        EXPECT_EQ(GeometryOf(view), before);
        EXPECT_EQ(view.Width, 4);
        EXPECT_TRUE(view.NotOwned);
    }  // the view is destroyed here
    // Asserted rather than expected: the next line reads the buffer, which must not happen once it
    // is freed.
    ASSERT_TRUE(IsLiveBuffer(owner.Data));
    EXPECT_EQ(At(owner, 3, 2, 2), Code(3, 2, 2));

    // Releasing the owner frees and empties it; strides, channels and the flag stay.
    const void* buffer = owner.Data;
    // The strides that survive are those of the 4 x 3 float picture: 3 channels * 4 bytes = 12,
    // and 4 pixels * 12 = 48.
    owner.Release();
    EXPECT_FALSE(IsLiveBuffer(buffer));
    EXPECT_EQ(owner.Data, nullptr);
    EXPECT_EQ(owner.Width, 0);
    EXPECT_EQ(owner.Height, 0);
    EXPECT_EQ(owner.PixelStride, 12);
    EXPECT_EQ(owner.RowStride, 48);
    EXPECT_EQ(owner.Channels, 3);
    EXPECT_FALSE(owner.NotOwned);
}

TEST(PlaneAllocate, OnAViewGivesANewOwnedBufferAndLeavesTheViewedOneAlone) {
    TFloatPlane owner;
    owner.Allocate(3, 2, 3, 0, 0);
    FillCoded(owner);
    const void* viewed = owner.Data;
    {
        TFloatPlane plane;
        plane.ViewOf(owner);
        plane.Allocate(2, 2, 1, 0, 0);
        EXPECT_NE(plane.Data, owner.Data);
        EXPECT_FALSE(plane.NotOwned);
        EXPECT_TRUE(IsLiveBuffer(plane.Data));
        // A write through the new buffer; had the plane kept pointing at the viewed one, the loop
        // below would find element (0, 0, 0) changed.
        plane.Data[0] = -1.0f;
    }
    ASSERT_TRUE(IsLiveBuffer(viewed));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            for (int c = 0; c < 3; ++c) EXPECT_EQ(At(owner, x, y, c), Code(x, y, c));
}

TEST(PlaneAllocate, SameGeometryStillFreesAndAllocatesAfresh) {
    TFloatPlane plane;
    plane.Allocate(5, 4, 3, 0, 0);
    const void* first = plane.Data;
    // Taken after the first Allocate, so the differences below belong to the second call alone.
    const std::size_t allocations = AllocationCount();
    const std::size_t frees = FreeCount();
    plane.Allocate(5, 4, 3, 0, 0);
    // The allocator may hand back the same address, so count the calls instead.
    EXPECT_EQ(FreeCount(), frees + 1);
    EXPECT_EQ(AllocationCount(), allocations + 1);
    EXPECT_TRUE(IsLiveBuffer(plane.Data));
    // If the address was reused, the first pointer is live again as the new buffer, and nothing
    // can be said about the old one.
    if (plane.Data != first) {
        EXPECT_FALSE(IsLiveBuffer(first));
    }
}

TEST(PlaneAllocate, ZeroSizeGivesAValidBufferAndAnEmptyPicture) {
    TFloatPlane plane;
    // No elements are needed, yet Data must be a real, registered buffer that Release gives back
    // like any other. Only the width is zero; the height stays as requested.
    plane.Allocate(0, 7, 3, 0, 0);
    EXPECT_EQ(plane.Width, 0);
    EXPECT_EQ(plane.Height, 7);
    EXPECT_FALSE(plane.NotOwned);
    EXPECT_TRUE(IsLiveBuffer(plane.Data));
    const void* buffer = plane.Data;
    plane.Release();
    EXPECT_FALSE(IsLiveBuffer(buffer));
}

// One Allocate call and the strides it must produce. Strides and their minimums are in bytes, not
// elements.
struct StrideCase {
    int elementSize;  // 4: float plane, 1: byte plane
    std::int32_t width, channels, minPixelStride, minRowStride;
    std::int32_t pixelStride, rowStride;
};

class PlaneStrides : public ::testing::TestWithParam<StrideCase> {};

TEST_P(PlaneStrides, FollowTheChannelsAndHonourTheMinimums) {
    const StrideCase& s = GetParam();
    std::int32_t pixelStride = 0, rowStride = 0;
    if (s.elementSize == 4) {
        TFloatPlane p;
        p.Allocate(s.width, 2, s.channels, s.minPixelStride, s.minRowStride);
        pixelStride = p.PixelStride;
        rowStride = p.RowStride;
        // The byte count covers whole rows including padding: with a row stride of 200, two rows
        // take 400 bytes although the pixels fill only 112 of each.
        EXPECT_EQ(p.ByteCount(), std::size_t(2 * rowStride));
    } else {
        TBytePlane p;
        p.Allocate(s.width, 2, s.channels, s.minPixelStride, s.minRowStride);
        pixelStride = p.PixelStride;
        rowStride = p.RowStride;
    }
    EXPECT_EQ(pixelStride, s.pixelStride);
    EXPECT_EQ(rowStride, s.rowStride);
}

// Pixel stride is the larger of channels * element size and its minimum; row stride is the larger
// of width * pixel stride and its own minimum. For 7 float RGB pixels with a pixel minimum of 16,
// max(12, 16) = 16 and 7 * 16 = 112, which a row minimum of 200 then overrides.
INSTANTIATE_TEST_SUITE_P(Cases, PlaneStrides,
                         ::testing::Values(StrideCase{4, 7, 3, 0, 0, 12, 84},     // compact float RGB
                                           StrideCase{1, 7, 3, 0, 0, 3, 21},      // compact byte RGB
                                           StrideCase{4, 7, 1, 0, 0, 4, 28},      // compact float grey
                                           StrideCase{4, 7, 3, 16, 0, 16, 112},   // wider pixels widen rows
                                           StrideCase{4, 7, 3, 16, 200, 16, 200}, // larger row minimum wins
                                           StrideCase{4, 7, 3, 8, 50, 12, 84},    // smaller minimums ignored
                                           StrideCase{1, 5, 3, 4, 0, 4, 20}));

// 3 x 2 source with three channels:
//   (0,0) (1,0) (2,0)
//   (0,1) (1,1) (2,1)
class PlaneTurns : public ::testing::Test {
protected:
    // The source is compact with strides 12 and 36; the views in these tests walk this same buffer
    // with those steps swapped or negated.
    void SetUp() override {
        source.Allocate(3, 2, 3, 0, 0);
        FillCoded(source);
    }
    TFloatPlane source;
};

// Every element of `view` (width x height, three channels) against the coded source pixel
// that `from` names for view pixel (x, y).
template <typename Mapping>
void ExpectPixelsOf(const TFloatPlane& view, int width, int height, Mapping from) {
    // A failed ASSERT leaves this helper only, not the calling test; it keeps the loops from
    // reading outside a view of the wrong size.
    ASSERT_EQ(view.Width, width);
    ASSERT_EQ(view.Height, height);
    ASSERT_EQ(view.Channels, 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const auto [sx, sy] = from(x, y);
            for (int c = 0; c < 3; ++c) EXPECT_EQ(At(view, x, y, c), Code(sx, sy, c)) << x << "," << y;
        }
}

// View pixel (x, y) is source pixel (2 - y, x): (0, 0) shows (2, 0) and (1, 2) shows (0, 1). One
// step right in the view goes one source row down, +36 bytes, and one step down goes one source
// pixel left, -12 bytes.
TEST_F(PlaneTurns, LeftPutsTheRightHandColumnOnTopReadDownwards) {
    TFloatPlane left;
    left.ViewRotatedLeft(source);
    EXPECT_TRUE(left.NotOwned);
    EXPECT_EQ(left.Data, source.Pixel(2, 0));  // the top-right corner becomes the top-left
    ExpectPixelsOf(left, 2, 3, [](int x, int y) { return std::pair{2 - y, x}; });
}

// View pixel (x, y) is source pixel (y, 1 - x): (0, 0) shows (0, 1) and (1, 2) shows (2, 0). Here
// the pixel stride is the negative one, -36 bytes, and the row stride is +12.
TEST_F(PlaneTurns, RightPutsTheLeftHandColumnOnTopReadUpwards) {
    TFloatPlane right;
    right.ViewRotatedRight(source);
    EXPECT_TRUE(right.NotOwned);
    EXPECT_EQ(right.Data, source.Pixel(0, 1));  // the bottom-left corner becomes the top-left
    ExpectPixelsOf(right, 2, 3, [](int x, int y) { return std::pair{y, 1 - x}; });
}

// Same pixels at the same addresses: geometry, strides, channels and Data agree.
void ExpectSameLayout(const TFloatPlane& a, const TFloatPlane& b) {
    Geometry ga = GeometryOf(a), gb = GeometryOf(b);
    // Ownership is left out of the comparison, because a view of the source differs from it in
    // that flag by design.
    ga.NotOwned = gb.NotOwned = false;
    EXPECT_EQ(ga, gb);
}

TEST_F(PlaneTurns, OppositeTurnsAndDoubleTransposeRestoreTheGeometry) {
    TFloatPlane right, leftOfRight, left, rightOfLeft;
    right.ViewRotatedRight(source);
    // A view of a view points into the original buffer, so undoing the turn must bring back the
    // source's own Data address as well as its strides.
    leftOfRight.ViewRotatedLeft(right);
    ExpectSameLayout(leftOfRight, source);
    left.ViewRotatedLeft(source);
    rightOfLeft.ViewRotatedRight(left);
    ExpectSameLayout(rightOfLeft, source);

    // Transposing a plane, or a turned (negative-stride) view, twice gives it back.
    TFloatPlane once, twice;
    once.ViewTransposed(source);
    EXPECT_EQ(At(once, 1, 2, 0), At(source, 2, 1, 0));
    twice.ViewTransposed(once);
    ExpectSameLayout(twice, source);
    // Both views can simply be aimed elsewhere: they own nothing, so no buffer is freed by the
    // change.
    once.ViewTransposed(left);
    EXPECT_EQ(At(once, 1, 0, 2), At(left, 0, 1, 2));
    twice.ViewTransposed(once);
    ExpectSameLayout(twice, left);
}

TEST_F(PlaneTurns, CopyOfANegativeStrideViewIsCompactInViewOrder) {
    TFloatPlane left, copy;
    left.ViewRotatedLeft(source);
    ASSERT_LT(left.RowStride, 0);
    // The copy drops the view's strides and gets its own: 3 floats make 12 bytes, 2 pixels make a
    // row of 24. The pixels keep the turned order, so the same mapping as for the view applies.
    copy.CopyFrom(left);
    EXPECT_EQ(copy.Width, 2);
    EXPECT_EQ(copy.Height, 3);
    EXPECT_EQ(copy.PixelStride, 12);
    EXPECT_EQ(copy.RowStride, 24);
    EXPECT_FALSE(copy.NotOwned);
    EXPECT_NE(copy.Data, source.Data);
    ExpectPixelsOf(copy, 2, 3, [](int x, int y) { return std::pair{2 - y, x}; });
}

TEST_F(PlaneTurns, FourMaterialisedLeftTurnsGiveThePictureBack) {
    TFloatPlane working;
    working.CopyFrom(source);
    // Allocations minus frees is the number of live buffers, here including the source and the
    // working plane.
    const std::size_t liveBefore = AllocationCount() - FreeCount();
    {
        TFloatPlane view, turned;  // reused for every turn, as the window does
        for (int turn = 0; turn < 4; ++turn) {
            const void* old = working.Data;
            // Each round views the working picture, copies the view into a compact buffer and
            // hands that buffer over. TakeOver frees the picture the view still points at, so the
            // view must be aimed again before it is read.
            view.ViewRotatedLeft(working);
            turned.CopyFrom(view);
            working.TakeOver(turned);
            EXPECT_FALSE(IsLiveBuffer(old));
            EXPECT_TRUE(IsLiveBuffer(working.Data));
            EXPECT_FALSE(working.NotOwned);
            // The giver keeps pointing at the buffer but no longer owns it. The next CopyFrom must
            // therefore allocate a new one, instead of writing into or freeing the working
            // picture.
            EXPECT_TRUE(turned.NotOwned);
            // Odd-numbered turns give 2 x 3 and even-numbered ones 3 x 2, so the widths run 2, 3,
            // 2, 3.
            EXPECT_EQ(working.Width, turn % 2 == 0 ? 2 : 3);
        }
    }
    EXPECT_EQ(AllocationCount() - FreeCount(), liveBefore);  // one buffer, nothing leaked
    ASSERT_TRUE(working.IsCompact());
    ExpectPixelsOf(working, 3, 2, [](int x, int y) { return std::pair{x, y}; });
}

TEST(PlaneTakeOver, MovesOwnershipSoOnlyTheNewOwnerFrees) {
    const void* buffer = nullptr;
    {
        TFloatPlane working;
        working.Allocate(2, 2, 1, 0, 0);
        const void* old = working.Data;
        {
            TFloatPlane temporary;
            temporary.Allocate(4, 3, 3, 0, 0);
            FillCoded(temporary);
            buffer = temporary.Data;
            working.TakeOver(temporary);
            EXPECT_FALSE(IsLiveBuffer(old));  // the working plane's old picture is freed
            EXPECT_EQ(working.Data, buffer);
            EXPECT_FALSE(working.NotOwned);
            // With the flag set, the temporary's destructor at the end of this scope leaves the
            // shared buffer to the working plane; otherwise it would be freed twice.
            EXPECT_TRUE(temporary.NotOwned);
            EXPECT_EQ(temporary.Data, buffer);
        }
        ASSERT_TRUE(IsLiveBuffer(buffer));
        EXPECT_EQ(working.Width, 4);
        EXPECT_EQ(At(working, 3, 2, 1), Code(3, 2, 1));
    }
    EXPECT_FALSE(IsLiveBuffer(buffer));
}

TEST(PlaneAllocate, GeometryBeyondThe32BitModelThrowsAndLeavesThePlaneEmpty) {
    struct Case {
        std::int32_t width, height, channels, minPixelStride, minRowStride;
    };
    // Byte counts are what overflow: 50000 * 50000 * 12 is 30,000,000,000, while the third case
    // has tiny pixels and fails only on 10 * 0x7fffffff.
    const Case cases[] = {
        {50000, 50000, 3, 0, 0},                     // 30 GB of floats
        {0x7fffffff, 1, 1, 0, 0},                    // a single row of 8 GiB
        {10, 10, 1, 0, 0x7fffffff},                  // the row minimum times the height
        {2, 2, 1, 0x7fffffff, 0},                    // the pixel minimum times the width
        {0x7fffffff, 0x7fffffff, 0x7fffffff, 0, 0},  // products beyond even 64 bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.width) + " x " + ::testing::PrintToString(c.height) + " x " +
                     ::testing::PrintToString(c.channels));
        TFloatPlane owner;
        owner.Allocate(2, 2, 1, 0, 0);
        const void* old = owner.Data;
        EXPECT_THROW(owner.Allocate(c.width, c.height, c.channels, c.minPixelStride, c.minRowStride),
                     EPlaneTooLarge);
        // The old picture is gone even though the call failed, so a caller cannot fall back on it
        // after catching the exception.
        EXPECT_FALSE(IsLiveBuffer(old));
        EXPECT_EQ(owner.Width, 0);
        EXPECT_EQ(owner.Height, 0);
        EXPECT_EQ(owner.Data, nullptr);
        EXPECT_FALSE(owner.NotOwned);

        // The same failure starting from a view: the plane must let go of the viewed buffer
        // without freeing it, and end up empty with the flag cleared.
        TIntPlane viewed, view;
        viewed.Allocate(2, 2, 1, 0, 0);
        view.ViewTransposed(viewed);
        EXPECT_THROW(view.Allocate(c.width, c.height, c.channels, c.minPixelStride, c.minRowStride), EPlaneTooLarge);
        EXPECT_EQ(view.Width, 0);
        EXPECT_EQ(view.Data, nullptr);
        EXPECT_FALSE(view.NotOwned);
        EXPECT_TRUE(IsLiveBuffer(viewed.Data));
    }
}

}  // namespace
}  // namespace morvik
