#pragma once
#include "platform/foundation/WorkInFlight.h"

namespace fwtest {

// Turns the main thread's line of answers on for one test.
struct InStartOrder {
    InStartOrder() { platform::WorkInFlight::setAnswersInStartOrder(true); }
    ~InStartOrder() { platform::WorkInFlight::setAnswersInStartOrder(false); }
    InStartOrder(const InStartOrder&) = delete;
    InStartOrder& operator=(const InStartOrder&) = delete;
};

} // namespace fwtest
