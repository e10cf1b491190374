/*
 * Simulates rockets and sparks tick by tick and redraws them into one character grid. Reset clears
 * the state and loads the launch schedule, so it has to run before the first Step; each Step then
 * launches what is due, moves the rockets, turns those at their burst height into sparks, and
 * moves the sparks in the same tick. The random draws all come from m_rng, which Reset does not
 * reseed: a second run differs from the first, and reordering the draws changes what a fixed seed
 * yields.
 */
#include "mainwindow/fireworks_animation.h"

#include <algorithm>
#include <cmath>

namespace {

const wxColour kPalette[6] = {{0, 210, 220},  {50, 210, 50}, {210, 70, 250},
                              {255, 220, 50}, {255, 75, 60}, {60, 150, 255}};
const wxColour kEmptyColour(60, 60, 60);
const wxColour kRocketHead(255, 220, 50);
const wxColour kRocketTrail(180, 150, 50);
const wxColour kRocketTail(120, 100, 40);
const char kSparkGlyphs[] = "*xo@+XO";

} // namespace

double FireworksAnimation::Uniform(double a, double b) {
    return std::uniform_real_distribution<double>(a, b)(m_rng);
}

// Both bounds of the distribution are inclusive, hence n - 1; n must be at least 1.
int FireworksAnimation::UniformIndex(int n) {
    return std::uniform_int_distribution<int>(0, n - 1)(m_rng);
}

void FireworksAnimation::ClearGrid() {
    AsciiCell empty;
    empty.glyph = ' ';
    empty.colour = kEmptyColour;
    m_grid.assign(kHeight, std::vector<AsciiCell>(kWidth, empty));
}

void FireworksAnimation::Reset() {
    m_tick = 0;
    m_rockets.clear();
    m_sparks.clear();
    ClearGrid();
    // Tick and column pairs. A rocket needs at most 15 steps to its burst (17 rows at 1.2), so the
    // one launched at tick 52 bursts by tick 66, inside the 70 frames.
    m_launches = {{0, 18}, {6, 33}, {14, 45}, {25, 12}, {35, 36}, {45, 24}, {52, 48}};
}

void FireworksAnimation::Launch(double x) {
    Rocket rocket;
    rocket.x = x;
    rocket.y = kHeight - 1;
    rocket.vy = -Uniform(1.2, 2.0);
    rocket.burstY = Uniform(2.0, 9.0);
    rocket.colour = kPalette[UniformIndex(6)];
    m_rockets.push_back(rocket);
}

void FireworksAnimation::Burst(double x, double y, const wxColour& colour) {
    const int count = 18 + UniformIndex(17);
    for (int i = 0; i < count; ++i) {
        Spark spark;
        const double angle = Uniform(0.0, 6.2831853);
        const double speed = Uniform(0.3, 1.4);
        spark.colour = Uniform(0.0, 1.0) > 0.7 ? kPalette[UniformIndex(6)] : colour;
        spark.x = x;
        spark.y = y;
        spark.vx = std::cos(angle) * speed * 1.6;
        spark.vy = std::sin(angle) * speed;
        spark.gravity = Uniform(0.02, 0.05);
        // 12 to 28 against a maxLife of 30, so sparks start part-way down the fade scale and die
        // at different times.
        spark.life = 12 + UniformIndex(17);
        spark.maxLife = 30;
        spark.glyph = kSparkGlyphs[UniformIndex(7)];
        m_sparks.push_back(spark);
    }
}

// No bounds check here: callers clamp or test row and column first.
void FireworksAnimation::Put(int row, int column, char glyph, const wxColour& colour) {
    AsciiCell& cell = m_grid[static_cast<size_t>(row)][static_cast<size_t>(column)];
    cell.glyph = glyph;
    cell.colour = colour;
}

bool FireworksAnimation::Step() {
    if (m_tick > kFrames - 1)
        return false;
    ClearGrid();
    for (const ScheduledLaunch& launch : m_launches)
        if (launch.tick == m_tick)
            Launch(launch.x);

    // Backwards, because erasing index i then shifts only rockets already handled.
    for (size_t i = m_rockets.size(); i-- > 0;) {
        Rocket& rocket = m_rockets[i];
        rocket.y += rocket.vy;
        rocket.x += Uniform(-0.2, 0.2);
        const int column = std::clamp(static_cast<int>(rocket.x), 0, kWidth - 1);
        const int row = std::clamp(static_cast<int>(rocket.y), 0, kHeight - 1);
        Put(row, column, '^', kRocketHead);
        Put(std::min(row + 1, kHeight - 1), column, '|', kRocketTrail);
        Put(std::min(row + 2, kHeight - 1), column, '.', kRocketTail);
        if (rocket.y <= rocket.burstY) {
            // Copied first: after the erase the reference no longer names this rocket.
            const Rocket burst = rocket;
            m_rockets.erase(m_rockets.begin() + static_cast<std::ptrdiff_t>(i));
            Burst(burst.x, burst.y, burst.colour);
        }
    }

    // Newest first, so where sparks overlap the older one is drawn last and shows.
    for (size_t i = m_sparks.size(); i-- > 0;) {
        Spark& spark = m_sparks[i];
        spark.x += spark.vx;
        spark.y += spark.vy;
        spark.vy += spark.gravity;
        spark.vx *= 0.97;
        spark.life -= 1;
        if (spark.life <= 0) {
            m_sparks.erase(m_sparks.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        // Rounded before the range test, so a y of -0.4 still lands in row 0.
        const long row = std::lround(spark.y);
        const long column = std::lround(spark.x);
        if (row < 0 || row >= kHeight || column < 0 || column >= kWidth)
            continue; // moves on unseen
        // With maxLife 30, '+' starts at life 10, '.' at life 4 and dimming at life 14, where a
        // channel of 210 becomes 156.
        const double f = static_cast<double>(spark.life) / spark.maxLife;
        const char glyph = f < 0.15 ? '.' : f < 0.35 ? '+' : spark.glyph;
        wxColour colour = spark.colour;
        if (f < 0.5) {
            auto fade = [f](unsigned char channel) {
                return static_cast<unsigned char>(std::clamp(static_cast<int>(channel * f * 1.6), 0, 255));
            };
            colour = wxColour(fade(colour.Red()), fade(colour.Green()), fade(colour.Blue()));
        }
        Put(static_cast<int>(row), static_cast<int>(column), glyph, colour);
    }
    ++m_tick;
    return true;
}
