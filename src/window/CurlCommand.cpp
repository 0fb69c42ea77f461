#include "window/CurlCommand.h"

#include <algorithm>

#include "text/Utf8.h"

namespace pelmatic {

namespace {

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

// Inside single quotes a POSIX shell takes every byte as it is, newlines, $, `, \ and ! (bash
// does no history expansion there) included; only the quote itself ends the word. A pasted
// command meets the terminal first, though: a tab may complete, a carriage return may become a
// newline, other controls may be keys. And curl reads a --data-binary value that begins with @
// as a file name, and the clipboard carries text, in which bytes that are not UTF-8 cannot
// stand. Last, Linux refuses to start a program with one argument over 128 KiB. Such a body
// goes through printf instead (see below), a shell builtin that no such limit applies to.
bool pastesAsItIs(std::string_view body) {
    constexpr std::size_t argumentLimit = 64 * 1024;
    if (body.size() > argumentLimit) return false;
    if (!body.empty() && body.front() == '@') return false;
    const auto* p = reinterpret_cast<const unsigned char*>(body.data());
    const auto* const end = p + body.size();
    while (p < end) {
        if (*p < 0x80) {
            if ((*p < 0x20 && *p != '\n') || *p == 0x7f) return false;
            ++p;
            continue;
        }
        const int length = utf8::sequenceLength(p, end);
        if (length <= 0) return false;
        p += length;
    }
    return true;
}

// A printf format that prints body exactly: every byte that is not printable ASCII, and the
// three that printf or the quoting would read (\, % and '), as a three-digit octal escape,
// which POSIX printf understands in its format. The result is printable ASCII only.
std::string printfFormat(std::string_view body) {
    static const char digits[] = "01234567";
    std::string format;
    format.reserve(body.size());
    for (const char c : body) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f && c != '\\' && c != '%' && c != '\'') {
            format += c;
        } else {
            format += '\\';
            format += digits[(byte >> 6) & 7];
            format += digits[(byte >> 3) & 7];
            format += digits[byte & 7];
        }
    }
    return format;
}

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (asciiLower(a[i]) != asciiLower(b[i])) return false;
    return true;
}

}  // namespace

std::string shellQuoted(std::string_view text) {
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted += '\'';
    for (const char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += '\'';
    return quoted;
}

std::string curlCommand(std::string_view url,
                        const std::vector<std::pair<std::string, std::string>>& headers,
                        std::string_view body, std::string_view authorityFile) {
    const bool inline_ = pastesAsItIs(body);
    std::string command;
    if (!inline_) command = "printf " + shellQuoted(printfFormat(body)) + " | ";
    // --disable first: no .curlrc adds options (-L, -k, ...) behind the reader's back. Only http
    // and https, as the program itself; no -L, so no redirect is followed; no -k, so
    // certificates are checked. --url keeps a URL that begins with - from being an option.
    command += "curl --disable --proto '=http,https'";
    // The authority the program itself was told to trust (the sandbox's), else the system's.
    if (!authorityFile.empty()) command += " --cacert " + shellQuoted(authorityFile);
    command += " --url " + shellQuoted(url);
    for (const auto& [name, value] : headers)
        command += " --header " + shellQuoted(value.empty() ? name + ":" : name + ": " + value);
    // Headers the curl program adds of its own (Expect for a body over 1 KiB, its own
    // User-Agent and Accept) are taken away where the list has none, so that curl sends
    // these headers and no others.
    for (const char* own : {"User-Agent", "Accept", "Expect"}) {
        const bool listed = std::any_of(headers.begin(), headers.end(), [own](const auto& header) {
            return sameName(header.first, own);
        });
        if (!listed) command += " --header " + shellQuoted(std::string(own) + ":");
    }
    command += " --data-binary ";
    command += inline_ ? shellQuoted(body) : std::string("@-");
    return command;
}

}  // namespace pelmatic
