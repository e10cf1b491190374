// The "/yay" celebration: rockets rise from the bottom of a 60 x 20 character grid and burst
// into sparks that fall, slow down and fade, for 70 frames of 100 ms. Knows nothing of
// windows; the main window steps it and writes its frames into the transcript. GUI thread.
#pragma once

#include "transcript/ascii_animation.h"

#include <cstdint>
#include <random>
#include <vector>

class FireworksAnimation : public AsciiAnimation {
public:
    // The window seeds it with one value of std::random_device; tests with a fixed one.
    explicit FireworksAnimation(uint32_t seed) : m_rng(seed) {}

    void Reset() override;
    bool Step() override;
    AsciiFrame Frame() const override { return m_grid; }
    int Width() const override { return kWidth; }
    int Height() const override { return kHeight; }
    int FrameIntervalMs() const override { return 100; }

    static constexpr int kWidth = 60;
    static constexpr int kHeight = 20;
    static constexpr int kFrames = 70;

private:
    struct Rocket {
        double x = 0, y = 0, vy = 0, burstY = 0;
        wxColour colour;
    };
    struct Spark {
        double x = 0, y = 0, vx = 0, vy = 0, gravity = 0;
        int life = 0, maxLife = 0;
        char glyph = '*';
        wxColour colour;
    };
    struct ScheduledLaunch {
        int tick = 0;
        double x = 0;
    };

    double Uniform(double a, double b);
    int UniformIndex(int n);
    void ClearGrid();
    void Launch(double x);
    void Burst(double x, double y, const wxColour& colour);
    void Put(int row, int column, char glyph, const wxColour& colour);

    int m_tick = 0;
    AsciiFrame m_grid;
    std::vector<Rocket> m_rockets;
    std::vector<Spark> m_sparks;
    std::vector<ScheduledLaunch> m_launches;
    std::mt19937 m_rng;
};
