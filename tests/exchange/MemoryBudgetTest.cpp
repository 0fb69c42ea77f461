// The memory budget of a shown answer: the cost estimates bound what the document and the tree
// really take, an answer over the budget (or over the size cap once decoded) is refused with
// everything kept, and memory running out at any stage is told as such with everything kept
// and the next exchange working.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "AddressSpaceLimit.h"
#include "ExchangeFixture.h"
#include "exchange/MemoryBudget.h"
#include "tree/ResponseFieldLookup.h"
#include "tree/ResponseTree.h"

namespace pelmatic {
namespace {

using test::contains;

std::string repeated(std::string_view piece, std::size_t times) {
    std::string text = "<r>";
    text.reserve(piece.size() * times + 8);
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text + "</r>";
}

struct Shape {
    const char* what;
    std::string text;
};

std::vector<Shape> shapes() {
    constexpr std::size_t n = 20000;
    return {
        {"empty elements", repeated("<a/>", n)},
        {"elements with text", repeated("<a>x</a>", n)},
        {"texts ending in '>'", repeated("<a>x></a>", n)},
        {"text between elements", repeated("x<a/>y", n)},
        {"attributes", repeated("<a b=\"1\" c='2'/>", n)},
        {"comments, CDATA, instructions", repeated("<!--c--><![CDATA[d]]><?p q?>", n)},
        {"records", repeated("<Record><City>Springfield</City><Zip>62704</Zip></Record>", n)},
        {"nested", repeated("<a><b><c>t</c></b>u</a>", n)},
        {"one long text", repeated(std::string(1 << 20, 'x'), 1)},
        {"empty grandchildren", "<r>" + repeated("<a/>", n) + "</r>"},
    };
}

// The document's cost bounds what its load held at its peak (the parser's allocations
// included); the two costs together are within half as much again, either way, of what the
// document and the tree take, so an answer is neither let in to run out of memory nor refused
// when it fits.
TEST(MemoryBudget, CostsBoundWhatTheDocumentAndTheTreeTake) {
    for (const Shape& shape : shapes()) {
        SCOPED_TRACE(shape.what);
        XmlDocument document;
        ASSERT_TRUE(document.loadXML(shape.text)) << document.lastError().reason;
        const std::size_t documentEstimate = MemoryBudget::documentCost(shape.text);
        EXPECT_GE(documentEstimate, document.lastLoadPeakBytes());
        TreeView tree;
        ASSERT_TRUE(CreateNodes(document, tree));
        const std::size_t estimate =
            documentEstimate + MemoryBudget::treeCost(document, shape.text.size());
        const std::size_t taken = document.lastLoadPeakBytes() + tree.memoryBytes();
        EXPECT_GE(estimate + estimate / 2, taken);
        EXPECT_LE(estimate, taken + taken / 2);
    }
}

// The document's bound counted eight bytes at a time, against the same count a byte at a time,
// for texts of every length up to 40 made of the bytes it looks at, and never above its bound.
TEST(MemoryBudget, DocumentCostCountsEveryByteWhereverItFalls) {
    const auto byteAtATime = [](std::string_view text) {
        std::size_t opens = 0, endTags = 0, textEnds = 0, closes = 0;
        char before = '>';
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '<') {
                ++opens;
                endTags += i + 1 < text.size() && text[i + 1] == '/';
                textEnds += before != '>';
            }
            closes += text[i] == '>';
            before = text[i];
        }
        const std::size_t nodes =
            opens - endTags + textEnds + (closes > opens ? closes - opens : 0) + 1;
        return text.size() + (256 << 10) + nodes * 16;
    };
    std::mt19937 random(7);
    const char alphabet[] = "<>/=x";
    for (std::size_t length = 0; length <= 40; ++length)
        for (int round = 0; round < 50; ++round) {
            std::string text(length, ' ');
            for (char& c : text) c = alphabet[random() % 5];
            ASSERT_EQ(MemoryBudget::documentCost(text), byteAtATime(text)) << text;
            ASSERT_LE(byteAtATime(text), MemoryBudget::documentCostBound(length)) << text;
        }
    for (const std::string& worst : {std::string(41, '<'), std::string(41, '>'), std::string("<")})
        ASSERT_LE(byteAtATime(worst), MemoryBudget::documentCostBound(worst.size())) << worst;
}

TEST(MemoryBudget, DefaultIsAtMostTwoGibibytesAndAQuarterOfTheMachine) {
    const std::size_t budget = MemoryBudget::defaultBytes();
    const std::size_t machine =
        std::size_t(sysconf(_SC_PHYS_PAGES)) * std::size_t(sysconf(_SC_PAGESIZE));
    EXPECT_GT(budget, 0u);
    EXPECT_LE(budget, std::size_t{2} << 30);
    EXPECT_LE(budget, machine / 4);
}

