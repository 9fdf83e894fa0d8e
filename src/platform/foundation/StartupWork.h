#pragma once
// Set-up a program starts first thing, on a thread of its own, so that the first use of what
// takes milliseconds to set up (a library's global state, its algorithms) finds it done. The
// set-ups run one after another, in the order they were started, on one thread (a set-up started
// after that thread ran out of work starts another). Each such thread is joined at the process's
// exit before the libraries' own clean-up runs (the joining is registered on the first call,
// after the libraries registered theirs), so that the clean-up sees everything the thread made;
// set-ups still waiting or under way at the exit are waited for. Any thread.
#include <functional>

namespace platform {

void startStartupWork(std::function<void()> work);

} // namespace platform
