/*
 * Validates the four parts of a postal address by their shape alone and gathers every failing part
 * into one result. The checks are evaluated up front into a fixed table, and one loop then turns
 * that table into status, code and text. Surrounding blanks are trimmed first.
 */
#include "sandbox/AddressFormatCheck.h"

#include <algorithm>

namespace pelmatic::sandbox {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

template <typename Predicate>
bool allOf(std::string_view value, std::size_t length, Predicate predicate) {
    // The length must be tested as well because all_of is true for an empty range.
    return value.size() == length && std::all_of(value.begin(), value.end(), predicate);
}

}  // namespace

std::string_view trimmed(std::string_view value) {
    // For "  NY " first is 2 and the last non-blank is 3, so two characters are kept. The result
    // views the caller's text.
    const auto first = value.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return value.substr(first, value.find_last_not_of(" \t") - first + 1);
}

AddressFormat checkAddressFormat(std::string_view city, std::string_view state,
                                 std::string_view zip, std::string_view plus4) {
    const std::string_view stateText = trimmed(state), zipText = trimmed(zip),
                           plus4Text = trimmed(plus4);
    struct Check {
        bool passed;
        const char* code;
        const char* problem;
    };
    const Check checks[] = {
        {!trimmed(city).empty(), "1", "the city is missing"},
        {allOf(stateText, 2, isLetter), "2", "the state must be two letters"},
        {allOf(zipText, 5, isDigit), "3", "the ZIP must be five digits"},
        {plus4Text.empty() || allOf(plus4Text, 4, isDigit), "4", "the ZIP+4 must be four digits"},
    };
    AddressFormat result{"FormatOK", "0", ""};
    for (const Check& check : checks) {
        if (check.passed) continue;
        // Empty problems marks the first failure, so later ones add text but keep its code.
        if (result.problems.empty()) {
            result.statusCode = "FormatError";
            result.errorCode = check.code;
        } else {
            result.problems += "; ";
        }
        result.problems += check.problem;
    }
    return result;
}

}  // namespace pelmatic::sandbox
