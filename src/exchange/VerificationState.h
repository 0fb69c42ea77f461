#pragma once

#include <memory>
#include <string>

#include "exchange/ExchangeRecord.h"
#include "xml/XmlDocument.h"

namespace pelmatic {

// What is kept between commands: the last request, the last answer and its document.
class VerificationState {
  public:
    std::string sendingxmltext;
    std::string receivingxmltext;
    // What the last exchange sent and got back.
    ExchangeRecord lastExchange;

    // The answer document; empty (no root element) until an answer is loaded into it.
    XmlDocument& ResponseDocument();
    bool hasResponseDocument() const { return responseDocument_ != nullptr; }

  private:
    std::unique_ptr<XmlDocument> responseDocument_;
};

}  // namespace pelmatic
