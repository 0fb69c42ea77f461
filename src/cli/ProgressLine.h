#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace pelmatic::cli {

// The batch's progress on standard error, redrawn in place at most ten times a second: done of
// total, records a second, time left and failures. Silent unless standard error is a terminal.
class ProgressLine {
  public:
    using Clock = std::chrono::steady_clock;

    // enabled: whether to draw at all (standard error is a terminal).
    explicit ProgressLine(bool enabled);

    bool enabled() const { return enabled_; }
    void setTotal(std::size_t total) { total_ = total; }
    // Draws the figures if a tenth of a second has passed since the last drawing.
    void update(std::size_t done, std::size_t failed);
    // Removes the line, so that a message can be written in its place.
    void clear();
    // Draws the last figures and ends the line.
    void finish(std::size_t done, std::size_t failed);

    // The line's text, for given figures.
    static std::string text(std::size_t done, std::optional<std::size_t> total, double perSecond,
                            std::size_t failed);

  private:
    void draw(std::size_t done, std::size_t failed);

    bool enabled_;
    std::optional<std::size_t> total_;
    Clock::time_point started_ = Clock::now();
    std::optional<Clock::time_point> lastDrawn_;
    bool shown_ = false;
};

}  // namespace pelmatic::cli
