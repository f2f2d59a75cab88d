/*
 * Renders a synthetic room with a sunlit window as an exposure bracket, with known camera movement
 * and an optional moving disc. TScene gives linear radiance for a position, SceneSample averages
 * two such samples per pixel, and Expose turns the result into a noisy 8-bit code value for one
 * exposure. RenderSampleBracket drives these over all pixels, and WriteSampleBracket encodes and
 * saves its bitmaps. All randomness comes from a hash of pixel or lattice position and a salt, so
 * the pictures do not depend on the number of threads or the order of the rows.
 */
#include "SampleScene.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "output/ImageWriters.h"

namespace morvik {

namespace {

// Hash adds this to every salt, so changing it changes all textures and the sensor noise at once.
constexpr std::uint32_t Seed = 0x5eed2024u;

// Linear radiance without an upper limit: the sun's disc reaches 70 while grout and fine lines lie
// near 0.004. Clipping happens only in Expose.
struct TRgb {
    double R, G, B;
};

TRgb operator*(const TRgb& c, double s) { return {c.R * s, c.G * s, c.B * s}; }
TRgb operator+(const TRgb& a, const TRgb& b) { return {a.R + b.R, a.G + b.G, a.B + b.B}; }
TRgb Mix(const TRgb& a, const TRgb& b, double t) { return a * (1.0 - t) + b * t; }

// The result depends on nothing but the arguments and the seed, so it may be called from several
// threads. The arithmetic is unsigned because it is meant to wrap around; negative coordinates are
// converted first.
std::uint32_t Hash(std::int32_t x, std::int32_t y, std::uint32_t salt) {
    std::uint32_t h = std::uint32_t(x) * 0x8da6b343u ^ std::uint32_t(y) * 0xd8163841u ^ (salt + Seed) * 0xcb1ab31fu;
    h ^= h >> 16;
    h *= 0x7feb352du;
    h ^= h >> 15;
    h *= 0x846ca68bu;
    h ^= h >> 16;
    return h;
}

// The upper 24 bits divided by 2^24 give a value from 0 up to 16777215/16777216, so 1 is never
// reached.
double Random01(std::int32_t x, std::int32_t y, std::uint32_t salt) { return double(Hash(x, y, salt) >> 8) / 16777216.0; }

// Maps 0 to 0, 0.5 to 0.5 and 1 to 1 with zero slope at both ends, which hides the lattice lines
// in the interpolated noise. For t = 0.25 it gives 0.15625.
double SmoothStep(double t) { return t * t * (3.0 - 2.0 * t); }

// Smoothly interpolated lattice noise in [0, 1).
double ValueNoise(double x, double y, std::uint32_t salt) {
    // Rounding down rather than towards zero keeps the fraction in [0, 1) for negative coordinates
    // too: -0.3 lies in cell -1 at fraction 0.7. The floor uses such coordinates left of the
    // middle.
    const double fx = std::floor(x), fy = std::floor(y);
    const std::int32_t ix = std::int32_t(fx), iy = std::int32_t(fy);
    const double tx = SmoothStep(x - fx), ty = SmoothStep(y - fy);
    const double a = Random01(ix, iy, salt), b = Random01(ix + 1, iy, salt);
    const double c = Random01(ix, iy + 1, salt), d = Random01(ix + 1, iy + 1, salt);
    return (a + (b - a) * tx) * (1.0 - ty) + (c + (d - c) * tx) * ty;
}

// Four octaves of value noise, in [0, 1).
double Fractal(double x, double y, std::uint32_t salt) {
    double sum = 0.0, amplitude = 0.5, total = 0.0;
    for (int octave = 0; octave < 4; ++octave) {
        // Each octave has its own salt, as otherwise they would all read the same lattice values
        // at different scales.
        sum += amplitude * ValueNoise(x, y, salt + std::uint32_t(octave) * 101u);
        total += amplitude;
        // A factor slightly off 2 keeps the lattice points of successive octaves from coinciding
        // regularly.
        x *= 2.03;
        y *= 2.03;
        amplitude *= 0.5;
    }
    // The amplitudes 0.5, 0.25, 0.125 and 0.0625 add up to 0.9375, so dividing by their total
    // restores the range of a single octave.
    return sum / total;
}

// The upper limit is excluded, so areas that share an edge neither overlap nor leave a gap.
bool Inside(double v, double low, double high) { return v >= low && v < high; }

// Scene geometry, in units of the picture height: X runs 0 .. aspect, Y runs 0 .. 1 (top).
struct TScene {
    double Aspect;
    double PixelSize;  // one pixel in scene units
    // The window opening and its frame.
    double WinLeft, WinRight, WinTop, WinBottom, Frame, Bar;
    // Must stay above 0.60, where the perspective division in Floor would reach zero.
    double FloorLine = 0.70;

