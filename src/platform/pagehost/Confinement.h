#pragma once
// What holds a page host once it is ready to run pages: the kernel, not the app's polls. A page
// that takes over the script engine or the document parser holds a process that reads no file,
// opens no connection and starts no process, whose memory the kernel holds at the ceiling the
// app watches, and which keeps none of the app's environment.
//
// confineHost() puts it in place for good, in this order: the environment emptied, no new
// privileges (PR_SET_NO_NEW_PRIVS), resource limits (no core file, at most kMaximumDescriptors
// descriptor numbers, no process of the host's own, and, outside the address checker's build
// whose runtime keeps terabytes of address space for its shadow, the data and address space
// held at kMaximumDataBytes and kMaximumAddressBytes), then a system-call filter that allows
// only what a host answering on its channel needs (reads and writes on the descriptors it
// has, memory, clocks, signals to itself, futexes, exit). Any other call fails with EPERM (a
// file open, a socket, a connection among them), and a call that would start a program or a
// process (execve, fork, clone, clone3 and the like) ends the host at once (SIGSYS).
// Files opened before it (the program's libraries) stay as they are.
//
// The page host calls it once, after its engine is made and before its first command; nothing
// else may undo it. Single-threaded: call it while the process has one thread.
#include <cstddef>
#include <string>

#include "platform/web/PageChannel.h"

namespace platform::pagehost {

// The host's memory: the app kills a host whose resident memory passes the channel's ceiling
// (PageProcess.h), looking in short slices; the kernel holds its data a little above it, so a
// host that grows faster than the app looks is still held, and one that grows as pages do is
// stopped by the app first, as a page over its memory (not left failing allocations). Its
// address space has room beyond that for its program and libraries, mapped but mostly not
// resident.
inline constexpr std::size_t kMaximumDataBytes = pagechannel::kMaximumHostMemoryBytes + 128 * 1024 * 1024;
inline constexpr std::size_t kMaximumAddressBytes = kMaximumDataBytes + 512 * 1024 * 1024;
// Descriptors 0 to 3: the host's channel is 3, its error output 2.
inline constexpr unsigned kMaximumDescriptors = 4;

// Confines the calling process (see above). False, with what failed in `failure`, when a part
// could not be put in place: the host then runs no page.
bool confineHost(std::string& failure);

} // namespace platform::pagehost
