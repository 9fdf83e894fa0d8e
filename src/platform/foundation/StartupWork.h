#pragma once
// Set-up a program starts first thing, on threads of their own, so that the first use of what
// takes milliseconds to set up (a library's global state, its algorithms) finds it done. Each
// such thread is joined at the process's exit before the libraries' own clean-up runs (the
// joining is registered on the first call, after the libraries registered theirs), so that the
// clean-up sees everything the thread made; a set-up still under way at the exit is waited for.
// Any thread.
#include <functional>

namespace platform {

void startStartupWork(std::function<void()> work);

} // namespace platform