    // Horizontal places scale with the aspect, so the window keeps its share of the width in any
    // format. The widths of frame and bars are in picture heights and stay equal on all sides.
    explicit TScene(int width, int height)
        : Aspect(double(width) / double(height)), PixelSize(1.0 / double(height)) {
        WinLeft = 0.20 * Aspect;
        WinRight = 0.56 * Aspect;
        WinTop = 0.10;
        WinBottom = 0.58;
        Frame = 0.022;
        Bar = 0.012;
    }

    // The landscape seen through the window: the brightest part of the scene.
    TRgb Outside(double x, double y) const {
        // The horizon stays between 0.405 and 0.505, which is inside the window opening, so both
        // sky and hills are seen.
        const double horizon = 0.47 - 0.035 * std::sin(x * 7.0 + 1.0) - 0.03 * Fractal(x * 5.0, 3.0, 7u);
        if (y > horizon) {  // sunlit hills with grass texture
            const double grass = 0.75 + 0.5 * Fractal(x * 60.0, y * 90.0, 11u);
            // Hills brighten from the horizon downwards and reach their full level 0.12 below it,
            // where the factor is 1.4 instead of 0.8.
            const double depth = std::min(1.0, (y - horizon) / 0.12);
            return TRgb{0.16, 0.30, 0.07} * (grass * (0.8 + 0.6 * depth));
        }
        const double t = std::clamp((y - WinTop) / (horizon - WinTop), 0.0, 1.0);
        TRgb sky = Mix(TRgb{0.18, 0.32, 0.85}, TRgb{0.55, 0.68, 0.95}, t);
        const double cloud = Fractal(x * 4.0, y * 9.0, 23u);
        // Clouds start at a noise value of 0.52 and cover the sky fully from about 0.69, so their
        // edges are soft.
        if (cloud > 0.52) sky = Mix(sky, TRgb{1.3, 1.3, 1.25}, std::min(1.0, (cloud - 0.52) * 6.0));
        const double sunX = 0.31 * Aspect, sunY = 0.21;
        const double d = std::hypot(x - sunX, y - sunY);
        if (d < 0.028) return TRgb{70.0, 64.0, 50.0};
        // The glow starts at full strength on the rim of the sun's disc and falls by a factor of e
        // for every 0.035 of distance.
        return sky + TRgb{3.0, 2.6, 1.8} * std::exp(-(d - 0.028) / 0.035);
    }

    // Direct sunlight through the window falls on a patch of the floor; the muntins cast
    // shadow bars across it.
    double Sunlit(double u, double z) const {
        if (!Inside(z, 0.75, 1.65)) return 0.0;
        // The patch keeps its width of 1.1 but slides sideways with distance, so it lies slanted
        // on the floor: its left edge runs from -1.25 at z = 0.75 to about -0.94 at z = 1.65.
        const double shift = 0.35 * (z - 0.75);
        const double left = -1.25 + shift, right = -0.15 + shift;
        if (!Inside(u, left, right)) return 0.0;
        const double across = (u - left) / (right - left), along = (z - 0.75) / 0.9;
        if (std::abs(across - 0.5) < 0.03 || std::abs(along - 0.5) < 0.03) return 0.0;
        return 1.0;
    }

