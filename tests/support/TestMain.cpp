#include <gtest/gtest.h>

#include "platform/media/Demuxer.h"
#include "platform/media/SoundDecoder.h"
#include "support/ChildProgram.h"
#include "support/ManualClockScope.h"

int main(int argc, char** argv) {
    // Started by a test as one of its child programs: run that instead of the tests.
    if (int code = 0; fwtest::runRequestedChildProgram(code))
        return code;
    // The media modules load off the main thread, and a movie is read once its module is there:
    // the tests start with them loaded, so that a test that plays media and runs the loop until
    // it is idle finds the movie read, whichever test comes first. A child program (a fresh
    // process, as an application is) loads them as it goes.
    (void)platform::demuxer();
    (void)platform::soundDecoder();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