class MemoryBudgetExchange : public test::ExchangeFixture {
  protected:
    double verifyWithin(std::size_t budget) {
        const AcceptedEndpoints endpoints(loopbackUrls());
        ExchangeContext context{endpoints, state, tree,
                                [this](const std::string& message) { messages.push_back(message); },
                                options};
        context.memoryBudget = budget;
        return VerifyXML(request, primary.url(), context);
    }
};

TEST_F(MemoryBudgetExchange, AnAnswerOverTheBudgetIsRefusedWithEverythingKept) {
    const test::ExchangeOutcome first = primeWithFirstAnswer();
    const std::string large = repeated("<Record><City>Elsewhere</City></Record>", 50000);
    primary.answerWith(test::xmlAnswer(large));

    verifyWithin(4 << 20);
    EXPECT_EQ(state.lastExchange.outcome, ExchangeOutcome::OutOfBudget);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(contains(messages[0], "memory budget is 4 MiB")) << messages[0];
    EXPECT_TRUE(contains(messages[0], "previous answer and the tree are kept")) << messages[0];
    EXPECT_EQ(outcome(), first);

    // Within a budget it fits, the same answer is shown.
    messages.clear();
    verifyWithin(std::size_t{1} << 30);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(state.lastExchange.outcome, ExchangeOutcome::Answered);
    EXPECT_EQ(state.receivingxmltext, large);
    EXPECT_EQ(GetNode(state.ResponseDocument(), "City"), "Elsewhere");
}

TEST_F(MemoryBudgetExchange, AnAnswerThatFitsOnlyAloneReplacesTheShownOneAfterLettingItGo) {
    const std::string large = repeated("<Record><City>Elsewhere</City></Record>", 20000);
    XmlDocument probe;
    ASSERT_TRUE(probe.loadXML(large));
    const std::size_t alone =
        MemoryBudget::documentCost(large) + MemoryBudget::treeCost(probe, large.size());
    primary.answerWith(test::xmlAnswer(large));
    verifyWithin(2 * alone);
    ASSERT_EQ(state.lastExchange.outcome, ExchangeOutcome::Answered);

    // The same answer again: it fits the budget alone, not beside itself.
    std::string text = large;
    const auto result = MemoryBudget::adoptAnswer(text, state, tree, alone + alone / 2);
    EXPECT_EQ(result.outcome, MemoryBudget::Adoption::Shown);
    EXPECT_TRUE(result.releasedPrevious);
    EXPECT_EQ(state.receivingxmltext, large);
    EXPECT_EQ(tree.childCount(tree.child(0, 0)), 20000u);
}