    TRgb Floor(double x, double y) const {
        // Requires y above 0.60. Radiance calls this from the floor line at 0.70 downwards, which
        // keeps z at 2.5 or less.
        const double z = 0.25 / (y - 0.60);  // distance: 2.5 at the wall, 0.625 at the bottom
        const double u = (x - 0.5 * Aspect) * z * 2.2;
        const double tu = u * 2.0, tz = z * 4.0;
        const double gu = tu - std::floor(tu), gz = tz - std::floor(tz);
        const double grout = 0.04;
        // Rounding down before taking the lowest bit keeps the tiles alternating across u = 0.
        // Truncation would put -0.5 and 0.5 into the same tile and make one of double width.
        const bool checker = ((int(std::floor(tu)) + int(std::floor(tz))) & 1) != 0;
        // Wood grain: long streaks along the depth, fine across it.
        const double grain = 0.75 + 0.35 * Fractal(u * 30.0, z * 6.0, 31u) + 0.15 * ValueNoise(u * 900.0, z * 40.0, 37u);
        TRgb tile = checker ? TRgb{0.030, 0.019, 0.011} : TRgb{0.017, 0.011, 0.007};
        // The grout replaces the tile colour before grain and light are applied, so both act on it
        // as well.
        if (gu < grout || gz < grout) tile = TRgb{0.004, 0.004, 0.004};
        tile = tile * grain;
        // Light from the window fades into the room.
        const double fade = 0.6 + 0.8 * std::exp(-std::abs(u + 0.6) * 0.8);
        TRgb lit = tile * fade;
        if (Sunlit(u, z) > 0.0) lit = lit * 28.0;
        // The ball's soft shadow.
        const double bx = 0.80 * Aspect, by = 0.90;
        // The shadow is an ellipse centred where the ball touches the floor. It dims to 0.25 in
        // the middle and rises to 1 at the rim, so no edge shows; halfway out the factor is
        // 0.4375.
        const double shadow = std::hypot((x - bx) / 0.13, (y - by) / 0.035);
        if (shadow < 1.0) lit = lit * (0.25 + 0.75 * shadow * shadow);
        return lit;
    }

    TRgb Wall(double x, double y) const {
        const double plaster = 0.8 + 0.3 * Fractal(x * 35.0, y * 35.0, 41u) + 0.12 * ValueNoise(x * 450.0, y * 450.0, 43u);
        const double cx = 0.5 * (WinLeft + WinRight), cy = 0.5 * (WinTop + WinBottom);
        // The factor falls from 2.1 at the middle of the window towards 0.5 far away from it, so
        // the wall has a gradient for the base layer to follow.
        const double glow = 0.5 + 1.6 * std::exp(-std::hypot(x - cx, y - cy) / 0.45);
        return TRgb{0.021, 0.018, 0.014} * (plaster * glow);
    }

    // A poster of saturated stripes with fine black lines: colour and detail in the shadow.
    bool Poster(double x, double y, TRgb& out) const {
        // Poster, Box and Ball share one contract: they return false and leave out untouched where
        // the position is not theirs, so the caller can try the next one.
        const double left = 0.68 * Aspect, right = 0.92 * Aspect, top = 0.18, bottom = 0.50;
        if (!Inside(x, left, right) || !Inside(y, top, bottom)) return false;
        static const TRgb colours[6] = {{0.9, 0.1, 0.1}, {0.95, 0.6, 0.05}, {0.9, 0.9, 0.1},
                                        {0.1, 0.7, 0.2}, {0.1, 0.3, 0.9},  {0.6, 0.1, 0.8}};
        // A position at 0.4 of the width gives 2.4 and so band 2. The clamp keeps rounding at the
        // right edge from indexing past the sixth colour.
        const int band = std::clamp(int((x - left) / (right - left) * 6.0), 0, 5);
        TRgb c = colours[band] * 0.035;
        if (y > 0.5 * (top + bottom)) {
            // Lines repeat every 0.008 of the height and are dark for 35% of it: in a picture 1000
            // pixels high, 2.8 dark pixels out of every 8.
            const double lines = (y - top) / 0.008;
            if (lines - std::floor(lines) < 0.35) c = TRgb{0.002, 0.002, 0.002};
        }
        const double rim = 0.006;
        if (x < left + rim || x > right - rim || y < top + rim || y > bottom - rim) c = TRgb{0.003, 0.003, 0.003};
        out = c;
        return true;
    }

