#pragma once
// The mixed use of the application that the long runs drive on the manual clock (the
// mixed-use test and the memory benchmark): rounds of a wait, then one of the steps below,
// drawn by the run's own seeded generator.
#include <vector>

namespace fwtest {

inline constexpr const char* kRoundWait = "wait 25";
// What a person does between two waits; one is drawn for each round.
inline const std::vector<std::vector<const char*>> kMixedUseSteps = {
    {"tap Ad", "wait 3", "tap Done", "tap Back", "tap Close", "screen"},
    {"background", "wait 2", "foreground"},
    {"tap Storage", "tap Storage"},
    {"screen"},
};

} // namespace fwtest
