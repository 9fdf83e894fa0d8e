#pragma once
// A shared module loaded while the process runs (the media demuxer, the sound decoder), so that
// its libraries are not loaded at start. Loading one pulls in a hundred libraries or more and
// takes tens of milliseconds, so it never runs on the main thread: it runs on a start-up thread
// (StartupWork.h), started ahead of the module's first use by preload(), or by that first use.
//
// A user on the main thread that cannot do without the module (an audio file opened there)
// waits for the load under way on the other thread; one that can go on later asks whenLoaded()
// to be called back instead, so the main thread keeps answering meanwhile (the movie player
// does). Off the main thread, a first use that finds no load under way loads the module itself.
//
// A module is loaded at most once and stays loaded for the rest of the process; a module or an
// entry function that is missing is said once in the log and answers nullptr from then on. One
// Module object stands for its file for the life of the process (keep it in a function-local
// static). Any thread.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace platform {

class Module {
public:
    // The module at `path`, whose function `function` answers its entry points; `what` names
    // it in the log.
    Module(const char* path, const char* function, std::string what);
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // Starts loading the module on a start-up thread, unless it is loaded or being loaded.
    void preload();
    // Whether a load has been asked for (by preload() or a first use), whether or not it has ended.
    bool loadStarted() const;
    // Whether the load has ended (the module may still be missing).
    bool isLoaded() const;
    // The module's entry function, loading it first when needed: on the main thread by waiting
    // for a load on a start-up thread, never by loading it there. nullptr when it is missing.
    void* entryFunction();
    // Calls `then` once the load has ended: at once on this thread when it has, otherwise on
    // the thread that loaded it (which starts loading now unless it was). `then` should only
    // hand work on, as the loading thread goes on to its other set-ups.
    void whenLoaded(std::function<void()> then);
    // The thread that loaded the module, once it has (for checks that it was not the main one).
    std::optional<std::thread::id> loadingThread() const;
    // Whether the thread that loaded it was the process's main thread.
    bool loadedOnMainThread() const;

private:
    // Queued: preload() handed the load to a start-up thread, which has not begun it.
    enum class State { NotStarted, Queued, Loading, Loaded };

    // The start-up thread's load, unless another thread took it over.
    void loadQueued();
    // Loads the module on this thread (the state being Loading) and tells whoever waits.
    void runLoad();

    const char* path_;
    const char* function_;
    std::string what_;
    mutable std::mutex mutex_;
    std::condition_variable loaded_;
    State state_ = State::NotStarted;
    void* entry_ = nullptr;
    std::optional<std::thread::id> loadingThread_;
    bool loadedOnMainThread_ = false;
    std::vector<std::function<void()>> waiting_;
};

// The entry points that a module's entry function answers (`EntryPoints` being that function's
// result type), or nullptr when the module cannot be loaded. As Module::entryFunction.
template <typename EntryPoints> const EntryPoints* moduleEntryPoints(Module& module) {
    using EntryPointsFunction = const EntryPoints* (*)();
    auto entry = reinterpret_cast<EntryPointsFunction>(module.entryFunction());
    return entry ? entry() : nullptr;
}

// The media modules: the demuxer and the sound decoder (Demuxer.h, SoundDecoder.h).
Module& demuxerModule();
Module& soundDecoderModule();

// Starts loading both media modules on a start-up thread, ahead of their first use: for a
// program that knows it will soon play media.
void preloadMediaModules();

} // namespace platform
