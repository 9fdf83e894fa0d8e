/*
 * Keeps the record of animations and drives their timing. An animation block starts with begin,
 * which pushes an OpenBlock. record and recordTransition add or merge that block's log records.
 * commit pops the block, stamps its settings onto its records, takes over each (view, group) part
 * from earlier blocks and schedules finishBlock after the block's total time. Layer::addAnimation
 * copies the animation and hands it to startLayerAnimation, which records it and schedules
 * finishLayer; stopLayerAnimation cancels that and schedules a stop with finished = false. Every
 * deferred callback captures generation_, so it does nothing once reset has run.
 */
#include "platform/ui/Animation.h"

#include <algorithm>

#include "platform/foundation/Log.h"
#include "platform/foundation/Strings.h"
#include "platform/runloop/Clock.h"
#include "platform/runloop/RunLoop.h"
#include "platform/ui/AnimationEngine.h"
#include "platform/ui/Image.h"
#include "platform/ui/View.h"

namespace platform {
namespace {

// Properties that a new animation takes over from an earlier one on the same view.
std::string conflictGroup(const char* property) {
    // frame, center and bounds share the group "geometry", so conflictGroup("center") ==
    // conflictGroup("bounds"); any other property is its own group, so a new alpha animation never
    // takes over a running frame animation.
    std::string p = property;
    if (p == "frame" || p == "center" || p == "bounds")
        return "geometry";
    return p;
}

// Negative delay and duration count as 0, and a repeatCount below 1 (0 included) counts as one
// cycle. For example, duration 0.1, repeat 3 with autoreverses gives 0.1 × 3 × 2 = 0.6; delay 0.5,
// duration 0.2, repeat 0 gives 0.7.
double totalFor(double duration, double delay, double repeatCount, bool autoreverses) {
    double cycles = std::max(repeatCount, 1.0);
    return std::max(delay, 0.0) + std::max(duration, 0.0) * cycles * (autoreverses ? 2 : 1);
}

// Runs a callback from the animation machinery: an exception never escapes it.
template <typename F> void guarded(const char* what, F&& f) { callGuarded(std::string("animation: ") + what, f); }

} // namespace

// The "?" at the end is reached only by a value outside the listed enumerators; each toString
// below ends the same way.
const char* toString(AnimationCurve curve) {
    switch (curve) {
    case AnimationCurve::EaseInOut:
        return "easeInOut";
    case AnimationCurve::EaseIn:
        return "easeIn";
    case AnimationCurve::EaseOut:
        return "easeOut";
    case AnimationCurve::Linear:
        return "linear";
    }
    return "?";
}

const char* toString(ViewAnimationTransition transition) {
    switch (transition) {
    case ViewAnimationTransition::None:
        return "none";
    case ViewAnimationTransition::FlipFromLeft:
        return "flipFromLeft";
    case ViewAnimationTransition::FlipFromRight:
        return "flipFromRight";
    case ViewAnimationTransition::CurlUp:
        return "curlUp";
    case ViewAnimationTransition::CurlDown:
        return "curlDown";
    }
    return "?";
}

const char* toString(AnimationKind kind) {
    switch (kind) {
    case AnimationKind::Property:
        return "property";
    case AnimationKind::ViewTransition:
        return "viewTransition";
    case AnimationKind::LayerTransition:
        return "layerTransition";
    case AnimationKind::LayerProperty:
        return "layerProperty";
    case AnimationKind::Presentation:
        return "presentation";
    case AnimationKind::TableRows:
        return "tableRows";
    }
    return "?";
}

// Both monostate and a null image print "nil". An image prints as its name in angle brackets, or
// "<image>" when the name is empty, and a string value prints as it stands.
std::string toString(const AnimatedValue& value) {
    struct Visitor {
        std::string operator()(std::monostate) const { return "nil"; }
        std::string operator()(double d) const { return formatDouble(d); }
        std::string operator()(Point p) const { return toString(p); }
        std::string operator()(Size s) const { return toString(s); }
        std::string operator()(const Rect& r) const { return toString(r); }
        std::string operator()(const AffineTransform& t) const { return toString(t); }
        std::string operator()(const Color& c) const { return toString(c); }
        std::string operator()(const std::string& s) const { return s; }
        std::string operator()(const std::shared_ptr<Image>& i) const {
            return i ? "<" + (i->name().empty() ? std::string("image") : i->name()) + ">" : "nil";
        }
    };
    return std::visit(Visitor{}, value);
}

// Same formula as the layer version below; a layer animation uses beginTime where a block uses
// delay.
double AnimationRecord::totalDuration() const {
    return totalFor(duration, delay, repeatCount, autoreverses);
}

double LayerAnimation::totalDuration() const {
    return totalFor(duration, beginTime, repeatCount, autoreverses);
}

// ---- AnimationLog ----

AnimationLog& AnimationLog::shared() {
    // Never destroyed: views that outlive static destruction still find it.
    static auto* log = new AnimationLog;
    return *log;
}

// The log's nextId_ is not reset, so ids issued after a reset still increase; find's binary search
// depends on that order.
void AnimationLog::resetForTesting() {
    shared().records_.clear();
    AnimationEngine::shared().reset();
}

// A copy, oldest first; later changes to the log do not show in it.
std::vector<AnimationRecord> AnimationLog::records() const {
    return {records_.begin(), records_.end()};
}

std::vector<AnimationRecord> AnimationLog::runningRecords() const {
    std::vector<AnimationRecord> out;
    for (const auto& r : records_)
        if (r.state == AnimationState::Running)
            out.push_back(r);
    return out;
}

std::vector<AnimationRecord> AnimationLog::recordsNamed(std::string_view name) const {
    std::vector<AnimationRecord> out;
    for (const auto& r : records_)
        if (r.name == name)
            out.push_back(r);
    return out;
}

// Matches on the address and also needs the view alive. This drops records of a destroyed view
// whose address a new view now has, because their weak_ptr has expired.
std::vector<AnimationRecord> AnimationLog::recordsFor(const View& view) const {
    std::vector<AnimationRecord> out;
    for (const auto& r : records_)
        if (r.viewIdentity == &view && !r.view.expired())
            out.push_back(r);
    return out;
}

std::vector<AnimationRecord> AnimationLog::recordsFor(const View& view, std::string_view property) const {
    std::vector<AnimationRecord> out;
    for (const auto& r : records_)
        if (r.viewIdentity == &view && !r.view.expired() && r.property == property)
            out.push_back(r);
    return out;
}

// A copy of the newest record; nullopt when the log is empty.
std::optional<AnimationRecord> AnimationLog::last() const {
    if (records_.empty())
        return std::nullopt;
    return records_.back();
}

void AnimationLog::clear() {
    records_.clear();
}

// Answered by the engine, not by counting Running records here, so animations whose records have
// dropped off the log still count.
std::size_t AnimationLog::runningCount() const {
    return AnimationEngine::shared().runningCount();
}

// Ids start at 1 and increase by one per append. The 4097th append drops the record with id 1, so
// find can later answer null for an id the engine still holds.
std::uint64_t AnimationLog::append(AnimationRecord record) {
    record.id = nextId_++;
    records_.push_back(std::move(record));
    while (records_.size() > kMaxRecords)
        records_.pop_front();
    return records_.back().id;
}

AnimationRecord* AnimationLog::find(std::uint64_t id) {
    // Ids increase along the deque, so a binary search finds the record.
    auto it = std::lower_bound(records_.begin(), records_.end(), id,
                               [](const AnimationRecord& r, std::uint64_t v) { return r.id < v; });
    // nullptr for an id that was dropped from the front, cleared, or never issued; every caller in
    // the engine checks for it.
    return it != records_.end() && it->id == id ? &*it : nullptr;
}

// ---- AnimationEngine ----

AnimationEngine& AnimationEngine::shared() {
    // Never destroyed: views that outlive static destruction still find it.
    static auto* engine = new AnimationEngine;
    return *engine;
}

// Drops open and running blocks, ownership and layer runs without calling any did-stop. Each layer
// that still has a run is emptied, so no layer keeps a token the engine no longer knows. Bumping
// generation_ turns every stop or did-start already posted to the run loop into a no-op.
void AnimationEngine::reset() {
    open_.clear();
    running_.clear();
    owners_.clear();
    for (auto& [token, run] : layerRuns_)
        if (run.layer)
            run.layer->running_.clear();
    layerRuns_.clear();
    enabled_ = true;
    ++generation_;
}

// The records of the destroyed view stay in the log; only its ownership entries and the parts of
// still-open blocks are dropped, so a later commit claims nothing for that address.
void AnimationEngine::viewDestroyed(const View* view) {
    // A later view at the same address must not take over (and so interrupt) these parts.
    for (auto o = owners_.begin(); o != owners_.end();) {
        if (o->first.first == view)
            o = owners_.erase(o);
        else
            ++o;
    }
    for (auto& block : open_)
        std::erase_if(block->parts, [&](const auto& part) { return part.first.first == view; });
}

// Blocks nest: each begin pushes a new OpenBlock, and commit pops the most recently begun one.
void AnimationEngine::begin(std::string name, std::string context) {
    auto block = std::make_unique<OpenBlock>();
    block->name = std::move(name);
    block->context = std::move(context);
    open_.push_back(std::move(block));
}

// Outside a block, or with animations disabled, nothing is logged. A second change to the same
// property of the same view within one block only moves the earlier record's `to`. A different
// property in the same group, such as frame after center, gets its own record under the same part
// key.
void AnimationEngine::record(View& view, const char* property, AnimatedValue from, AnimatedValue to) {
    OpenBlock* block = top();
    if (!block || !enabled_)
        return;
    // The part key is the view's address paired with the property's group, the unit of ownership
    // between blocks.
    PartKey key{&view, conflictGroup(property)};
    AnimationLog& log = AnimationLog::shared();
    for (auto& [part, id] : block->parts) {
        if (part != key)
            continue;
        // If the earlier record has already dropped off the log, the loop falls through and a
        // fresh record is appended.
        if (AnimationRecord* r = log.find(id); r && r->property == property) {
            // A second change in the same block: one animation from the first value to the last.
            r->to = std::move(to);
            return;
        }
    }
    AnimationRecord r;
    r.kind = AnimationKind::Property;
    r.name = block->name;
    r.context = block->context;
    r.view = view.sharedView();
    r.viewIdentity = &view;
    r.property = property;
    r.from = std::move(from);
    r.to = std::move(to);
    block->parts.push_back({key, log.append(std::move(r))});
}

// Transitions never merge: each call appends a new record under the group "transition", so a later
// block's transition on the same view takes over this one.
void AnimationEngine::recordTransition(View& view, ViewAnimationTransition transition, bool cache) {
    OpenBlock* block = top();
    if (!block || !enabled_)
        return;
    AnimationRecord r;
    r.kind = AnimationKind::ViewTransition;
    r.name = block->name;
    r.context = block->context;
    r.view = view.sharedView();
    r.viewIdentity = &view;
    r.property = "transition";
    r.to = std::string(toString(transition));
    r.transitionType = toString(transition);
    r.cache = cache;
    block->parts.push_back({{&view, "transition"}, AnimationLog::shared().append(std::move(r))});
}

// A commit with no open block only logs a line.
void AnimationEngine::commit() {
    if (open_.empty()) {
        logLine("View: commitAnimations without beginAnimations");
        return;
    }
    std::unique_ptr<OpenBlock> block = std::move(open_.back());
    open_.pop_back();
    // The token names the block in running_, in owners_ and as the run-loop tag. Layer runs draw
    // from the same counter, so tags never collide.
    std::uint64_t token = nextToken_++;
    double total = totalFor(block->duration, block->delay, block->repeatCount, block->autoreverses);
    double now = Clock::current().monotonic();

    RunningBlock run;
    run.name = block->name;
    run.didStop = std::move(block->didStop);
    AnimationLog& log = AnimationLog::shared();
    // Settings are copied onto the records at commit, so setters called after the property changes
    // but before commit still apply. A record already dropped from the log is skipped but its id
    // is still kept.
    for (auto& [part, id] : block->parts) {
        if (AnimationRecord* r = log.find(id)) {
            r->duration = block->duration;
            r->delay = block->delay;
            r->curve = block->curve;
            r->repeatCount = block->repeatCount;
            r->autoreverses = block->autoreverses;
            r->beginsFromCurrentState = block->beginsFromCurrentState;
            r->startTime = now;
        }
        run.recordIds.push_back(id);
    }
    // Take over the parts from earlier blocks (counted once per view and group).
    std::vector<PartKey> distinct;
    for (auto& [part, id] : block->parts)
        if (std::find(distinct.begin(), distinct.end(), part) == distinct.end())
            distinct.push_back(part);
    run.live = int(distinct.size());
    running_.emplace(token, std::move(run));
    // For example, block A animates the alpha and the frame of V, then block B animates V's frame.
    // A is marked interrupted, its frame record becomes Interrupted and its live falls from 2 to
    // 1, so A still ends at its own time, with finished = false. Had B also taken alpha, live
    // would reach 0 and A's pending stop would be replaced by one on the next turn.
    for (const PartKey& part : distinct) {
        auto owner = owners_.find(part);
        if (owner != owners_.end() && owner->second != token) {
            auto old = running_.find(owner->second);
            if (old != running_.end()) {
                old->second.interrupted = true;
                for (std::uint64_t oldId : old->second.recordIds)
                    if (AnimationRecord* r = log.find(oldId);
                        r && r->viewIdentity == part.first &&
                        conflictGroup(r->property.c_str()) == part.second)
                        r->state = AnimationState::Interrupted;
                if (--old->second.live <= 0) {
                    RunLoop::main().cancelPerforms(this, std::to_string(owner->second));
                    scheduleStop(0, owner->second, false, false);
                }
            }
        }
        // The committing block becomes the owner, so the next block to take this part interrupts
        // it.
        owners_[part] = token;
    }
    if (distinct.empty()) {
        // Nothing animated: the block is over on the next turn.
        scheduleStop(0, token, false, true);
        return;
    }
    // Scheduled with finished = true, but finishBlock still reports false if the block was
    // interrupted meanwhile.
    scheduleStop(total, token, false, true);
}

// The token string is the tag that cancelPerforms in commit and stopLayerAnimation use to drop
// this callback. The captured generation voids it if reset runs before it fires.
void AnimationEngine::scheduleStop(double delay, std::uint64_t token, bool layer, bool finished) {
    std::uint64_t generation = generation_;
    RunLoop::main().performAfter(
        delay,
        [this, token, layer, finished, generation] {
            if (generation != generation_)
                return;
            if (layer)
                finishLayer(token, finished);
            else
                finishBlock(token, finished);
        },
        this, std::to_string(token));
}

// An unknown token means the block has already finished or the engine was reset, so it returns at
// once. The block is removed and its ownership released before did-stop runs, so a callback that
// begins a new block takes no part from it. Only records still Running get their final state;
// those interrupted earlier stay Interrupted.
void AnimationEngine::finishBlock(std::uint64_t token, bool finished) {
    auto it = running_.find(token);
    if (it == running_.end())
        return;
    RunningBlock run = std::move(it->second);
    running_.erase(it);
    for (auto o = owners_.begin(); o != owners_.end();) {
        if (o->second == token)
            o = owners_.erase(o);
        else
            ++o;
    }
    bool ok = finished && !run.interrupted;
    AnimationLog& log = AnimationLog::shared();
    for (std::uint64_t id : run.recordIds)
        if (AnimationRecord* r = log.find(id); r && r->state == AnimationState::Running)
            r->state = ok ? AnimationState::Finished : AnimationState::Interrupted;
    if (run.didStop)
        guarded("did-stop", [&] { run.didStop(run.name, ok); });
}

// The record's name is the layer key. A transition records its type as `to`. A key-frame animation
// records its first and last values. A basic animation with no `to` records `by` as it stands, so
// from 0 by 0.5 shows to = 0.5.
std::uint64_t AnimationEngine::startLayerAnimation(Layer& layer, const std::string& key,
                                                   std::shared_ptr<LayerAnimation> animation) {
    std::uint64_t token = nextToken_++;
    AnimationRecord r;
    View& view = layer.view();
    r.view = view.sharedView();
    r.viewIdentity = &view;
    r.name = key;
    r.duration = animation->duration;
    r.delay = animation->beginTime;
    r.curve = animation->timing;
    r.repeatCount = animation->repeatCount;
    r.autoreverses = animation->autoreverses;
    r.startTime = Clock::current().monotonic();
    if (animation->kind == LayerAnimation::Kind::Transition) {
        r.kind = AnimationKind::LayerTransition;
        r.property = "transition";
        r.transitionType = animation->type;
        r.transitionSubtype = animation->subtype;
        r.to = animation->type;
    } else {
        r.kind = AnimationKind::LayerProperty;
        r.property = animation->keyPath;
        if (animation->kind == LayerAnimation::Kind::Keyframe && !animation->values.empty()) {
            r.from = animation->values.front();
            r.to = animation->values.back();
        } else {
            r.from = animation->from;
            r.to = std::holds_alternative<std::monostate>(animation->to) ? animation->by : animation->to;
        }
    }
    std::uint64_t recordId = AnimationLog::shared().append(std::move(r));
    // LayerRun keeps a raw layer pointer; stopLayerAnimation nulls it before the deferred stop so
    // finishLayer never touches a destroyed layer.
    layerRuns_.emplace(token, LayerRun{&layer, key, animation, recordId});
    // did-start is posted to the next turn, not called here, and is skipped if reset runs first.
    if (animation->didStart) {
        std::uint64_t generation = generation_;
        RunLoop::main().perform([animation, generation, this] {
            if (generation == generation_)
                guarded("did-start", [&] { animation->didStart(*animation); });
        });
    }
    scheduleStop(animation->totalDuration(), token, true, true);
    return token;
}

// An unknown token is ignored. The layer's entry is erased only if it still carries this token; an
// entry under the same key with another token is left in place.
void AnimationEngine::stopLayerAnimation(std::uint64_t token) {
    auto it = layerRuns_.find(token);
    if (it == layerRuns_.end())
        return;
    RunLoop::main().cancelPerforms(this, std::to_string(token));
    // Off the layer at once; the did-stop follows on the next turn.
    Layer* layer = it->second.layer;
    auto entry = layer->running_.find(it->second.key);
    if (entry != layer->running_.end() && entry->second.token == token)
        layer->running_.erase(entry);
    it->second.layer = nullptr;
    scheduleStop(0, token, true, false);
}

// With removedOnCompletion false, a finished animation stays in the layer's map, so
// animationForKey and animationKeys still report it.
void AnimationEngine::finishLayer(std::uint64_t token, bool finished) {
    auto it = layerRuns_.find(token);
    if (it == layerRuns_.end())
        return;
    LayerRun run = std::move(it->second);
    layerRuns_.erase(it);
    if (run.layer && run.animation->removedOnCompletion) {
        auto entry = run.layer->running_.find(run.key);
        if (entry != run.layer->running_.end() && entry->second.token == token)
            run.layer->running_.erase(entry);
    }
    if (AnimationRecord* r = AnimationLog::shared().find(run.recordId))
        r->state = finished ? AnimationState::Finished : AnimationState::Interrupted;
    if (run.animation->didStop)
        guarded("did-stop", [&] { run.animation->didStop(*run.animation, finished); });
}

// ---- LayerAnimation and Layer ----

std::shared_ptr<LayerAnimation> LayerAnimation::transition(std::string type, std::string subtype,
                                                           double duration) {
    // Each factory returns a fresh animation whose other fields keep their defaults: linear
    // timing, no repeats, removed on completion.
    auto a = std::make_shared<LayerAnimation>();
    a->kind = Kind::Transition;
    a->type = std::move(type);
    a->subtype = std::move(subtype);
    a->duration = duration;
    return a;
}

std::shared_ptr<LayerAnimation> LayerAnimation::basic(std::string keyPath, AnimatedValue from,
                                                      AnimatedValue to, double duration) {
    auto a = std::make_shared<LayerAnimation>();
    a->kind = Kind::Basic;
    a->keyPath = std::move(keyPath);
    a->from = std::move(from);
    a->to = std::move(to);
    a->duration = duration;
    return a;
}

std::shared_ptr<LayerAnimation> LayerAnimation::keyframe(std::string keyPath,
                                                         std::vector<AnimatedValue> values, double duration) {
    auto a = std::make_shared<LayerAnimation>();
    a->kind = Kind::Keyframe;
    a->keyPath = std::move(keyPath);
    a->values = std::move(values);
    a->duration = duration;
    return a;
}

// No state of its own: both directions forward to the owning view's clipsToBounds.
bool Layer::masksToBounds() const {
    return owner_.clipsToBounds();
}

void Layer::setMasksToBounds(bool masks) {
    owner_.setClipsToBounds(masks);
}

Layer::~Layer() {
    // The view is going away: its animations stop, and their did-stop still comes.
    auto running = std::move(running_);
    running_.clear();
    for (auto& [key, run] : running)
        AnimationEngine::shared().stopLayerAnimation(run.token);
}

void Layer::addAnimation(const std::shared_ptr<LayerAnimation>& animation, const std::string& key) {
    // A null animation is ignored.
    if (!animation)
        return;
    // An empty key becomes a key unique to this layer, starting with '\x01' followed by a counter,
    // for example "\x01anonymous-1"; animationKeys hides keys of that form.
    std::string k = key.empty() ? "\x01anonymous-" + std::to_string(++anonymousCount_) : key;
    if (auto it = running_.find(k); it != running_.end())
        AnimationEngine::shared().stopLayerAnimation(it->second.token);
    // The layer and the engine work on this copy; callbacks are copied too and receive the copy,
    // not the caller's object.
    auto copy = std::make_shared<LayerAnimation>(*animation);
    Running entry;
    entry.animation = copy;
    entry.token = AnimationEngine::shared().startLayerAnimation(*this, k, copy);
    running_[k] = entry;
}

// An unknown key does nothing. Otherwise the entry leaves at once and did-stop follows with
// finished = false.
void Layer::removeAnimation(const std::string& key) {
    auto it = running_.find(key);
    if (it != running_.end())
        AnimationEngine::shared().stopLayerAnimation(it->second.token);
}

void Layer::removeAllAnimations() {
    // Tokens are collected first because each stop erases its entry from running_ while the loop
    // would still be walking it.
    std::vector<std::uint64_t> tokens;
    for (auto& [key, run] : running_)
        tokens.push_back(run.token);
    for (auto t : tokens)
        AnimationEngine::shared().stopLayerAnimation(t);
}

// nullptr for an unknown key.
std::shared_ptr<LayerAnimation> Layer::animationForKey(const std::string& key) const {
    auto it = running_.find(key);
    return it == running_.end() ? nullptr : it->second.animation;
}

std::vector<std::string> Layer::animationKeys() const {
    std::vector<std::string> keys;
    for (auto& [key, run] : running_)
        if (key.empty() || key[0] != '\x01')
            keys.push_back(key);
    return keys;
}

// ---- The block API of View ----

void View::beginAnimations(std::string animationID, std::string context) {
    AnimationEngine::shared().begin(std::move(animationID), std::move(context));
}
void View::commitAnimations() {
    AnimationEngine::shared().commit();
}
// These setters act on the innermost open block and do nothing outside a block.
void View::setAnimationDuration(double seconds) {
    if (auto* b = AnimationEngine::shared().top())
        b->duration = seconds;
}
void View::setAnimationDelay(double seconds) {
    if (auto* b = AnimationEngine::shared().top())
        b->delay = seconds;
}
void View::setAnimationCurve(AnimationCurve curve) {
    if (auto* b = AnimationEngine::shared().top())
        b->curve = curve;
}
void View::setAnimationRepeatCount(double count) {
    if (auto* b = AnimationEngine::shared().top())
        b->repeatCount = count;
}
void View::setAnimationRepeatAutoreverses(bool autoreverses) {
    if (auto* b = AnimationEngine::shared().top())
        b->autoreverses = autoreverses;
}
void View::setAnimationBeginsFromCurrentState(bool fromCurrent) {
    if (auto* b = AnimationEngine::shared().top())
        b->beginsFromCurrentState = fromCurrent;
}
void View::setAnimationDidStop(AnimationDidStop didStop) {
    if (auto* b = AnimationEngine::shared().top())
        b->didStop = std::move(didStop);
}
void View::setAnimationTransition(ViewAnimationTransition transition, View& view, bool cache) {
    // None records nothing; recordTransition also ignores calls made outside a block.
    if (transition == ViewAnimationTransition::None)
        return;
    AnimationEngine::shared().recordTransition(view, transition, cache);
}
void View::setAnimationsEnabled(bool enabled) {
    AnimationEngine::shared().setEnabled(enabled);
}
bool View::areAnimationsEnabled() {
    return AnimationEngine::shared().enabled();
}
bool View::isInAnimationBlock() {
    return AnimationEngine::shared().inBlock();
}

void View::animate(const AnimationOptions& options, const std::function<void()>& changes,
                   AnimationDidStop didStop) {
    // The options are applied one by one after begin, so an AnimationOptions left at its defaults
    // gives a 0.2 s ease-in-out block with no delay or repeats.
    beginAnimations(options.name, options.context);
    setAnimationDuration(options.duration);
    setAnimationDelay(options.delay);
    setAnimationCurve(options.curve);
    setAnimationRepeatCount(options.repeatCount);
    setAnimationRepeatAutoreverses(options.autoreverses);
    setAnimationBeginsFromCurrentState(options.beginsFromCurrentState);
    setAnimationDidStop(std::move(didStop));
    // The block is committed even when the changes throw, so no block stays open.
    try {
        if (changes)
            changes();
    } catch (...) {
        commitAnimations();
        // Rethrown after the commit, so the caller still sees the exception and the block's
        // did-stop still comes.
        throw;
    }
    commitAnimations();
}

// Every other setting keeps its default: an unnamed block with no context, delay or repeats.
void View::animate(double duration, const std::function<void()>& changes, AnimationDidStop didStop) {
    AnimationOptions options;
    options.duration = duration;
    animate(options, changes, std::move(didStop));
}

} // namespace platform
