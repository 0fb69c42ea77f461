#include "exchange/VerificationState.h"

namespace pelmatic {

// Made on first use, not with the state, so that starting the window makes no document; kept
// after that, so that every answer is loaded into the same one.
XmlDocument& VerificationState::ResponseDocument() {
    if (!responseDocument_) responseDocument_ = std::make_unique<XmlDocument>();
    return *responseDocument_;
}

}  // namespace pelmatic
