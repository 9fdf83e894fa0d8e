/*
 * Sends each log line to one replaceable sink, or to standard error with a newline when none is
 * set, under one process-wide mutex. setLogSink swaps the sink and returns the one it replaced.
 * LogCapture installs a sink that appends to its own locked list and puts the earlier sink back
 * when destroyed, so overlapping captures must end in the reverse order of their start.
 */
#include "platform/foundation/Log.h"

#include <cstdio>
#include <memory>
#include <mutex>

namespace platform {
namespace {

// Never destroyed: objects destroyed at the process's exit (the user defaults' last write
// among them) may still log.
std::mutex& sinkMutex() {
    static auto* m = new std::mutex;
    return *m;
}

LogSink& sink() {
    static auto* s = new LogSink;
    return *s;
}

} // namespace

void logLine(std::string_view line) {
    std::lock_guard lock(sinkMutex());
    if (sink()) {
        // The sink runs with the mutex held, so a sink that logs or calls setLogSink would lock it
        // again.
        sink()(line);
        return;
    }
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
}

LogSink setLogSink(LogSink s) {
    std::lock_guard lock(sinkMutex());
    LogSink previous = std::move(sink());
    sink() = std::move(s);
    return previous;
}

struct LogCapture::State {
    mutable std::mutex mutex;
    std::vector<std::string> lines;
};

LogCapture::LogCapture() : state_(new State) {
    State* state = state_;
    previous_ = setLogSink([state](std::string_view line) {
        std::lock_guard lock(state->mutex);
        state->lines.emplace_back(line);
    });
}

LogCapture::~LogCapture() {
    setLogSink(std::move(previous_));
    delete state_;
}

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard lock(state_->mutex);
    return state_->lines;
}

bool LogCapture::contains(std::string_view fragment) const {
    std::lock_guard lock(state_->mutex);
    for (const auto& l : state_->lines)
        if (l.find(fragment) != std::string::npos)
            return true;
    return false;
}

void LogCapture::clear() {
    std::lock_guard lock(state_->mutex);
    state_->lines.clear();
}

} // namespace platform