// Text that passes the size cap once decoded is refused as too large with everything kept, though
// its bytes were under the cap: the decoding stops there, before a byte that fails past it.
TEST_F(MemoryBudgetExchange, DecodedTextOverTheSizeCapIsRefusedWithEverythingKept) {
    const test::ExchangeOutcome first = primeWithFirstAnswer();
    options.maxResponseBytes = 4000;
    const struct {
        const char* charset;
        std::string body;
    } cases[] = {
        // 3,000 bytes of Latin-1 become 6,000 bytes of UTF-8.
        {"iso-8859-1", "<a>" + std::string(3000, '\xE9') + "</a>"},
        // 3,000 euro signs become 9,000 bytes before the byte windows-1252 lacks.
        {"windows-1252", "<a>" + std::string(3000, '\x80') + "\x81</a>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.charset);
        test::CannedAnswer answer = test::xmlAnswer(c.body);
        answer.contentType = std::string("text/xml; charset=") + c.charset;
        primary.answerWith(answer);
        messages.clear();

        verifyWithin(std::size_t{1} << 30);
        EXPECT_EQ(state.lastExchange.outcome, ExchangeOutcome::OutOfBudget);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_TRUE(contains(messages[0], "once decoded")) << messages[0];
        EXPECT_EQ(outcome(), first);
    }
}

// The text kept for a look at an answer that is not text holds to the memory budget, cut
// between characters; the place told is still the bad byte's.
TEST_F(MemoryBudgetExchange, TheTextKeptOfARefusedAnswerHoldsToTheBudget) {
    const std::string body = "<a>" + std::string(3000, '\x80') + "\x81</a>";  // 3000 euro signs
    test::CannedAnswer answer = test::xmlAnswer(body);
    answer.contentType = "text/xml; charset=windows-1252";
    primary.answerWith(answer);

    const std::size_t budget = 4096;
    verifyWithin(budget);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(contains(messages[0], "line 1, column 9004")) << messages[0];
    EXPECT_EQ(state.lastExchange.outcome, ExchangeOutcome::NotWellFormed);
    EXPECT_LE(state.receivingxmltext.size(), budget);
    EXPECT_GT(state.receivingxmltext.size(), budget - 8);
    EXPECT_TRUE(state.receivingxmltext.starts_with("<a>\xE2\x82\xAC"));
    EXPECT_TRUE(state.receivingxmltext.ends_with("\xEF\xBF\xBD"));
    EXPECT_EQ(state.lastExchange.responseBytes, body);
}

// Memory running out, with the address space of a child process limited: each stage ends in a
// message that says so, the previous answer, document and tree are kept, and the next exchange
// works. The child's exit status says which check failed.
enum ChildCheck {
    Passed = 0,
    NotToldAsOutOfMemory = 1,
    PreviousNotKept = 2,
    NextExchangeFailed = 3,
};

class MemoryExhaustion : public MemoryBudgetExchange {
  protected:
    void SetUp() override {
        if (!test::addressSpaceCanBeLimited)
            GTEST_SKIP() << "AddressSanitizer reserves the address space a limit would bound";
    }

    // Primes the first answer, then answers with `answer` under the limit and checks. The
    // server runs in this process, the exchanges in the child: it answers the first request
    // after the priming with `answer` and every later one with a small answer.
    void answerOnceThenSmall(test::CannedAnswer answer) {
        primary.setAnswer(
            [answer, served = std::make_shared<int>(0)](const test::ReceivedRequest&) {
                return (*served)++ == 0 ? answer : test::xmlAnswer(test::firstAnswer + " ");
            });
    }

    int runStage(std::size_t headroom, std::string answer) {
        const test::ExchangeOutcome first = primeWithFirstAnswer();
        answerOnceThenSmall(test::xmlAnswer(std::move(answer)));
        std::string refused;
        return test::inChildWithAddressSpaceLimit(
            headroom, [] {},
            [&] {
                messages.clear();
                verifyWithin(std::size_t{1} << 40);
                if (state.lastExchange.outcome != ExchangeOutcome::OutOfBudget ||
                    messages.size() != 1 || !contains(messages[0], "Memory ran out"))
                    return int(NotToldAsOutOfMemory);
                if (!(outcome() == first)) return int(PreviousNotKept);
                messages.clear();
                verifyWithin(std::size_t{1} << 40);
                if (!messages.empty() || state.receivingxmltext != test::firstAnswer + " ")
                    return int(NextExchangeFailed);
                return int(Passed);
            });
    }
};

TEST_F(MemoryExhaustion, InTheParse) {
    // 16 MB of empty elements: the parser needs about 270 MB for their nodes.
    EXPECT_EQ(runStage(96 << 20, repeated("<a/>", 4'000'000)), Passed);
}

TEST_F(MemoryExhaustion, InTheTreeBuild) {
    // The document fits in what the limit leaves (about 140 MB); its two million tree nodes
    // do not.
    const std::string answer = repeated("<a>x</a>", 1'000'000);
    const std::size_t headroom = 3 * answer.size() + MemoryBudget::documentCost(answer);
    EXPECT_EQ(runStage(headroom, answer), Passed);
}

TEST_F(MemoryExhaustion, InTheDecode) {
    // 48 MB of Latin-1 arrive within the limit; the 96 MB of text they decode to do not.
    std::string body = "<a>" + std::string(48 << 20, '\xE9') + "</a>";
    test::CannedAnswer answer = test::xmlAnswer(std::move(body));
    answer.contentType = "text/xml; charset=iso-8859-1";
    const test::ExchangeOutcome first = primeWithFirstAnswer();
    answerOnceThenSmall(answer);
    const int status = test::inChildWithAddressSpaceLimit(
        150 << 20, [] {},
        [&] {
            messages.clear();
            verifyWithin(std::size_t{1} << 40);
            if (messages.size() != 1 || !contains(messages[0], "Memory ran out"))
                return int(NotToldAsOutOfMemory);
            if (!(outcome() == first)) return int(PreviousNotKept);
            messages.clear();
            verifyWithin(std::size_t{1} << 40);
            return messages.empty() && state.receivingxmltext == test::firstAnswer + " "
                       ? int(Passed)
                       : int(NextExchangeFailed);
        });
    EXPECT_EQ(status, Passed);
}

}  // namespace
}  // namespace pelmatic
