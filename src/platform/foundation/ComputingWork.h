#pragma once
// Work that the application runs on a thread of its own and that computes rather than waits (a
// set-up, a module loading, a statement or file command running, a picture decoding, a reply
// being made) marks itself while it runs, with a ComputingWork::Scope on the thread that runs
// it. A program that waits for the application to come to rest (the runner's settle on the
// manual clock) looks at the marked work: while it uses CPU time, or waits for a processor or
// the disk, it is running, however slowly a busy machine runs it. A marked thread that waits for
// anything else (a server, a lock, a timer) is not taken for work, and threads that no mark
// covers (another library's, the program's own helpers) are never looked at, however busy they
// are. Any thread.
#include <cstdint>

namespace platform {

class ComputingWork {
public:
    // Marks the calling thread's work from construction to destruction. Scopes nest: an inner
    // one on a thread already marked adds nothing.
    class Scope {
    public:
        Scope();
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
    };

    // What the marked work is doing at one look.
    struct Look {
        // The CPU time, in nanoseconds, that marked work has used so far on every thread: the
        // scopes that ended and those still open. It never falls; it grows only while marked
        // work runs on a processor.
        std::uint64_t usedNanoseconds = 0;
        // Whether a marked thread is ready to run but waits for a processor (a machine whose
        // processors are all taken can keep it waiting for seconds), or waits for the disk.
        bool waitsForProcessorOrDisk = false;
    };
    static Look look();
};

} // namespace platform
