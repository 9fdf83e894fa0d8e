#include "platform/media/Module.h"

#include <dlfcn.h>

#include <chrono>
#include <utility>

#include "platform/foundation/LaunchMarks.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/WorkInFlight.h"
#include "platform/foundation/StartupWork.h"
#include "platform/runloop/RunLoop.h"

namespace platform {

Module::Module(const char* path, const char* function, std::string what)
    : path_(path), function_(function), what_(std::move(what)) {}

void Module::preload() {
    {
        std::lock_guard lock(mutex_);
        if (state_ != State::NotStarted)
            return;
        state_ = State::Queued;
    }
    startStartupWork([this] { loadQueued(); });
}

bool Module::loadStarted() const {
    std::lock_guard lock(mutex_);
    return state_ != State::NotStarted;
}

bool Module::isLoaded() const {
    std::lock_guard lock(mutex_);
    return state_ == State::Loaded;
}

void* Module::entryFunction() {
    std::unique_lock lock(mutex_);
    if (state_ == State::Loaded)
        return entry_;
    if (!RunLoop::isMainThread() && state_ != State::Loading) {
        // Off the main thread a load that has not begun is done here: waiting for a queued one
        // could wait for this very thread (a start-up set-up that uses the module).
        state_ = State::Loading;
        lock.unlock();
        runLoad();
        lock.lock();
    } else if (state_ == State::NotStarted) {
        lock.unlock();
        preload();
        lock.lock();
    }
    loaded_.wait(lock, [this] { return state_ == State::Loaded; });
    return entry_;
}

void Module::whenLoaded(std::function<void()> then) {
    bool start = false;
    {
        std::lock_guard lock(mutex_);
        if (state_ != State::Loaded) {
            start = state_ == State::NotStarted;
            waiting_.push_back(std::move(then));
            then = nullptr; // kept for the load's end
        }
    }
    if (start)
        preload();
    if (then)
        then(); // loaded already
}

std::optional<std::thread::id> Module::loadingThread() const {
    std::lock_guard lock(mutex_);
    return loadingThread_;
}

bool Module::loadedOnMainThread() const {
    std::lock_guard lock(mutex_);
    return loadedOnMainThread_;
}

void Module::loadQueued() {
    {
        std::lock_guard lock(mutex_);
        // A user off the main thread may have loaded it meanwhile.
        if (state_ != State::Queued)
            return;
        state_ = State::Loading;
    }
    runLoad();
}

void Module::runLoad() {
    void* entry = nullptr;
    const auto started = std::chrono::steady_clock::now();
    {
        // The load computes (its libraries' relocations and set-ups): whoever waits for it sees
        // it run, however slowly a busy machine runs it.
        WorkInFlight::Computing computing;
        if (void* module = ::dlopen(path_, RTLD_NOW | RTLD_LOCAL)) {
            // The module stays loaded for the rest of the process.
            entry = ::dlsym(module, function_);
            if (!entry)
                logLine("The " + what_ + " module has no entry points");
        } else {
            logLine("The " + what_ + " cannot be loaded: " + ::dlerror());
        }
    }
    launchMark(kMarkMediaModuleLoaded, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    std::vector<std::function<void()>> waiting;
    {
        std::lock_guard lock(mutex_);
        entry_ = entry;
        state_ = State::Loaded;
        loadingThread_ = std::this_thread::get_id();
        loadedOnMainThread_ = RunLoop::isMainThread();
        waiting.swap(waiting_);
    }
    loaded_.notify_all();
    for (auto& then : waiting)
        then();
}

Module& demuxerModule() {
    static Module* const module = new Module(FW_DEMUXER_MODULE, "fw_demuxer_entry_points", "media demuxer");
    return *module;
}

Module& soundDecoderModule() {
    static Module* const module =
        new Module(FW_SOUND_DECODER_MODULE, "fw_sound_decoder_entry_points", "sound decoder");
    return *module;
}

void preloadMediaModules() {
    demuxerModule().preload();
    soundDecoderModule().preload();
}

} // namespace platform
