#include "exchange/VerificationState.h"

namespace pelmatic {

XmlDocument& VerificationState::ResponseDocument() {
    if (!responseDocument_) responseDocument_ = std::make_unique<XmlDocument>();
    return *responseDocument_;
}

}  // namespace pelmatic
