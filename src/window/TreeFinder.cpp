#include "window/TreeFinder.h"

#include <array>
#include <string>
#include <string_view>
#include <unordered_map>

namespace pelmatic {

namespace {

using NodeIndex = TreeView::NodeIndex;

constexpr std::array<unsigned char, 256> asciiLower = [] {
    std::array<unsigned char, 256> table{};
    for (int c = 0; c < 256; ++c) table[c] = (c >= 'A' && c <= 'Z') ? c + 32 : c;
    return table;
}();

// Whether a label holds the needle. An ASCII needle is compared byte by byte with ASCII case
// folded, straight on the store's UTF-8 (a byte of a multibyte character never equals an
// ASCII byte, so no match can start inside one); any other needle goes through Qt's Unicode
// case folding, which costs a conversion per label.
class LabelMatcher {
  public:
    explicit LabelMatcher(const QString& text) {
        ascii_ = true;
        for (const QChar c : text) ascii_ = ascii_ && c.unicode() < 0x80;
        if (ascii_) {
            const QByteArray bytes = text.toLatin1();
            for (const char c : bytes) needle_ += char(asciiLower[static_cast<unsigned char>(c)]);
        } else {
            text_ = text;
        }
    }

    bool matches(std::string_view label) const {
        if (!ascii_)
            return QString::fromUtf8(label.data(), qsizetype(label.size()))
                .contains(text_, Qt::CaseInsensitive);
        const std::size_t length = needle_.size();
        if (length == 0 || label.size() < length) return length == 0;
        const auto* hay = reinterpret_cast<const unsigned char*>(label.data());
        const auto* pin = reinterpret_cast<const unsigned char*>(needle_.data());
        const unsigned char first = pin[0];
        const std::size_t last = label.size() - length;
        for (std::size_t i = 0; i <= last; ++i) {
            if (asciiLower[hay[i]] != first) continue;
            std::size_t k = 1;
            while (k < length && asciiLower[hay[i + k]] == pin[k]) ++k;
            if (k == length) return true;
        }
        return false;
    }

  private:
    bool ascii_ = true;
    std::string needle_;
    QString text_;
};

}  // namespace

TreeFinder::Result TreeFinder::find(const QString& text, NodeIndex from, Direction direction,
                                    bool includeFrom) const {
    const LabelMatcher matcher(text);
    // A label shared by many nodes (the whole text of an element, given to each of its text
    // children) lies once in the store; its verdict is kept by its place there, so it is read
    // once however many nodes show it. Short labels cost less to read again than to look up.
    constexpr std::size_t sharedWorthKeeping = 256;
    std::unordered_map<const char*, bool> verdicts;
    std::size_t labelsRead = 0;
    const auto matches = [&](std::string_view label) {
        if (label.size() < sharedWorthKeeping) {
            ++labelsRead;
            return matcher.matches(label);
        }
        const auto [kept, fresh] = verdicts.try_emplace(label.data(), false);
        if (fresh) {
            ++labelsRead;
            kept->second = matcher.matches(label);
        }
        return kept->second;
    };

    // One walk in the view's order (depth first, children in row order) that counts every
    // match and notes the ones around from.
    Result first, last, after, before;
    std::size_t count = 0;
    bool passedFrom = from == 0;
    tree_.forEachInViewOrder([&](NodeIndex node, std::string_view label) {
        const bool isFrom = node == from;
        if (matches(label)) {
            ++count;
            const Result here{node, count, 0};
            if (first.node == 0) first = here;
            last = here;
            if (after.node == 0 && (passedFrom || (isFrom && includeFrom))) after = here;
            if (!passedFrom && (!isFrom || includeFrom)) before = here;
        }
        if (isFrom) passedFrom = true;
    });

    Result found = direction == Direction::Forward ? (after.node ? after : first)
                                                   : (before.node ? before : last);
    found.matches = count;
    found.labelsRead = labelsRead;
    return found;
}

}  // namespace pelmatic
