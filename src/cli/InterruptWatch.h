#pragma once

namespace pelmatic::cli {

// Catches Ctrl+C (SIGINT) and SIGTERM while it lives, so that a batch can stop taking records
// and end in order instead of dying with records in flight. Restores the previous handlers.
class InterruptWatch {
  public:
    InterruptWatch();
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    // How many interrupts have arrived.
    int count() const;
};

}  // namespace pelmatic::cli
