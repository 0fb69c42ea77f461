/*
 * Keeps one status line on standard error, rewritten in place with a carriage return and an erase
 * sequence. update() limits how often it is drawn, clear() wipes it for a message, and finish()
 * leaves the last figures on a line of their own. Nothing here locks, so callers on several
 * threads must take turns.
 */
#include "ProgressLine.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>

namespace pelmatic::cli {

namespace {

// Rounds to whole seconds before splitting: 59.6 gives 1:00, and 3725 gives 1:02:05.
std::string duration(double seconds) {
    const long s = std::lround(seconds);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

void writeAll(const std::string& text) {
    std::size_t at = 0;
    while (at < text.size()) {
        const ssize_t n = ::write(STDERR_FILENO, text.data() + at, text.size() - at);
        if (n <= 0) return;  // a terminal that went away: progress is not worth failing for
        // A write may take only part of the text; the loop sends the rest.
        at += static_cast<std::size_t>(n);
    }
}

}  // namespace

ProgressLine::ProgressLine(bool enabled) : enabled_(enabled) {}

std::string ProgressLine::text(std::size_t done, std::optional<std::size_t> total, double perSecond,
                               std::size_t failed) {
    std::string line = std::to_string(done);
    if (total) line += " of " + std::to_string(*total);
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.1f", perSecond);
    line += " records, " + std::string(rate) + " a second";
    // These checks avoid a division by zero and an unsigned wrap when done exceeds the total. With
    // 50 of 200 done at 2.5 a second, 150 / 2.5 gives 1:00 left.
    if (total && perSecond > 0 && *total >= done)
        line += ", " + duration(double(*total - done) / perSecond) + " left";
    line += ", " + std::to_string(failed) + (failed == 1 ? " failure" : " failures");
    return line;
}

void ProgressLine::draw(std::size_t done, std::size_t failed) {
    const auto now = Clock::now();
    const double elapsed = std::chrono::duration<double>(now - started_).count();
    const double perSecond = elapsed > 0 ? double(done) / elapsed : 0;
    // Carriage return, the line, then erase whatever a longer line before left behind.
    std::string line = "\r";
    line += text(done, total_, perSecond, failed);
    line += "\x1b[K";
    writeAll(line);
    lastDrawn_ = now;
    shown_ = true;
}

void ProgressLine::update(std::size_t done, std::size_t failed) {
    if (!enabled_) return;
    // The first call draws at once, as lastDrawn_ is still empty. clear() leaves lastDrawn_ alone,
    // so a wiped line may stay blank until the interval is over.
    if (lastDrawn_ && Clock::now() - *lastDrawn_ < std::chrono::milliseconds(100)) return;
    draw(done, failed);
}

void ProgressLine::clear() {
    if (!enabled_ || !shown_) return;
    writeAll("\r\x1b[K");
    shown_ = false;
}

void ProgressLine::finish(std::size_t done, std::size_t failed) {
    if (!enabled_) return;
    // Skips the interval check, so the final figures are drawn even just after an update.
    draw(done, failed);
    writeAll("\n");
    shown_ = false;
}

}  // namespace pelmatic::cli
