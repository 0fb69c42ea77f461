#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pelmatic::bench {

using Environment = std::vector<std::pair<std::string, std::string>>;

// Starts program with the start-up probe preloaded and the given variables set, and returns
// the seconds from just before the start to the probe's report (first paint done, event loop
// running); nothing when the program ended without a report.
std::optional<double> secondsToFirstPaint(const std::string& program, const std::string& probe,
                                          const Environment& environment);

// A virtual X server on a display of its own choosing, for as long as the object lives.
class VirtualDisplay {
  public:
    VirtualDisplay();
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // ":N", or empty when no server could be started (Xvfb missing).
    const std::string& display() const { return display_; }

  private:
    int pid_ = -1;
    std::string display_;
};

}  // namespace pelmatic::bench
