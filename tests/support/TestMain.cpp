#include <gtest/gtest.h>

#include "support/ChildProgram.h"
#include "support/ManualClockScope.h"

int main(int argc, char** argv) {
    // Started by a test as one of its child programs: run that instead of the tests.
    if (int code = 0; fwtest::runRequestedChildProgram(code))
        return code;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
