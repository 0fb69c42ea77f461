#pragma once

#include <libxml/xmlstring.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace pelmatic {

// libxml2 hands names out of its dictionary, one pointer per distinct name, so a name's number
// is found by its pointer, in a table of open addressing kept at most half full: the names of
// an answer are a few dozen, each met again and again.
class NameNumbers {
  public:
    // The number of name, or nullptr when it has none yet; then add() gives it one.
    const std::uint32_t* find(const xmlChar* name) {
        if (slots_.empty()) slots_.resize(initialSlots);
        for (std::size_t i = slotOf(name);; i = (i + 1) & (slots_.size() - 1)) {
            if (slots_[i].name == name) return &slots_[i].number;
            if (slots_[i].name == nullptr) {
                free_ = i;
                return nullptr;
            }
        }
    }
    // After find() of the same name gave nullptr.
    void add(const xmlChar* name, std::uint32_t number) {
        slots_[free_] = {name, number};
        if (++count_ * 2 > slots_.size()) grow();
    }
    std::size_t memoryBytes() const { return slots_.capacity() * sizeof(Slot); }

  private:
    struct Slot {
        const xmlChar* name = nullptr;
        std::uint32_t number = 0;
    };
    static constexpr std::size_t initialSlots = 256;

    std::size_t slotOf(const xmlChar* name) const {
        const auto bits = reinterpret_cast<std::uintptr_t>(name) * 0x9E3779B97F4A7C15ull;
        return static_cast<std::size_t>(bits >> 32) & (slots_.size() - 1);
    }
    void grow() {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        for (const Slot& slot : old) {
            if (slot.name == nullptr) continue;
            std::size_t i = slotOf(slot.name);
            while (slots_[i].name != nullptr) i = (i + 1) & (slots_.size() - 1);
            slots_[i] = slot;
        }
    }

    std::vector<Slot> slots_;
    std::size_t count_ = 0;
    std::size_t free_ = 0;
};

// The element and instruction names a parser context has met, numbered in the order it met
// them. They are kept as long as the context is, whose table of names they mirror: a kept
// context meets the names of each answer again, and a document copies them once it parsed.
struct ContextNames {
    NameNumbers numbers;
    std::string text;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> names;  // offset and length in text

    ContextNames() {
        // An answer names about 80 elements, in about 1 KB: room for them from the start.
        names.reserve(128);
        text.reserve(2048);
    }
    std::size_t memoryBytes() const {
        return numbers.memoryBytes() + text.capacity() + names.capacity() * sizeof(names[0]);
    }
};

}  // namespace pelmatic
