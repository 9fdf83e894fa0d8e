#pragma once
// The one registry of work in flight: what the program has under way that will come back to the
// main run loop later, kept where the main run loop reads it to tell whether the program is idle
// (RunLoop::isIdle, RunLoop::runUntilIdle). The platform's asynchronous pieces register here as
// they start work: a connection for each request, a worker that is woken for work, a download or
// a decoding on a thread of its own, a writer that runs as the application leaves. Clients that
// hand work to threads of their own register it the same way.
//
// A Token stands for one piece of work from begin() until it ends (end() or its destruction).
// What it does while open is chosen when it begins:
//  - Busy: the main run loop is not idle while it is open. A token whose work has been written
//    off as silent (a server that accepts and never answers) no longer keeps the loop busy until
//    it answers again (answered()).
//  - InLine: its answers come back to the main run loop in the order the work began, when that
//    order is on (setAnswersInStartOrder, the manual clock's runs): each answer runs, on a turn
//    of the main loop that has nothing else to do, only once every piece of work begun before it
//    has ended and its answers have run, so the main thread sees the same sequence however fast
//    each piece ran. The work itself still runs side by side. With the order off (the default)
//    answers are queued as they come.
//
// Two more kinds of work register here without a token:
//  - Computing: a thread that computes for the program (a set-up, a statement, a decoding, a
//    reply being made) marks itself while it does, so a wait for idle sees it run however slowly
//    a busy machine runs it. A marked thread that waits for anything else is not taken for work.
//  - Held messages: a place where a message waits for a timer to carry it on (a page's queue
//    that a bridge drains on a repeating timer) registers a probe; nothing else counts such a
//    message as work, so whoever moves the manual clock asks anyMessageHeld().
//
// The registry sits below the run loop; the run loop connects it to the main loop once it is
// part of the program (setMainLoop). Without it, answers and later-turn work are dropped.
// Everything here is safe from any thread unless it says otherwise.
#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

class WorkInFlight {
public:
    using Task = std::function<void()>;
    // What an open token does (combined with |).
    enum Role : unsigned { Busy = 1, InLine = 2 };

    // One piece of work in flight. Move-only; an empty token (default) stands for nothing.
    class Token {
    public:
        Token() = default;
        ~Token() { end(); }
        Token(Token&& other) noexcept;
        Token& operator=(Token&& other) noexcept;
        Token(const Token&) = delete;
        Token& operator=(const Token&) = delete;

        // Whether it stands for work (it may have ended since).
        explicit operator bool() const { return id_ != 0; }
        // Whether its answers take their place in the line (InLine, with the order on).
        bool inLine() const { return inLine_; }
        // A sign of life from the work (a piece of a reply): a written-off token keeps the loop
        // busy again.
        void answered() const;
        // Queues `task` on the main run loop: in the token's turn when it is in line, else as it
        // comes.
        void handBack(Task task) const;
        // The work hands back nothing more. Its place in the line closes once the main thread has
        // run what it handed back. Ending twice is harmless.
        void end() const;

    private:
        friend class WorkInFlight;
        Token(std::uint64_t id, bool busy, bool inLine) : id_(id), busy_(busy), inLine_(inLine) {}
        std::uint64_t id_ = 0;
        bool busy_ = false;
        bool inLine_ = false;
    };

    // Begins a piece of work with `roles` (Busy, InLine or both). The line's order is the order
    // of these calls.
    static Token begin(unsigned roles);

    // Whether InLine answers come back in the order their work began. Main thread, before the
    // work it orders begins.
    static void setAnswersInStartOrder(bool inStartOrder);
    static bool answersInStartOrder();

    // Marks the calling thread's work as computing from construction to destruction. Scopes nest:
    // an inner one on a thread already marked adds nothing. Its end comes before whatever the
    // marked work set off next (an in-process server's reply going out) in every thread that
    // calls observeEndedComputing() after seeing it (the transport, as a reply arrives), so
    // what a server's handler read is ordered before what the client does with its reply.
    class Computing {
    public:
        Computing();
        ~Computing();
        Computing(const Computing&) = delete;
        Computing& operator=(const Computing&) = delete;
    };
    static void observeEndedComputing();

    // A place that may hold a message for a timer to carry on: its probe is asked until the
    // registration is destroyed. Probes are asked on the main thread only (a probe may read a
    // page), and must stay cheap and hold their object weakly.
    using Probe = std::function<bool()>;
    class MessageHolder {
    public:
        ~MessageHolder();
        MessageHolder(const MessageHolder&) = delete;
        MessageHolder& operator=(const MessageHolder&) = delete;

    private:
        friend class WorkInFlight;
        explicit MessageHolder(std::shared_ptr<const Probe> probe) : probe_(std::move(probe)) {}
        std::shared_ptr<const Probe> probe_;
    };
    static std::unique_ptr<MessageHolder> holdsMessagesWhile(Probe probe);
    // Whether any registered place holds a message now. Main thread.
    static bool anyMessageHeld();
    // Number of registered places.
    static std::size_t messageHolderCount();

    // Queues `task` for a later turn of the main run loop, as it comes; false (and `task`
    // dropped) when no run loop is connected.
    static bool performOnMainLater(Task task);

    // ---- What the run loop reads and does ----

    // The main loop's ways in, set once by the run loop.
    struct MainLoop {
        void (*perform)(Task task);         // on a later turn
        void (*performWhenIdle)(Task task); // on a turn that finds nothing else to do
        void (*wakeUp)();                   // ends a wait of the main loop
    };
    static void setMainLoop(MainLoop loop);

    // Whether nothing in flight keeps the main loop busy: no open Busy token but those written
    // off (and silent since), no answer held for work begun before its own.
    static bool idle();
    // Open Busy tokens, written off or not.
    static std::size_t busyCount();
    // Answers held for work begun before theirs.
    static std::size_t heldAnswerCount();
    // Changes whenever Busy work begins, answers or ends: a sign of life.
    static std::uint64_t progress();
    // What the computing work is doing at one look.
    struct ComputingLook {
        // The CPU time, in nanoseconds, that marked work has used so far on every thread; it
        // never falls, and grows only while marked work runs on a processor.
        std::uint64_t usedNanoseconds = 0;
        // Whether a marked thread is ready to run but waits for a processor (a machine whose
        // processors are all taken can keep it waiting for seconds), or waits for the disk.
        bool waitsForProcessorOrDisk = false;
    };
    static ComputingLook lookAtComputing();
    // Writes off what is in flight as silent: every open Busy token stops keeping the loop busy
    // until it answers, and every place in the line is passed over, so the answers that waited
    // behind silent work go on.
    static void writeOff();
};

} // namespace platform
