#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "LoopbackHttpServer.h"
#include "TestCertificates.h"
#include "exchange/VerificationExchange.h"
#include "exchange/VerificationState.h"
#include "request/RequestComposer.h"
#include "shared/AcceptedEndpoints.h"
#include "tree/TreeView.h"

namespace pelmatic::test {

// The answer of the first, successful exchange that most tests start from.
inline const std::string firstAnswer =
    "<?xml version=\"1.0\"?><RecordSet><Record><City>Springfield</City><Zip>62704</Zip>"
    "</Record><Status>OK</Status></RecordSet>";

// What an exchange may change: the kept answer text, the answer document and the tree.
struct ExchangeOutcome {
    std::string receivingxmltext;
    bool documentExists = false;
    std::string rootName;
    std::string rootText;
    std::string tree;  // depth-first "key=label" lines

    bool operator==(const ExchangeOutcome&) const = default;
};

inline void PrintTo(const ExchangeOutcome& outcome, std::ostream* out) {
    *out << "{text: \"" << outcome.receivingxmltext << "\", root: " << outcome.rootName
         << ", tree:\n"
         << outcome.tree << "}";
}

inline std::string dumpTree(const TreeView& tree, TreeView::NodeIndex parent = 0, int depth = 0) {
    std::string out;
    for (std::size_t row = 0; row < tree.childCount(parent); ++row) {
        const TreeView::NodeIndex node = tree.child(parent, row);
        out += std::string(static_cast<std::size_t>(depth) * 2, ' ') + std::string(tree.Key(node)) +
               "=" + std::string(tree.Text(node)) + "\n";
        out += dumpTree(tree, node, depth + 1);
    }
    return out;
}

// A primary http server, a secure one and the loopback endpoint list over them, in the order of
// the built-in list: http on the primary host, https on the primary host, http on the secondary
// host (here another listener on 127.0.0.1: the tests reach no address but 127.0.0.1).
class ExchangeFixture : public ::testing::Test {
  protected:
    ExchangeFixture() {
        primary.answerWith(xmlAnswer(firstAnswer));
        secure.answerWith(xmlAnswer(firstAnswer));
        secondary.answerWith(xmlAnswer(firstAnswer));
        options.connectTimeout = std::chrono::milliseconds(800);
        options.stallTimeout = std::chrono::seconds(1);
        options.caBundlePath = TestCertificates::shared().authorityFile();

        InputFieldSet fields;
        fields.customerId = "CUST-7";
        fields.fullName = "Zo\xC3\xAB O'Brien & Sons <Ltd>";
        fields.address =
            "Stra\xC3\x9F"
            "e 5";
        fields.city = "Springfield";
        fields.zip = "62704";
        request = CreateSendingXML(fields);
    }

    std::vector<std::string> loopbackUrls() const {
        return {primary.url(), secure.url(), secondary.url()};
    }

    // One VerifyXML against the loopback list plus any extra accepted URLs.
    double verify(const std::string& url, const std::vector<std::string>& extraAccepted = {}) {
        std::vector<std::string> urls = loopbackUrls();
        urls.insert(urls.end(), extraAccepted.begin(), extraAccepted.end());
        const AcceptedEndpoints endpoints(urls);
        ExchangeContext context{endpoints, state, tree,
                                [this](const std::string& message) { messages.push_back(message); },
                                options};
        return VerifyXML(request, url, context);
    }

    ExchangeOutcome outcome() {
        ExchangeOutcome o;
        o.receivingxmltext = state.receivingxmltext;
        o.documentExists = state.hasResponseDocument();
        if (o.documentExists) {
            const XmlNode root = state.ResponseDocument().documentElement();
            o.rootName = std::string(root.NodeName());
            o.rootText = root.Text();
        }
        o.tree = dumpTree(tree);
        return o;
    }

    // A first exchange that succeeds, so that a later failure has something to keep.
    ExchangeOutcome primeWithFirstAnswer() {
        EXPECT_GT(verify(primary.url()), 0.0);
        EXPECT_TRUE(messages.empty());
        messages.clear();
        const ExchangeOutcome first = outcome();
        EXPECT_EQ(first.receivingxmltext, firstAnswer);
        EXPECT_EQ(first.rootName, "RecordSet");
        return first;
    }

    LoopbackHttpServer primary;
    LoopbackHttpServer secure{TestCertificates::shared().loopback()};
    LoopbackHttpServer secondary;
    HttpOptions options;
    std::string request;
    VerificationState state;
    TreeView tree;
    std::vector<std::string> messages;
};

inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace pelmatic::test