    bool Box(double x, double y, TRgb& out) const {
        const double left = 0.04 * Aspect, right = 0.16 * Aspect, top = 0.56, bottom = 0.88, lid = 0.035;
        // Runs from 0 at the lid's far edge to 0.02 at its near edge. The lid starts shifted right
        // by 0.02 and meets the front face exactly at y = top.
        const double skew = (y - (top - lid)) / lid * 0.02;  // the lid seen from above
        if (Inside(y, top - lid, top) && Inside(x, left + 0.02 - skew, right + 0.02 - skew)) {
            out = TRgb{0.05, 0.09, 0.30} * 0.09;
            return true;
        }
        if (!Inside(x, left, right) || !Inside(y, top, bottom)) return false;
        TRgb c = TRgb{0.04, 0.08, 0.32} * 0.05;
        // A printed label with thin stripes.
        if (Inside(y, 0.66, 0.76) && Inside(x, left + 0.02, right - 0.02)) {
            const double stripes = (x - left) / 0.006;
            c = (stripes - std::floor(stripes) < 0.5) ? TRgb{0.05, 0.05, 0.045} : TRgb{0.012, 0.012, 0.01};
        }
        out = c;
        return true;
    }

    bool Ball(double x, double y, TRgb& out) const {
        const double cx = 0.80 * Aspect, cy = 0.81, r = 0.09;
        // Offsets in units of the radius double as the x and y parts of the unit surface normal;
        // nz completes it, pointing to the viewer.
        const double nx = (x - cx) / r, ny = (y - cy) / r;
        const double d2 = nx * nx + ny * ny;
        if (d2 >= 1.0) return false;
        const double nz = std::sqrt(1.0 - d2);
        // Light comes from the window: up and to the left, towards the viewer.
        const double lx = -0.62, ly = -0.45, lz = 0.64;
        const double diffuse = std::max(0.0, nx * lx + ny * ly + nz * lz);
        // This is the z part of the light direction mirrored at the normal, which is all that is
        // needed when the viewer looks along z. The power of 60 then narrows it to a small
        // highlight.
        const double reflect = 2.0 * (nx * lx + ny * ly + nz * lz) * nz - lz;  // towards the viewer
        const double specular = std::pow(std::max(0.0, reflect), 60.0);
        const TRgb albedo{0.75, 0.07, 0.05};
        // The 0.004 stands for light from all around, so the side turned away from the window is
        // dark but not black.
        out = albedo * (0.004 + 0.09 * diffuse) + TRgb{1.0, 1.0, 1.0} * (0.5 * specular);
        return true;
    }

