#include "platform/runloop/ArrivalOrder.h"

#include <atomic>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace platform {
namespace {

// The line. A place is open from begin() until the main thread has run everything it handed
// back: its end is itself queued, after its last answer, and closes the place when it runs.
// Answers of a place run only once every earlier place is closed, and each on a turn of the
// main loop that has nothing else to do, so that the work an answer sets off on the main
// thread is done before the next answer runs, however soon that one came.
struct Line {
    std::mutex mutex;
    std::atomic<bool> ordered{false};
    ArrivalOrder::Place last = 0;
    std::set<ArrivalOrder::Place> open;
    std::set<ArrivalOrder::Place> ending; // open places whose end is queued or held
    std::map<ArrivalOrder::Place, std::vector<RunLoop::Task>> held;
    std::size_t heldTasks = 0;

    ArrivalOrder::Place front() const {
        return open.empty() ? std::numeric_limits<ArrivalOrder::Place>::max() : *open.begin();
    }

    // Hands `task` to the main loop now when its place's turn has come, else holds it.
    // Called with the mutex held.
    void queue(ArrivalOrder::Place place, RunLoop::Task task) {
        if (place <= front()) {
            RunLoop::main().performWhenIdle(std::move(task));
            return;
        }
        held[place].push_back(std::move(task));
        ++heldTasks;
    }

    // Hands over, in order, the held answers whose turn has come. Called with the mutex held,
    // so an answer that comes meanwhile for a released place is queued after these.
    void release() {
        const ArrivalOrder::Place first = front();
        auto it = held.begin();
        for (; it != held.end() && it->first <= first; ++it) {
            for (auto& task : it->second)
                RunLoop::main().performWhenIdle(std::move(task));
            heldTasks -= it->second.size();
        }
        held.erase(held.begin(), it);
    }

    void close(ArrivalOrder::Place place) {
        std::lock_guard lock(mutex);
        ending.erase(place);
        if (open.erase(place) != 0)
            release();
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
        l.ending.clear();
        l.release();
    }
}

bool ArrivalOrder::inStartOrder() {
    return line().ordered.load();
}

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
    // A place passed over (or left open when the order was turned off) is never ahead of the
    // front: its answers are queued as they come, behind those already handed over, its own
    // earlier ones among them.
    l.queue(place, std::move(task));
}

void ArrivalOrder::end(Place place) {
    if (place == 0)
        return;
    auto& l = line();
    std::lock_guard lock(l.mutex);
    if (!l.open.count(place) || !l.ending.insert(place).second)
        return; // passed over, or its end is on its way already
    l.queue(place, [place] { line().close(place); });
}

void ArrivalOrder::passOverOpenPlaces() {
    auto& l = line();
    std::lock_guard lock(l.mutex);
    l.open.clear();
    l.ending.clear();
    l.release();
}

std::size_t ArrivalOrder::heldCount() {
    auto& l = line();
    std::lock_guard lock(l.mutex);
    return l.heldTasks;
}

} // namespace platform
