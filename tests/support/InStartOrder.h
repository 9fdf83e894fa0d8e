#pragma once
#include "platform/runloop/ArrivalOrder.h"

namespace fwtest {

// Turns the main thread's line of answers on for one test.
struct InStartOrder {
    InStartOrder() { platform::ArrivalOrder::setInStartOrder(true); }
    ~InStartOrder() { platform::ArrivalOrder::setInStartOrder(false); }
    InStartOrder(const InStartOrder&) = delete;
    InStartOrder& operator=(const InStartOrder&) = delete;
};

} // namespace fwtest
