#pragma once
// The run loops of worker threads (Thread), which are work in flight for the main run loop
// (WorkInFlight, Busy) while they are awake: from a worker's start, and from each task or signal
// that reaches its loop, until the loop next waits with nothing to do. RunLoop keeps the table
// and marks a loop awake as work reaches it; Thread enters its loop as it starts and takes it out
// as it ends. Safe from any thread.
namespace platform {

class RunLoop;

struct WorkerLoops {
    // `loop` is a worker's, in flight from now until it first waits with nothing to do.
    static void begin(RunLoop& loop);
    // `loop`'s worker has ended: what it was in flight for ends with it.
    static void end(RunLoop& loop);
};

} // namespace platform
