#pragma once
// Work that the foundation (which sits below the run loop) runs on threads of its own, such as
// the user defaults' writes as the application leaves, counted where a program that waits to
// come to rest looks: the run loop installs its count of background work here when it is part
// of the program. Without it, nothing is counted.
namespace platform {

struct BackgroundWorkCounter {
    void (*begin)();
    void (*end)();
};

// Installed once by the run loop. Any thread.
void setBackgroundWorkCounter(BackgroundWorkCounter counter);

// One piece of work begins or ends (each begin has exactly one end); nothing without an
// installed counter. Any thread.
void countBackgroundWorkBegun();
void countBackgroundWorkEnded();

} // namespace platform
