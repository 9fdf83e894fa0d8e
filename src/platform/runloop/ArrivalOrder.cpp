#include "platform/runloop/ArrivalOrder.h"

#include <atomic>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace platform {
namespace {

struct Line {
    std::mutex mutex;
    std::atomic<bool> ordered{false};
    ArrivalOrder::Place last = 0;
    std::set<ArrivalOrder::Place> open;
    std::map<ArrivalOrder::Place, std::vector<RunLoop::Task>> held;
    std::size_t heldTasks = 0;

    // The first place still open: answers of places up to it may run.
    ArrivalOrder::Place front() const {
        return open.empty() ? std::numeric_limits<ArrivalOrder::Place>::max() : *open.begin();
    }

    // Queues, in order, the answers whose turn has come. Called with the mutex held, so an
    // answer that comes meanwhile for a released place is queued after these.
    void release() {
        const ArrivalOrder::Place first = front();
        auto it = held.begin();
        for (; it != held.end() && it->first <= first; ++it) {
            for (auto& task : it->second)
                RunLoop::main().perform(std::move(task));
            heldTasks -= it->second.size();
        }
        held.erase(held.begin(), it);
    }
};

// Never destroyed: workers may still hand back answers while the process exits.
Line& line() {
    static Line* shared = new Line();
    return *shared;
}

} // namespace

void ArrivalOrder::setInStartOrder(bool inStartOrder) {
    auto& l = line();
    std::lock_guard lock(l.mutex);
    l.ordered = inStartOrder;
    if (!inStartOrder) {
        l.open.clear();
        l.release();
    }
}

bool ArrivalOrder::inStartOrder() { return line().ordered.load(); }

ArrivalOrder::Place ArrivalOrder::begin() {
    auto& l = line();
    if (!l.ordered.load())
        return 0;
    std::lock_guard lock(l.mutex);
    const Place place = ++l.last;
    l.open.insert(place);
    return place;
}

void ArrivalOrder::perform(Place place, RunLoop::Task task) {
    if (place == 0) {
        RunLoop::main().perform(std::move(task));
        return;
    }
    auto& l = line();
    std::lock_guard lock(l.mutex);
    if (place <= l.front()) {
        RunLoop::main().perform(std::move(task));
        return;
    }
    l.held[place].push_back(std::move(task));
    ++l.heldTasks;
}

void ArrivalOrder::end(Place place) {
    if (place == 0)
        return;
    auto& l = line();
    std::lock_guard lock(l.mutex);
    if (l.open.erase(place) != 0)
        l.release();
}

void ArrivalOrder::passOverOpenPlaces() {
    auto& l = line();
    std::lock_guard lock(l.mutex);
    l.open.clear();
    l.release();
}

std::size_t ArrivalOrder::heldCount() {
    auto& l = line();
    std::lock_guard lock(l.mutex);
    return l.heldTasks;
}

} // namespace platform
