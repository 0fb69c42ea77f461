/*
 * Splits a free-form personal name into prefix, first, middle, last and suffix, and derives a
 * gender letter from the prefix. The text is cut into words, a known title is taken off the front
 * and a known suffix off the back, and what remains is read either as "Last, First Middle" or in
 * natural order. Comparisons use a normalised copy of a word, while the parts returned keep their
 * original case and dots.
 */
#include "sandbox/FullNameSplit.h"

#include <algorithm>
#include <array>
#include <vector>

namespace pelmatic::sandbox {

namespace {

// Runs of spaces and tabs count as one separator, so no word is empty and blank text gives an
// empty list.
std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> result;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t start = text.find_first_not_of(" \t", at);
        if (start == std::string_view::npos) break;
        std::size_t end = text.find_first_of(" \t", start);
        if (end == std::string_view::npos) end = text.size();
        result.emplace_back(text.substr(start, end - start));
        at = end;
    }
    return result;
}

// The word without a dot or comma at its end, in lower case (ASCII), for the comparisons.
std::string key(std::string_view word) {
    while (!word.empty() && (word.back() == '.' || word.back() == ',')) word.remove_suffix(1);
    std::string lower(word);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; });
    return lower;
}

// Entries in known must be lower case without a final dot, because the word is brought to that
// form first: "Dr." is compared as "dr".
template <std::size_t N>
bool isOneOf(std::string_view word, const std::array<const char*, N>& known) {
    const std::string k = key(word);
    return std::any_of(known.begin(), known.end(), [&](const char* name) { return k == name; });
}

constexpr std::array<const char*, 8> prefixes{"mr", "mrs", "ms", "miss", "mx", "dr", "prof", "rev"};
constexpr std::array<const char*, 8> suffixes{"jr", "sr", "ii", "iii", "iv", "phd", "md", "esq"};

// Joins the words from from up to but not including to; equal bounds give an empty string.
std::string joined(const std::vector<std::string>& parts, std::size_t from, std::size_t to) {
    std::string result;
    for (std::size_t i = from; i < to; ++i) {
        if (!result.empty()) result += ' ';
        result += parts[i];
    }
    return result;
}

void stripTrailingComma(std::string& word) {
    while (!word.empty() && word.back() == ',') word.pop_back();
}

}  // namespace

NameParts splitFullName(std::string_view fullName) {
    NameParts parts;
    std::vector<std::string> rest = words(fullName);
    // At least two words are required so that a name consisting of just "Rev" stays a first name.
    if (rest.size() >= 2 && isOneOf(rest.front(), prefixes)) {
        parts.prefix = rest.front();
        rest.erase(rest.begin());
    }
    if (rest.size() >= 2 && isOneOf(rest.back(), suffixes)) {
        parts.suffix = rest.back();
        stripTrailingComma(parts.suffix);
        rest.pop_back();
        // The size test above guarantees that a word is left after the pop. "Ann Lee, Jr." leaves
        // "Ann" and "Lee".
        stripTrailingComma(rest.back());
    }

    // "Last, First Middle": the words up to the one ending in a comma are the last name.
    const auto comma = std::find_if(rest.begin(), rest.end(), [](const std::string& word) {
        return !word.empty() && word.back() == ',';
    });
    if (comma != rest.end() && comma + 1 != rest.end()) {
        // For "van Berg, Jan Piet" the comma is in word 1, so split is 2: last "van Berg", first
        // "Jan", middle "Piet".
        const std::size_t split = std::size_t(comma - rest.begin()) + 1;
        parts.last = joined(rest, 0, split);
        stripTrailingComma(parts.last);
        parts.first = rest[split];
        parts.middle = joined(rest, split + 1, rest.size());
    } else if (!rest.empty()) {
        for (std::string& word : rest) stripTrailingComma(word);
        parts.first = rest.front();
        // A single word is taken as the first name, leaving last empty.
        if (rest.size() >= 2) {
            parts.last = rest.back();
            parts.middle = joined(rest, 1, rest.size() - 1);
        }
    }

    const std::string title = key(parts.prefix);
    // One character assigned as such: GCC 12 warns wrongly (-Wrestrict) of a literal's copy.
    const char gender = title == "mr"                                          ? 'M'
                        : (title == "mrs" || title == "ms" || title == "miss") ? 'F'
                                                                               : 'U';
    parts.gender.assign(1, gender);
    // Either name is enough. Blank input fails, and so does a lone ",", which is stripped to
    // nothing.
    parts.statusCode = parts.first.empty() && parts.last.empty() ? "FormatError" : "FormatOK";
    return parts;
}

}  // namespace pelmatic::sandbox