    // The first match wins, so the order is the depth order. Ball and box come before the floor
    // because they stand in front of it, and the box reaches above the floor line as well.
    TRgb Radiance(double x, double y) const {
        TRgb c{0, 0, 0};
        if (Ball(x, y, c) || Box(x, y, c)) return c;
        if (y >= FloorLine) return Floor(x, y);
        if (Inside(x, WinLeft, WinRight) && Inside(y, WinTop, WinBottom)) {
            const double cx = 0.5 * (WinLeft + WinRight), cy = 0.5 * (WinTop + WinBottom);
            const bool frame = x < WinLeft + Frame || x >= WinRight - Frame || y < WinTop + Frame ||
                               y >= WinBottom - Frame || std::abs(x - cx) < 0.5 * Bar || std::abs(y - cy) < 0.5 * Bar;
            // The frame's brightness varies by up to 10% either way, in cells of 1/4000 of the
            // picture height.
            if (frame) return TRgb{0.045, 0.042, 0.038} * (0.9 + 0.2 * Random01(int(x * 4000), int(y * 4000), 53u));
            return Outside(x, y);
        }
        if (Poster(x, y, c)) return c;
        // The skirting board: a dark strip with a sharp top edge.
        if (y >= FloorLine - 0.025) return TRgb{0.006, 0.005, 0.004};
        return Wall(x, y);
    }
};

}  // namespace

std::string SampleFileName(int index) { return "img_exp_" + std::to_string(index + 1) + ".jpg"; }

namespace {

// The camera's response and noise for channel `ch` of exposure k at pixel (px, py).
unsigned char Expose(double radiance, double exposureTime, int k, int ch, int px, int py) {
    // Clipping comes before the gamma curve, as on a full sensor: radiance 0.5 at exposure time 4
    // gives 2 and is recorded as 1.
    const double exposed = std::clamp(radiance * exposureTime, 0.0, 1.0);
    // Sensor noise of about 1.8 code values (triangular distribution).
    const std::uint32_t salt = 71u + std::uint32_t(k * 3 + ch) * 2u;
    // Two uniform values minus 1 lie between -1 and 1 around 0; times 4.5 their standard deviation
    // is 4.5 / sqrt(6), about 1.84. It is added after the curve, so it is equally strong in dark
    // and bright tones.
    const double noise = (Random01(px, py, salt) + Random01(px, py, salt + 1u) - 1.0) * 4.5;
    const double v = std::clamp(255.0 * std::pow(exposed, 1.0 / SampleCameraGamma) + noise, 0.0, 255.0);
    return static_cast<unsigned char>(v + 0.5 > 255.0 ? 255.0 : v + 0.5);
}

// A moving object's disc in one frame, in pixels of the unmoved camera.
struct TDisc {
    double X, Y, Radius;
    TRgb Colour;
};

// The pixel-centre sample and one jittered sample, for a little anti-aliasing of the edges, at
// the scene position (x, y) in pixels of the unmoved camera.
// Where `disc` is given and covers a sample, the sample is the disc's.
TRgb SceneSample(const TScene& scene, double x, double y, int px, int py, const TDisc* disc = nullptr) {
    // The jitter is at most half a pixel each way and depends only on the frame's pixel, so it is
    // the same in every exposure.
    const double jx = (Random01(px, py, 61u) - 0.5) * scene.PixelSize;
    const double jy = (Random01(px, py, 67u) - 0.5) * scene.PixelSize;
    const double sx = x * scene.PixelSize, sy = y * scene.PixelSize;
    const auto at = [&](double ux, double uy) {
        // Positions are turned back into pixels because the disc is given in pixels. It is tested
        // before the scene and so hides whatever lies behind it.
        if (disc != nullptr && std::hypot(ux / scene.PixelSize - disc->X, uy / scene.PixelSize - disc->Y) < disc->Radius)
            return disc->Colour;
        return scene.Radiance(ux, uy);
    };
    return at(sx, sy) * 0.5 + at(sx + jx, sy + jy) * 0.5;
}

}  // namespace

TMovingObject DefaultMovingObject(int width, int height) {
    TMovingObject object;
    object.Radius = 0.04 * height;
    object.R = 0.09, object.G = 0.07, object.B = 0.05;
    // The disc moves right by a fifth of the width per frame: at width 1000 the first centres are
    // at 250 and 450.
    for (int k = 0; k < SampleExposureCount; ++k) object.Centres.push_back({(0.25 + 0.2 * k) * width, 0.625 * height});
    return object;
}

// exposures must point to SampleExposureCount bitmaps owned by the caller, which are resized here.
// All arguments are checked before the first bitmap is touched.
void RenderSampleBracket(int width, int height, TBitmap24* exposures, const std::vector<TFramePlacement>& placements,
                         const TMovingObject* object) {
    if (width < 1 || height < 1) throw std::invalid_argument("the sample scene needs at least one pixel");
    if (!placements.empty() && int(placements.size()) != SampleExposureCount)
        throw std::invalid_argument("the sample bracket needs one placement per exposure");
    if (object != nullptr && int(object->Centres.size()) != SampleExposureCount)
        throw std::invalid_argument("the moving object needs one place per exposure");
    // A moving object or a single frame with a real placement is enough to need the slower path,
    // where every frame samples the scene itself.
    bool moved = object != nullptr;
    for (const TFramePlacement& p : placements) moved = moved || !p.IsIdentity();
    for (int k = 0; k < SampleExposureCount; ++k) exposures[k].SetSize(width, height);
    const TScene scene(width, height);
    double exposureTime[SampleExposureCount];
    // Times are relative to the darkest frame, which has 1; with a step of 2 EV the next would
    // have 4 and then 16.
    for (int k = 0; k < SampleExposureCount; ++k) exposureTime[k] = std::pow(2.0, SampleStepEv * k);

    // With nothing moving, all exposures see the same radiance, so the costly scene is evaluated
    // once per pixel and only the camera response is repeated.
    if (!moved) {
#pragma omp parallel for schedule(dynamic, 16)
        for (int py = 0; py < height; ++py) {
            unsigned char* rows[SampleExposureCount];
            for (int k = 0; k < SampleExposureCount; ++k) rows[k] = exposures[k].ScanLine(py);
            for (int px = 0; px < width; ++px) {
                const TRgb c = SceneSample(scene, px + 0.5, py + 0.5, px, py);
                const double channel[3] = {c.R, c.G, c.B};
                for (int k = 0; k < SampleExposureCount; ++k)
                    for (int ch = 0; ch < 3; ++ch)
                        rows[k][3 * px + 2 - ch] = Expose(channel[ch], exposureTime[k], k, ch, px, py);  // B, G, R
            }
        }
        return;
    }
    // Each frame samples the scene where its own camera looked: the inverse of its placement.
    const double cx = 0.5 * width, cy = 0.5 * height;
    const double pi = 3.14159265358979323846;
    // Default placements stand in when only the object moves, so the loop below needs no separate
    // case.
    const std::vector<TFramePlacement> still(SampleExposureCount);
    for (int k = 0; k < SampleExposureCount; ++k) {
        const TFramePlacement& p = (placements.empty() ? still : placements)[std::size_t(k)];
        TDisc disc{0, 0, 0, {0, 0, 0}};
        if (object != nullptr)
            disc = {object->Centres[std::size_t(k)].X, object->Centres[std::size_t(k)].Y, object->Radius,
                    {object->R, object->G, object->B}};
        const double c = std::cos(p.RotateDegrees * pi / 180.0), s = std::sin(p.RotateDegrees * pi / 180.0);
#pragma omp parallel for schedule(dynamic, 16)
        for (int py = 0; py < height; ++py) {
            unsigned char* row = exposures[k].ScanLine(py);
            for (int px = 0; px < width; ++px) {
                // With no turn and Dx = 5, frame pixel 105 reads the scene at 100.5, so the
                // picture content appears 5 pixels further right.
                const double fx = px + 0.5 - p.Dx - cx, fy = py + 0.5 - p.Dy - cy;
                // R^-1 (f - centre - d) + centre, with R turning clockwise on the screen (y down).
                const double x = c * fx + s * fy + cx, y = -s * fx + c * fy + cy;
                // Position and pixel are passed separately: the scene is read where the camera
                // looked, while jitter and noise stay tied to the frame's own pixel grid.
                const TRgb v = SceneSample(scene, x, y, px, py, object != nullptr ? &disc : nullptr);
                const double channel[3] = {v.R, v.G, v.B};
                for (int ch = 0; ch < 3; ++ch) row[3 * px + 2 - ch] = Expose(channel[ch], exposureTime[k], k, ch, px, py);
            }
        }
    }
}

std::vector<std::string> WriteSampleBracket(const std::string& folder, int width, int height, int quality,
                                            const std::vector<TFramePlacement>& placements,
                                            const TMovingObject* object) {
    TBitmap24 exposures[SampleExposureCount];
    RenderSampleBracket(width, height, exposures, placements, object);
    std::vector<unsigned char> streams[SampleExposureCount];
    std::string failure;
    // libjpeg objects are independent, so the three files are encoded side by side.
#pragma omp parallel for schedule(static, 1)
    for (int k = 0; k < SampleExposureCount; ++k) {
        // An exception must not leave an OpenMP parallel region, as that would end the program. It
        // is kept as text and thrown again after the loop.
        try {
            streams[k] = EncodeJpeg(exposures[k], quality);
        } catch (const std::exception& e) {
#pragma omp critical
            // The threads share this string, so the assignment is guarded; if several encodings
            // fail, the last message written remains.
            failure = e.what();
        }
    }
    // Thrown before anything is written, so a failed encoding leaves no partial bracket in the
    // folder.
    if (!failure.empty()) throw EWriteError(failure);
    std::vector<std::string> paths;
    for (int k = 0; k < SampleExposureCount; ++k) {
        paths.push_back((folder.empty() ? std::string(".") : folder) + "/" + SampleFileName(k));
        WriteFileBytes(paths.back(), streams[k]);
    }
    return paths;
}

}  // namespace morvik
