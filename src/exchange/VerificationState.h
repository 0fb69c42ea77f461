#pragma once

#include <memory>
#include <string>

#include "exchange/ExchangeRecord.h"
#include "xml/XmlDocument.h"

namespace pelmatic {

// What the window keeps between commands: the last request composed, the last answer's body
// and its parsed form. The answer document does not exist until something first needs it.
class VerificationState {
  public:
    std::string sendingxmltext;
    std::string receivingxmltext;
    // What the last exchange sent and got back.
    ExchangeRecord lastExchange;

    // The answer document, created empty (no root element) on first use and kept after that.
    XmlDocument& ResponseDocument();
    bool hasResponseDocument() const { return responseDocument_ != nullptr; }

  private:
    std::unique_ptr<XmlDocument> responseDocument_;
};

}  // namespace pelmatic
