#pragma once

#include <string>
#include <string_view>

namespace pelmatic::sandbox {

// A full name split into its parts. Nothing is looked up; the gender follows the prefix only.
struct NameParts {
    std::string prefix;
    std::string first;
    std::string middle;
    std::string last;
    std::string suffix;
    std::string gender;      // "M" after Mr, "F" after Mrs, Ms or Miss, else "U"
    std::string statusCode;  // "FormatOK", or "FormatError" for a name with no part
};

// Splits at spaces: a known prefix first (Mr, Mrs, Ms, Miss, Mx, Dr, Prof, Rev, with or
// without a dot), a known suffix last (Jr, Sr, II, III, IV, PhD, MD, Esq), and of the rest the
// first word, the last word and the words between them as the middle name. "Last, First
// Middle" is read the other way round; a single word is the first name.
NameParts splitFullName(std::string_view fullName);

}  // namespace pelmatic::sandbox
