#include "sandbox/RequestReader.h"

#include "request/RequestComposer.h"
#include "xml/XmlDocument.h"

namespace pelmatic::sandbox {

namespace {

// Text, CDATA and comments are named with a "#"; elements (and processing instructions, which
// a request has no use for either) by their tag or target.
bool isElement(const XmlNode& node) {
    const std::string_view name = node.NodeName();
    return !name.empty() && name.front() != '#';
}

// A node as the message names it: <Tag> for an element, else its node name.
std::string shown(const XmlNode& node) {
    const std::string name(node.NodeName());
    return name.front() == '#' ? name : "<" + name + ">";
}

RequestProblem layoutProblem(std::string message) {
    return {"NotTheRecordLayout", std::move(message)};
}

// The element's text, or why it is not an element of text only.
// "<name>". Appended rather than added to a literal, which GCC 12 warns of wrongly
// (-Wrestrict) in a release build.
std::string tagOf(std::string_view name) {
    std::string tag;
    tag.reserve(name.size() + 2);
    tag.push_back('<');
    tag.append(name);
    tag.push_back('>');
    return tag;
}

std::variant<std::string, RequestProblem> textOnly(const XmlNode& element) {
    const XmlNodeList children = element.childNodes();
    for (std::size_t i = 0;; ++i) {
        const XmlNode child = children.item(i);
        if (child.isNull()) break;
        if (isElement(child))
            return layoutProblem(tagOf(element.NodeName()) + " holds the element " + shown(child) +
                                 "; it may hold text only");
    }
    return element.Text();
}

}  // namespace

std::variant<SandboxRequest, RequestProblem> readRequest(std::string_view body) {
    XmlDocument document;
    if (!document.loadXML(body)) {
        const XmlParseError& error = document.lastError();
        return RequestProblem{"NotWellFormed",
                              "the request is not well-formed XML: " + error.reason + " (line " +
                                  std::to_string(error.line) + ", column " +
                                  std::to_string(error.column) + ")"};
    }
    const XmlNode root = document.documentElement();
    if (!root.hasName("RecordSet"))
        return layoutProblem("the root element is " + shown(root) + ", not <RecordSet>");

    // RecordSet holds exactly CustomerID and Record, and nothing else beside them.
    const XmlNodeList parts = root.childNodes();
    const XmlNode customer = parts.item(0);
    const XmlNode record = parts.item(1);
    if (customer.isNull() || !customer.hasName("CustomerID"))
        return layoutProblem("<RecordSet> must begin with <CustomerID>, not " +
                             (customer.isNull() ? std::string("nothing") : shown(customer)));
    if (record.isNull() || !record.hasName("Record"))
        return layoutProblem("<CustomerID> must be followed by <Record>, not " +
                             (record.isNull() ? std::string("nothing") : shown(record)));
    if (const XmlNode extra = parts.item(2); !extra.isNull())
        return layoutProblem("<RecordSet> holds " + shown(extra) +
                             " after <Record>; it may hold only <CustomerID> and <Record>");

    SandboxRequest request;
    auto customerText = textOnly(customer);
    if (auto* problem = std::get_if<RequestProblem>(&customerText)) return std::move(*problem);
    request.customerId = std::move(std::get<std::string>(customerText));

    const auto layout = recordLayout();
    request.values.reserve(layout.size());
    const XmlNodeList elements = record.childNodes();
    for (std::size_t i = 0; i < layout.size(); ++i) {
        const XmlNode element = elements.item(i);
        const auto expected = [&] { return tagOf(layout[i].name); };
        if (element.isNull())
            return layoutProblem("<Record> ends after " + std::to_string(i) +
                                 " elements; element " + std::to_string(i + 1) + " must be " +
                                 expected() + " (the record has " + std::to_string(layout.size()) +
                                 ")");
        if (!element.hasName(layout[i].name))
            return layoutProblem("element " + std::to_string(i + 1) + " of <Record> is " +
                                 shown(element) + ", not " + expected());
        auto text = textOnly(element);
        if (auto* problem = std::get_if<RequestProblem>(&text)) return std::move(*problem);
        request.values.push_back(std::move(std::get<std::string>(text)));
    }
    if (const XmlNode extra = elements.item(layout.size()); !extra.isNull())
        return layoutProblem("<Record> holds " + shown(extra) + " after its " +
                             std::to_string(layout.size()) + " elements");
    return request;
}

}  // namespace pelmatic::sandbox
