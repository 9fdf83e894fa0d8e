#include "platform/pagehost/HostedPage.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <utility>

#include <duktape.h>

#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/Strings.h"

namespace platform {

extern const char* const kPagePrelude;

namespace {

// Repeating page timers fire at most this often, so an interval of 0 cannot spin the run loop.
constexpr double kMinimumRepeatSeconds = 0.004;
constexpr const char* kDispatcherKey = "dispatch";
// The stash's array of compiled scripts that evaluate() keeps (HostedPage::compiledScripts_).
constexpr const char* kCompiledScriptsKey = "compiledScripts";
constexpr std::string_view kScriptTypes[] = {
    "",          "text/javascript", "application/javascript", "application/x-javascript", "text/ecmascript",
    "javascript"};
// The log lines one command may write, and the bytes of each: a page that logs without end
// costs the app a bounded amount per command.
using pagechannel::kMaximumLogLineBytes;
using pagechannel::kMaximumLogLines;

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The thread's processor time, in seconds.
double cpuSeconds() {
    return platform::ProcessInfo::threadProcessorSeconds();
}

// `text` cut to at most `limit` bytes, at a character's start.
std::string cutText(std::string_view text, std::size_t limit) {
    if (text.size() <= limit)
        return std::string(text);
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return std::string(text.substr(0, end));
}

// ---- Native functions: arguments arrive as primitives (the prelude converts them) ----

HostedPage& pageOf(duk_context* ctx) {
    duk_memory_functions functions;
    duk_get_memory_functions(ctx, &functions);
    HostedPage* page = static_cast<EngineHost*>(functions.udata)->page;
    if (!page)
        throw std::runtime_error("the context has no page yet");
    return *page;
}

// Text leaving the engine, as UTF-8. The engine keeps a character beyond U+FFFF as its two
// surrogate halves, three bytes each (ED A0..AF xx, ED B0..BF xx); such a pair becomes the
// character's own four bytes. Everything else, a lone half included, is kept as it is.
std::string fromEngineText(const char* text, std::size_t length) {
    std::string out;
    out.reserve(length);
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const auto continuation = [](unsigned char b) { return (b & 0xC0) == 0x80; };
    for (std::size_t i = 0; i < length; ++i) {
        if (byte(i) == 0xED && i + 5 < length && byte(i + 1) >= 0xA0 && byte(i + 1) <= 0xAF &&
            continuation(byte(i + 2)) && byte(i + 3) == 0xED && byte(i + 4) >= 0xB0 && byte(i + 4) <= 0xBF &&
            continuation(byte(i + 5))) {
            const unsigned high = ((byte(i + 1) & 0x0Fu) << 6) | (byte(i + 2) & 0x3Fu);
            const unsigned low = ((byte(i + 4) & 0x0Fu) << 6) | (byte(i + 5) & 0x3Fu);
            const unsigned code = 0x10000u + (high << 10) + low;
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
            i += 5;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string argString(duk_context* ctx, duk_idx_t index) {
    duk_size_t length = 0;
    const char* text = duk_get_lstring(ctx, index, &length);
    return text ? fromEngineText(text, length) : std::string();
}

std::shared_ptr<DomNode> argNode(duk_context* ctx, HostedPage& page, duk_idx_t index) {
    auto node = page.node(duk_get_number(ctx, index));
    if (!node)
        throw std::runtime_error("no such node");
    return node;
}

void pushNode(duk_context* ctx, HostedPage& page, const std::shared_ptr<DomNode>& node) {
    if (node)
        duk_push_int(ctx, page.handleFor(node));
    else
        duk_push_null(ctx);
}

void pushString(duk_context* ctx, std::string_view text) {
    duk_push_lstring(ctx, text.data(), text.size());
}

using NativeBody = duk_ret_t (*)(duk_context*, HostedPage&);

// Runs a native body; a C++ exception becomes an error object on the stack (false), so the
// caller can throw it into the engine with no C++ object left to unwind.
bool runNative(duk_context* ctx, NativeBody body, duk_ret_t& result) {
    try {
        HostedPage& page = pageOf(ctx);
        result = body(ctx, page);
        // A page that asked for more than one answer carries is stopped at that call.
        if (page.stoppedForLimits())
            throw std::runtime_error("the page asked for more than one answer carries");
        return true;
    } catch (const std::exception& e) {
        duk_push_error_object(ctx, DUK_ERR_ERROR, "%s", e.what());
    } catch (...) {
        duk_push_error_object(ctx, DUK_ERR_ERROR, "native failure");
    }
    return false;
}

template <NativeBody Body> duk_ret_t native(duk_context* ctx) {
    duk_ret_t result = 0;
    if (!runNative(ctx, Body, result))
        return duk_throw(ctx);
    return result;
}

duk_ret_t nDocument(duk_context* ctx, HostedPage& page) {
    pushNode(ctx, page, page.document());
    return 1;
}

duk_ret_t nNodeType(duk_context* ctx, HostedPage& page) {
    constexpr int kElement = 1, kText = 3, kComment = 8, kDocument = 9;
    switch (argNode(ctx, page, 0)->type()) {
    case DomNode::Type::Element:
        duk_push_int(ctx, kElement);
        break;
    case DomNode::Type::Text:
        duk_push_int(ctx, kText);
        break;
    case DomNode::Type::Comment:
        duk_push_int(ctx, kComment);
        break;
    case DomNode::Type::Document:
        duk_push_int(ctx, kDocument);
        break;
    }
    return 1;
}

duk_ret_t nNodeName(duk_context* ctx, HostedPage& page) {
    auto node = argNode(ctx, page, 0);
    std::string name;
    switch (node->type()) {
    case DomNode::Type::Element:
        name = node->tag();
        for (char& c : name)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        break;
    case DomNode::Type::Text:
        name = "#text";
        break;
    case DomNode::Type::Comment:
        name = "#comment";
        break;
    case DomNode::Type::Document:
        name = "#document";
        break;
    }
    pushString(ctx, name);
    return 1;
}

duk_ret_t nParent(duk_context* ctx, HostedPage& page) {
    DomNode* parent = argNode(ctx, page, 0)->parent();
    pushNode(ctx, page, parent ? parent->shared_from_this() : nullptr);
    return 1;
}

void pushNodeList(duk_context* ctx, HostedPage& page, const std::vector<std::shared_ptr<DomNode>>& nodes) {
    duk_idx_t array = duk_push_array(ctx);
    duk_uarridx_t index = 0;
    for (const auto& node : nodes) {
        pushNode(ctx, page, node);
        duk_put_prop_index(ctx, array, index++);
    }
}

duk_ret_t nChildren(duk_context* ctx, HostedPage& page) {
    pushNodeList(ctx, page, argNode(ctx, page, 0)->children());
    return 1;
}

duk_ret_t nByTag(duk_context* ctx, HostedPage& page) {
    pushNodeList(ctx, page, argNode(ctx, page, 0)->elementsByTagName(argString(ctx, 1)));
    return 1;
}

duk_ret_t nById(duk_context* ctx, HostedPage& page) {
    pushNode(ctx, page, page.document()->elementById(argString(ctx, 0)));
    return 1;
}

duk_ret_t nGetText(duk_context* ctx, HostedPage& page) {
    pushString(ctx, argNode(ctx, page, 0)->textContent());
    return 1;
}

duk_ret_t nSetText(duk_context* ctx, HostedPage& page) {
    argNode(ctx, page, 0)->setTextContent(argString(ctx, 1));
    page.documentChanged();
    return 0;
}

duk_ret_t nGetHTML(duk_context* ctx, HostedPage& page) {
    auto node = argNode(ctx, page, 0);
    pushString(ctx, duk_get_boolean(ctx, 1) ? node->outerHTML() : node->innerHTML());
    return 1;
}

duk_ret_t nSetHTML(duk_context* ctx, HostedPage& page) {
    argNode(ctx, page, 0)->setInnerHTML(argString(ctx, 1));
    page.documentChanged();
    return 0;
}

// The element's attributes as [name, value, name, value, ...] in document order.
duk_ret_t nAttributes(duk_context* ctx, HostedPage& page) {
    duk_idx_t array = duk_push_array(ctx);
    duk_uarridx_t index = 0;
    for (const auto& [name, value] : argNode(ctx, page, 0)->attributes()) {
        pushString(ctx, name);
        duk_put_prop_index(ctx, array, index++);
        pushString(ctx, value);
        duk_put_prop_index(ctx, array, index++);
    }
    return 1;
}

duk_ret_t nGetAttribute(duk_context* ctx, HostedPage& page) {
    auto value = argNode(ctx, page, 0)->attribute(argString(ctx, 1));
    if (value)
        pushString(ctx, *value);
    else
        duk_push_null(ctx);
    return 1;
}

duk_ret_t nSetAttribute(duk_context* ctx, HostedPage& page) {
    auto node = argNode(ctx, page, 0);
    if (node->isElement())
        node->setAttribute(argString(ctx, 1), argString(ctx, 2));
    page.documentChanged();
    return 0;
}

duk_ret_t nRemoveAttribute(duk_context* ctx, HostedPage& page) {
    argNode(ctx, page, 0)->removeAttribute(argString(ctx, 1));
    page.documentChanged();
    return 0;
}

duk_ret_t nInsertBefore(duk_context* ctx, HostedPage& page) {
    auto parent = argNode(ctx, page, 0);
    auto child = argNode(ctx, page, 1);
    std::shared_ptr<DomNode> reference = duk_is_null_or_undefined(ctx, 2) ? nullptr : argNode(ctx, page, 2);
    duk_push_boolean(ctx, parent->insertBefore(child, reference.get()));
    page.documentChanged();
    return 1;
}

duk_ret_t nRemoveChild(duk_context* ctx, HostedPage& page) {
    auto parent = argNode(ctx, page, 0);
    auto child = argNode(ctx, page, 1);
    duk_push_boolean(ctx, parent->removeChild(child.get()));
    page.documentChanged();
    return 1;
}

duk_ret_t nCreateElement(duk_context* ctx, HostedPage& page) {
    pushNode(ctx, page, DomNode::createElement(argString(ctx, 0)));
    return 1;
}

duk_ret_t nCreateText(duk_context* ctx, HostedPage& page) {
    pushNode(ctx, page, DomNode::createText(argString(ctx, 0)));
    return 1;
}

duk_ret_t nNavigate(duk_context* ctx, HostedPage& page) {
    page.navigate(argString(ctx, 0), static_cast<WebViewNavigationType>(duk_get_int(ctx, 1)));
    return 0;
}

duk_ret_t nClickDefault(duk_context* ctx, HostedPage& page) {
    page.performDefaultClickAction(argNode(ctx, page, 0));
    return 0;
}

duk_ret_t nSubmit(duk_context* ctx, HostedPage& page) {
    auto form = argNode(ctx, page, 0);
    if (form->isElement() && form->tag() == "form")
        page.submitForm(form);
    return 0;
}

duk_ret_t nPageURL(duk_context* ctx, HostedPage& page) {
    const URL& url = page.url();
    const std::string part = argString(ctx, 0);
    std::string text;
    if (part.empty()) {
        text = url.absoluteString();
    } else if (part == "protocol") {
        text = url.scheme() + ":";
    } else if (part == "hostname") {
        text = url.host().value_or("");
    } else if (part == "host") {
        text = url.host().value_or("");
        if (auto port = url.port())
            text += ":" + std::to_string(*port);
    } else if (part == "port") {
        if (auto port = url.port())
            text = std::to_string(*port);
    } else if (part == "pathname") {
        text = url.percentEncodedPath();
    } else if (part == "search") {
        if (auto query = url.query(); query && !query->empty())
            text = "?" + *query;
    } else if (part == "hash") {
        if (auto fragment = url.fragment(); fragment && !fragment->empty())
            text = "#" + *fragment;
    }
    pushString(ctx, text);
    return 1;
}

duk_ret_t nReferrer(duk_context* ctx, HostedPage& page) {
    pushString(ctx, page.referrer());
    return 1;
}

duk_ret_t nReadyState(duk_context* ctx, HostedPage& page) {
    pushString(ctx, page.readyState());
    return 1;
}

duk_ret_t nLog(duk_context* ctx, HostedPage& page) {
    page.log("WebView console: " + argString(ctx, 0));
    return 0;
}

duk_ret_t nSetTimer(duk_context* ctx, HostedPage& page) {
    page.scheduleTimer(duk_get_int(ctx, 0), duk_get_number(ctx, 1), duk_get_boolean(ctx, 2));
    return 0;
}

duk_ret_t nClearTimer(duk_context* ctx, HostedPage& page) {
    page.cancelTimer(duk_get_int(ctx, 0));
    return 0;
}

duk_ret_t nLoadImage(duk_context* ctx, HostedPage& page) {
    page.loadImage(duk_get_int(ctx, 0), argString(ctx, 1));
    return 0;
}

struct NativeEntry {
    const char* name;
    duk_c_function function;
    duk_idx_t arguments;
};

constexpr NativeEntry kNatives[] = {
    {"document", native<nDocument>, 0},
    {"nodeType", native<nNodeType>, 1},
    {"nodeName", native<nNodeName>, 1},
    {"parent", native<nParent>, 1},
    {"children", native<nChildren>, 1},
    {"byTag", native<nByTag>, 2},
    {"byId", native<nById>, 1},
    {"getText", native<nGetText>, 1},
    {"setText", native<nSetText>, 2},
    {"getHTML", native<nGetHTML>, 2},
    {"setHTML", native<nSetHTML>, 2},
    {"getAttribute", native<nGetAttribute>, 2},
    {"attributes", native<nAttributes>, 1},
    {"setAttribute", native<nSetAttribute>, 3},
    {"removeAttribute", native<nRemoveAttribute>, 2},
    {"insertBefore", native<nInsertBefore>, 3},
    {"removeChild", native<nRemoveChild>, 2},
    {"createElement", native<nCreateElement>, 1},
    {"createText", native<nCreateText>, 1},
    {"navigate", native<nNavigate>, 2},
    {"clickDefault", native<nClickDefault>, 1},
    {"submit", native<nSubmit>, 1},
    {"pageURL", native<nPageURL>, 1},
    {"readyState", native<nReadyState>, 0},
    {"referrer", native<nReferrer>, 0},
    {"log", native<nLog>, 1},
    {"setTimer", native<nSetTimer>, 3},
    {"clearTimer", native<nClearTimer>, 1},
    {"loadImage", native<nLoadImage>, 2},
};

// The engine's memory goes through these, so a page's heap stays under
// pagechannel::kMaximumScriptHeapBytes: each block carries its size in front of it.
struct alignas(std::max_align_t) BlockHeader {
    std::size_t size;
};

void* engineAlloc(void* udata, duk_size_t size) {
    auto& host = *static_cast<EngineHost*>(udata);
    if (!host.reserveHeapBytes(size))
        return nullptr;
    auto* header = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + size));
    if (!header) {
        host.releaseHeapBytes(size);
        return nullptr;
    }
    header->size = size;
    return header + 1;
}

void engineFree(void* udata, void* pointer) {
    if (!pointer)
        return;
    auto* header = static_cast<BlockHeader*>(pointer) - 1;
    static_cast<EngineHost*>(udata)->releaseHeapBytes(header->size);
    std::free(header);
}

void* engineRealloc(void* udata, void* pointer, duk_size_t size) {
    if (!pointer)
        return engineAlloc(udata, size);
    if (size == 0) {
        engineFree(udata, pointer);
        return nullptr;
    }
    auto& host = *static_cast<EngineHost*>(udata);
    auto* header = static_cast<BlockHeader*>(pointer) - 1;
    const std::size_t old = header->size;
    if (size > old && !host.reserveHeapBytes(size - old))
        return nullptr;
    auto* moved = static_cast<BlockHeader*>(std::realloc(header, sizeof(BlockHeader) + size));
    if (!moved) {
        if (size > old)
            host.releaseHeapBytes(size - old);
        return nullptr;
    }
    if (size < old)
        host.releaseHeapBytes(old - size);
    moved->size = size;
    return moved + 1;
}

[[noreturn]] void fatalEngineError(void*, const char* message) {
    // Only reached for an error outside every protected call, which this file never makes.
    std::fprintf(stderr, "page host: fatal script engine error: %s\n", message ? message : "");
    std::abort();
}

// The prelude in the engine's compiled form, made once per host by the first context that
// needs it and loaded by every later one: compiling its source is most of a context's cost.
std::string& compiledPrelude() {
    static auto* const bytecode = new std::string;
    return *bytecode;
}

// Safe calls (the engine throws when its heap refuses memory): the prelude's source compiled,
// its compiled form written to `udata` (a string), and the same function left on the stack.
duk_ret_t compileAndDumpPrelude(duk_context* ctx, void* udata) {
    pushString(ctx, "prelude");
    duk_compile_string_filename(ctx, DUK_COMPILE_EVAL, kPagePrelude);
    duk_dup(ctx, -1);
    duk_dump_function(ctx);
    duk_size_t size = 0;
    const void* bytes = duk_get_buffer_data(ctx, -1, &size);
    static_cast<std::string*>(udata)->assign(static_cast<const char*>(bytes), size);
    duk_pop(ctx);
    return 1;
}

// The prelude loaded from its compiled form in `udata` (a string).
duk_ret_t loadPrelude(duk_context* ctx, void* udata) {
    const auto& bytecode = *static_cast<const std::string*>(udata);
    void* buffer = duk_push_fixed_buffer(ctx, bytecode.size());
    std::memcpy(buffer, bytecode.data(), bytecode.size());
    duk_load_function(ctx);
    return 1;
}

// Pushes the prelude's function, ready to call, or the error that stopped it; answers whether
// it is the function.
bool pushPrelude(duk_context* ctx) {
    std::string& bytecode = compiledPrelude();
    if (!bytecode.empty())
        return duk_safe_call(ctx, loadPrelude, &bytecode, 0, 1) == DUK_EXEC_SUCCESS;
    std::string compiled;
    if (duk_safe_call(ctx, compileAndDumpPrelude, &compiled, 0, 1) != DUK_EXEC_SUCCESS)
        return false;
    bytecode = std::move(compiled);
    return true;
}

// A script context with the browser objects in place and the dispatcher in its stash, not yet
// given to a page: its host's page is null, so its natives refuse to run.
struct PreparedContext {
    duk_context* context = nullptr;
    std::unique_ptr<EngineHost> host;
};

// A fresh context that has run the prelude; an empty one when that failed. The prelude is the
// program's own script and runs in microseconds, so it runs without a page's allowance.
PreparedContext makeContext() {
    PreparedContext made;
    made.host = std::make_unique<EngineHost>();
    made.context = duk_create_heap(engineAlloc, engineRealloc, engineFree, made.host.get(), fatalEngineError);
    if (!made.context)
        return {};
    duk_context* ctx = made.context;
    bool ready = pushPrelude(ctx) && duk_pcall(ctx, 0) == DUK_EXEC_SUCCESS;
    if (ready) {
        // The prelude is a function of (natives, global, user agent) answering the dispatcher.
        duk_idx_t natives = duk_push_object(ctx);
        for (const auto& entry : kNatives) {
            duk_push_c_function(ctx, entry.function, entry.arguments);
            duk_put_prop_string(ctx, natives, entry.name);
        }
        duk_push_global_object(ctx);
        pushString(ctx, pagechannel::kUserAgent);
        ready = duk_pcall(ctx, 3) == DUK_EXEC_SUCCESS;
    }
    if (!ready) {
        std::fprintf(stderr, "page host: page prelude failed: %s\n", duk_safe_to_string(ctx, -1));
        duk_destroy_heap(ctx);
        return {};
    }
    duk_push_global_stash(ctx);
    duk_dup(ctx, -2);
    duk_put_prop_string(ctx, -2, kDispatcherKey);
    duk_set_top(ctx, 0);
    return made;
}

// The context the next page gets, made while the host waits for its next command.
PreparedContext& spareContext() {
    static auto* const spare = new PreparedContext;
    return *spare;
}

PreparedContext takeContext() {
    PreparedContext taken = std::exchange(spareContext(), PreparedContext{});
    return taken.context ? std::move(taken) : makeContext();
}

} // namespace

} // namespace platform

// The engine's interrupt check (built in with the engine's interrupt counter): true stops the
// running script with an error. `udata` is the context's host, whose page keeps the deadline
// (none for a context that runs the prelude before it has a page).
extern "C" int fw_duktape_exec_timeout_check(void* udata) {
    platform::HostedPage* owner = udata ? static_cast<platform::EngineHost*>(udata)->page : nullptr;
    return owner && owner->budgetExpired() ? 1 : 0;
}

namespace platform {

void HostedPage::prepare() {
    if (!spareContext().context)
        spareContext() = makeContext();
}

bool EngineHost::reserveHeapBytes(std::size_t bytes) {
    if (bytes > pagechannel::kMaximumScriptHeapBytes - heapBytes)
        return false;
    heapBytes += bytes;
    return true;
}

void EngineHost::releaseHeapBytes(std::size_t bytes) {
    heapBytes -= std::min(bytes, heapBytes);
}

HostedPage::HostedPage(URL url, std::string_view html, std::string referrer)
    : url_(std::move(url)), referrer_(std::move(referrer)), document_(DomNode::parseDocument(html)) {}

HostedPage::~HostedPage() {
    if (context_)
        duk_destroy_heap(context_);
}

void HostedPage::setUpContext() {
    PreparedContext prepared = takeContext();
    if (!prepared.context) {
        log("WebView: could not create a script context");
        return;
    }
    host_ = std::move(prepared.host);
    host_->page = this;
    context_ = prepared.context;
    dispatch("document", 0, true);
}

void HostedPage::beginCommand(double allowanceSeconds, double startedAtCPU) {
    effects_.clear();
    effectCounts_.fill(0);
    effectBytes_ = 0;
    logLines_ = 0;
    logLinesLeftOut_ = 0;
    cuts_ = 0;
    const double allowance = std::isfinite(allowanceSeconds) && allowanceSeconds > 0 ? allowanceSeconds : 0.0;
    commandCPUStart_ = cpuSeconds();
    // The page's time is the processor time this thread spends on it: a busy machine that gives
    // the host a processor for only part of the real time does not cut a page that keeps to
    // its allowance (the app's own wait is bounded in real time apart from this).
    commandDeadline_ = commandCPUStart_ + std::min(allowance, 3600.0);
    // The command's own work before it began (a new page's parsing) counts in what it took.
    if (std::isfinite(startedAtCPU) && startedAtCPU >= 0 && startedAtCPU < commandCPUStart_)
        commandCPUStart_ = startedAtCPU;
}

double HostedPage::threadCPUSeconds() {
    return cpuSeconds();
}

std::vector<PageMessage> HostedPage::finishCommand(const std::optional<std::string>& result) {
    if (logLinesLeftOut_ > 0)
        addEffect({"log", cutText("WebView: " + std::to_string(logLinesLeftOut_) + " more lines of " +
                                      url_.absoluteString() + " left out",
                                  kMaximumLogLineBytes)});
    if (!stoppedForLimits_.empty()) {
        effectBytes_ += stoppedForLimits_.size();
        effects_.push_back({"over", stoppedForLimits_});
    }
    PageMessage done = {"done", pagechannel::number(static_cast<long long>(cuts_)),
                        pagechannel::number(std::max(cpuSeconds() - commandCPUStart_, 0.0)), changed_ ? "1" : "0"};
    if (result && result->size() > pagechannel::kMaximumResultBytes) {
        addEffect({"log", "WebView: a result of " + std::to_string(result->size()) + " bytes is too long to answer (" +
                              cutText(url_.absoluteString(), 256) + ")"});
    } else if (result) {
        done.push_back(*result);
    }
    changed_ = false;
    std::vector<PageMessage> out = std::move(effects_);
    effects_.clear();
    out.push_back(std::move(done));
    return out;
}

void HostedPage::log(std::string line) {
    if (logLines_ >= kMaximumLogLines) {
        ++logLinesLeftOut_;
        return;
    }
    ++logLines_;
    if (!addEffect({"log", cutText(line, kMaximumLogLineBytes)}))
        ++logLinesLeftOut_;
}

bool HostedPage::addEffect(PageMessage effect) {
    const std::string& kind = pagechannel::part(effect, 0);
    const pagechannel::EffectLimit* limit = pagechannel::answerLimit(kind);
    if (!limit || (!stoppedForLimits_.empty() && kind != "log"))
        return false;
    std::size_t bytes = 0;
    for (std::size_t i = 1; i < effect.size(); ++i)
        bytes += effect[i].size();
    auto& count = effectCounts_[static_cast<std::size_t>(limit - std::begin(pagechannel::kAnswerLimits))];
    // Log lines past the bounds are left out (and counted as such); anything else past them
    // stops the page.
    const bool isLog = kind == "log";
    // The last log line (how many were left out) and the "over" message always find their room.
    const std::size_t room =
        pagechannel::kMaximumEffectBytes - pagechannel::kMaximumWordBytes - (isLog ? 0 : kMaximumLogLineBytes);
    if (count >= limit->most || bytes > room - std::min(effectBytes_, room)) {
        if (!isLog)
            stopForLimits(count >= limit->most ? kind : std::string("bytes"));
        return false;
    }
    ++count;
    effectBytes_ += bytes;
    effects_.push_back(std::move(effect));
    return true;
}

void HostedPage::stopForLimits(const std::string& what) {
    if (!stoppedForLimits_.empty())
        return;
    stoppedForLimits_ = what;
    // The script running now stops at its next step, and none starts again (budgetExpired,
    // protectedCall); the answer says so (finishCommand).
    overBudget_ = true;
}

bool HostedPage::budgetExpired() {
    if (!stoppedForLimits_.empty())
        return inCall_;
    if (!inCall_)
        return false;
    if (cpuSeconds() >= callDeadline_)
        overBudget_ = true;
    return overBudget_;
}

bool HostedPage::protectedCall(int arguments, std::string_view origin) {
    duk_context* ctx = context_;
    const bool outermost = !inCall_;
    if (outermost && !stoppedForLimits_.empty()) {
        duk_pop_n(ctx, arguments + 1);
        duk_push_undefined(ctx);
        return false;
    }
    if (outermost && cpuSeconds() >= commandDeadline_) {
        // The command's time is gone: the call does not start, and counts as cut.
        duk_pop_n(ctx, arguments + 1);
        duk_push_undefined(ctx);
        ++cuts_;
        log("WebView: script stopped after running over its time budget (" + std::string(origin) + ", " +
            url_.absoluteString() + ")");
        return false;
    }
    if (outermost) {
        overBudget_ = false;
        inCall_ = true;
        // Each call at most the per-call budget, within what the command has left.
        callDeadline_ = std::min(commandDeadline_, cpuSeconds() + pagechannel::kScriptTimeBudgetSeconds);
    }
    const bool succeeded = duk_pcall(ctx, arguments) == DUK_EXEC_SUCCESS;
    const bool limited = !stoppedForLimits_.empty();
    const bool stopped = overBudget_ && !limited;
    if (outermost) {
        inCall_ = false;
        if (stopped)
            ++cuts_;
    }
    if (!succeeded && limited) {
        log("WebView: script stopped: the page asked for more than one answer carries (" + stoppedForLimits_ + ", " +
            std::string(origin) + ")");
    } else if (!succeeded) {
        if (stopped)
            log("WebView: script stopped after running over its time budget of " +
                std::to_string(pagechannel::kScriptTimeBudgetSeconds) + " s (" + std::string(origin) + ", " +
                url_.absoluteString() + ")");
        else
            log("WebView: script error (" + std::string(origin) + "): " + duk_safe_to_string(ctx, -1));
    }
    return succeeded;
}

bool HostedPage::pushCompiled(std::string_view script, std::string_view origin) {
    duk_context* ctx = context_;
    const bool cacheable = script.size() <= kCompiledScriptCacheMaxBytes;
    if (cacheable) {
        auto hit =
            std::find_if(compiledScripts_.begin(), compiledScripts_.end(), [&](const CompiledScript& entry) {
                return entry.script == script && entry.origin == origin;
            });
        if (hit != compiledScripts_.end()) {
            // Most recently used first, so that a script evaluated over and over stays.
            std::rotate(compiledScripts_.begin(), hit, hit + 1);
            duk_push_global_stash(ctx);
            duk_get_prop_string(ctx, -1, kCompiledScriptsKey);
            duk_get_prop_index(ctx, -1, static_cast<duk_uarridx_t>(compiledScripts_.front().slot));
            duk_remove(ctx, -2);
            duk_remove(ctx, -2);
            if (duk_is_function(ctx, -1))
                return true;
            duk_pop(ctx);
            compiledScripts_.erase(compiledScripts_.begin());
        }
    }
    pushString(ctx, origin);
    if (duk_pcompile_lstring_filename(ctx, DUK_COMPILE_EVAL, script.data(), script.size()) != 0)
        return false;
    if (!cacheable)
        return true;
    // Kept in the stash at a slot of its own: a new one while there is room, else the least
    // recently used one's.
    std::size_t slot = compiledScripts_.size();
    if (compiledScripts_.size() == kCompiledScriptCacheEntries) {
        slot = compiledScripts_.back().slot;
        compiledScripts_.pop_back();
    }
    duk_push_global_stash(ctx);
    if (!duk_get_prop_string(ctx, -1, kCompiledScriptsKey)) {
        duk_pop(ctx);
        duk_push_array(ctx);
        duk_dup_top(ctx);
        duk_put_prop_string(ctx, -3, kCompiledScriptsKey);
    }
    duk_dup(ctx, -3);
    duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(slot));
    duk_pop_2(ctx);
    compiledScripts_.insert(compiledScripts_.begin(),
                            CompiledScript{std::string(script), std::string(origin), slot});
    return true;
}

std::optional<std::string> HostedPage::evaluate(std::string_view script, std::string_view origin) {
    if (!context_)
        return std::nullopt;
    if (script.size() > pagechannel::kMaximumScriptBytes) {
        log("WebView: script too long (" + std::string(origin) + ")");
        return std::nullopt;
    }
    duk_context* ctx = context_;
    const duk_idx_t base = duk_get_top(ctx);
    std::optional<std::string> result;
    if (!pushCompiled(script, origin)) {
        log("WebView: script error (" + std::string(origin) + "): " + duk_safe_to_string(ctx, -1));
    } else if (protectedCall(0, origin)) {
        if (!duk_is_null_or_undefined(ctx, -1)) {
            duk_size_t length = 0;
            const char* text = duk_safe_to_lstring(ctx, -1, &length);
            result = fromEngineText(text, length);
        } else {
            result = std::string();
        }
    }
    duk_set_top(ctx, base);
    return result;
}

bool HostedPage::dispatch(const char* kind, int id, bool flag) {
    if (!context_)
        return true;
    duk_context* ctx = context_;
    const duk_idx_t base = duk_get_top(ctx);
    duk_push_global_stash(ctx);
    duk_get_prop_string(ctx, -1, kDispatcherKey);
    bool answer = true;
    if (duk_is_function(ctx, -1)) {
        duk_push_string(ctx, kind);
        duk_push_int(ctx, id);
        duk_push_boolean(ctx, flag);
        if (protectedCall(3, kind))
            answer = !(duk_is_boolean(ctx, -1) && !duk_get_boolean(ctx, -1));
    }
    duk_set_top(ctx, base);
    return answer;
}

void HostedPage::run() {
    setUpContext();
    readyState_ = "loading";
    changed_ = true;
    // The scripts of the parsed page, in document order; each src script is fetched when its
    // turn comes, so it sees what the scripts before it made.
    scripts_ = document_->elementsByTagName("script");
    nextScript_ = 0;
    continueRun();
}

void HostedPage::continueRun() {
    while (nextScript_ < scripts_.size()) {
        const auto script = scripts_[nextScript_++];
        const std::string type = lower(script->attribute("type").value_or(""));
        if (std::find(std::begin(kScriptTypes), std::end(kScriptTypes), type) == std::end(kScriptTypes))
            continue;
        auto source = script->attribute("src");
        if (!source) {
            evaluate(script->textContent(), "inline script " + std::to_string(nextScript_));
            continue;
        }
        auto url = URL::parse(*source, url_);
        if (!url || !url->isAbsolute()) {
            log("WebView: bad script URL " + *source);
            continue;
        }
        const std::string scheme = lower(url->scheme());
        if (scheme != "http" && scheme != "https" && scheme != "file") {
            log("WebView: cannot load script " + url->absoluteString());
            continue;
        }
        // The app fetches it (a file under its folder rules, or over the network) and hands it
        // back with scriptArrived.
        std::string absolute = url->absoluteString();
        if (absolute.size() > pagechannel::kMaximumURLBytes) {
            log("WebView: script URL too long (" + std::to_string(absolute.size()) + " bytes)");
            continue;
        }
        if (!addEffect({"script", std::move(absolute)}))
            return;
        waitingForScript_ = true;
        return;
    }
    scripts_.clear();
    fetchDocumentImages();
    readyState_ = "complete";
    dispatch("load", 0, true);
    addEffect({"loaded"});
}

void HostedPage::scriptArrived(std::optional<std::string> code, const std::string& origin) {
    if (!waitingForScript_)
        return;
    waitingForScript_ = false;
    if (code)
        evaluate(*code, origin);
    continueRun();
}

void HostedPage::fireTimer(int id) {
    dispatch("timer", id, true);
}

void HostedPage::imageDone(int handle, bool loaded) {
    dispatch("image", handle, loaded);
}

int HostedPage::handleFor(const std::shared_ptr<DomNode>& node) {
    if (auto found = handleOf_.find(node.get()); found != handleOf_.end())
        return found->second;
    const int handle = static_cast<int>(handles_.size());
    handles_.push_back(node);
    handleOf_.emplace(node.get(), handle);
    return handle;
}

std::shared_ptr<DomNode> HostedPage::node(double handle) const {
    if (!std::isfinite(handle) || handle < 0 || handle >= static_cast<double>(handles_.size()) ||
        handle != std::floor(handle))
        return nullptr;
    return handles_[static_cast<std::size_t>(handle)];
}

void HostedPage::navigate(std::string_view target, WebViewNavigationType type) {
    constexpr std::string_view kScriptScheme = "javascript:";
    if (target.size() >= kScriptScheme.size() &&
        lower(target.substr(0, kScriptScheme.size())) == kScriptScheme) {
        // A script URL runs in this page, on a later turn like any navigation.
        std::string code = percentDecode(target.substr(kScriptScheme.size()), false).value_or("");
        if (code.size() > pagechannel::kMaximumURLBytes) {
            log("WebView: javascript: URL too long (" + std::to_string(code.size()) + " bytes)");
            return;
        }
        addEffect({"later", std::move(code)});
        return;
    }
    // A relative reference needs a base it can resolve against (not about:blank).
    auto url = URL::parse(target);
    if ((!url || !url->isAbsolute()) && lower(url_.scheme()) != "about")
        url = URL::parse(target, url_);
    if (!url || !url->isAbsolute()) {
        log("WebView: cannot navigate to " + std::string(target));
        return;
    }
    requestNavigation(*url, type);
}

void HostedPage::requestNavigation(const URL& url, WebViewNavigationType type, std::string method,
                                   std::string contentType, std::string body) {
    std::string absolute = url.absoluteString();
    if (absolute.size() > pagechannel::kMaximumURLBytes || body.size() > pagechannel::kMaximumFormBodyBytes ||
        contentType.size() > pagechannel::kMaximumContentTypeBytes) {
        log("WebView: navigation too long to carry (" + std::to_string(absolute.size() + body.size()) + " bytes)");
        return;
    }
    addEffect({"navigate", std::move(absolute), pagechannel::number(static_cast<long long>(type)), std::move(method),
               std::move(contentType), std::move(body)});
}

bool HostedPage::click(const std::vector<int>& path) {
    std::shared_ptr<DomNode> element = document_;
    for (int index : path) {
        const auto& children = element->children();
        if (index < 0 || static_cast<std::size_t>(index) >= children.size())
            return false;
        element = children[static_cast<std::size_t>(index)];
    }
    if (!element->isElement())
        return false;
    if (dispatch("click", handleFor(element), true))
        performDefaultClickAction(element);
    return true;
}

void HostedPage::performDefaultClickAction(const std::shared_ptr<DomNode>& element) {
    for (DomNode* node = element.get(); node; node = node->parent()) {
        if (node->isElement() && node->tag() == "a") {
            if (auto href = node->attribute("href"))
                navigate(*href, WebViewNavigationType::LinkClicked);
            return;
        }
    }
    const std::string type =
        lower(element->attribute("type").value_or(element->tag() == "button" ? "submit" : ""));
    const bool submits = (element->tag() == "input" && (type == "submit" || type == "image")) ||
                         (element->tag() == "button" && type == "submit");
    if (!submits)
        return;
    for (DomNode* node = element->parent(); node; node = node->parent()) {
        if (node->isElement() && node->tag() == "form") {
            auto form = node->shared_from_this();
            if (dispatch("submit", handleFor(form), true))
                submitForm(form);
            return;
        }
    }
}

void HostedPage::submitForm(const std::shared_ptr<DomNode>& form) {
    std::vector<std::pair<std::string, std::string>> fields;
    for (const auto& field : form->elementsByTagName("*")) {
        auto name = field->attribute("name");
        if (!name || name->empty() || field->attribute("disabled"))
            continue;
        const std::string type = lower(field->attribute("type").value_or("text"));
        if (field->tag() == "input") {
            if (type == "submit" || type == "button" || type == "image" || type == "reset" || type == "file")
                continue;
            if ((type == "checkbox" || type == "radio") && !field->attribute("checked"))
                continue;
            fields.emplace_back(*name, field->attribute("value").value_or(type == "checkbox" ? "on" : ""));
        } else if (field->tag() == "textarea") {
            fields.emplace_back(*name, field->textContent());
        } else if (field->tag() == "select") {
            auto options = field->elementsByTagName("option");
            std::shared_ptr<DomNode> chosen = options.empty() ? nullptr : options.front();
            for (const auto& option : options)
                if (option->attribute("selected"))
                    chosen = option;
            if (chosen)
                fields.emplace_back(*name, chosen->attribute("value").value_or(chosen->textContent()));
        }
    }
    auto action = URL::parse(form->attribute("action").value_or(""), url_);
    if (!action || !action->isAbsolute())
        action = url_;
    const bool post = lower(form->attribute("method").value_or("get")) == "post";
    if (!post) {
        requestNavigation(action->appendingQueryItems(fields), WebViewNavigationType::FormSubmitted);
        return;
    }
    std::string body;
    for (const auto& [name, value] : fields) {
        if (!body.empty())
            body += '&';
        body += percentEncodeQueryValue(name) + '=' + percentEncodeQueryValue(value);
    }
    requestNavigation(*action, WebViewNavigationType::FormSubmitted, "POST", "application/x-www-form-urlencoded",
                      std::move(body));
}

void HostedPage::scheduleTimer(int id, double milliseconds, bool repeats) {
    double seconds = std::isfinite(milliseconds) && milliseconds > 0 ? milliseconds / 1000.0 : 0.0;
    if (repeats)
        seconds = std::max(seconds, kMinimumRepeatSeconds);
    addEffect({"timer", pagechannel::number(static_cast<long long>(id)), pagechannel::number(seconds),
               repeats ? "1" : "0"});
}

void HostedPage::cancelTimer(int id) {
    addEffect({"cancel", pagechannel::number(static_cast<long long>(id))});
}

void HostedPage::loadImage(int handle, std::string_view source) {
    // A source too long to carry goes as none: its load fails, as the page is told.
    addEffect({"image", pagechannel::number(static_cast<long long>(handle)),
               source.size() > pagechannel::kMaximumURLBytes ? std::string() : std::string(source)});
}

void HostedPage::fetchDocumentImages() {
    for (const auto& image : document_->elementsByTagName("img"))
        if (auto source = image->attribute("src"); source && !source->empty() && stoppedForLimits_.empty())
            loadImage(handleFor(image), *source);
}

void HostedPage::snapshot() {
    // Within the snapshot's bounds (PageChannel.h): its nodes in document order up to the
    // node count, a node deeper than the bound left out with what is under it, each element's
    // first attributes, and the bytes of names, text and attributes, text cut where they end.
    // A node whose name no longer fits ends the snapshot.
    std::size_t nodes = 0, bytes = 0;
    struct Walk {
        const DomNode* node;
        std::size_t depth;
    };
    std::vector<Walk> stack{{document_.get(), 0}};
    while (!stack.empty() && nodes < pagechannel::kSnapshotMaximumNodes) {
        const Walk at = stack.back();
        stack.pop_back();
        const std::size_t left = pagechannel::kSnapshotMaximumBytes - std::min(bytes, pagechannel::kSnapshotMaximumBytes);
        PageMessage message{"node", pagechannel::number(static_cast<long long>(at.depth))};
        switch (at.node->type()) {
        case DomNode::Type::Document:
            message.push_back("document");
            message.push_back("");
            break;
        case DomNode::Type::Element: {
            if (at.node->tag().size() > left)
                return;
            message.push_back("element");
            message.push_back(at.node->tag());
            bytes += at.node->tag().size();
            std::size_t attributes = 0;
            for (const auto& [name, value] : at.node->attributes()) {
                if (attributes == pagechannel::kSnapshotMaximumAttributes ||
                    bytes + name.size() + value.size() > pagechannel::kSnapshotMaximumBytes)
                    break;
                ++attributes;
                bytes += name.size() + value.size();
                message.push_back(name);
                message.push_back(value);
            }
            break;
        }
        case DomNode::Type::Text:
        case DomNode::Type::Comment:
            message.push_back(at.node->type() == DomNode::Type::Text ? "text" : "comment");
            message.push_back(cutText(at.node->data(), left));
            bytes += message.back().size();
            break;
        }
        ++nodes;
        effectBytes_ += message[1].size() + message[2].size();
        for (std::size_t i = 3; i < message.size(); ++i)
            effectBytes_ += message[i].size();
        effects_.push_back(std::move(message));
        if (at.depth == pagechannel::kSnapshotMaximumDepth)
            continue;
        const auto& children = at.node->children();
        for (auto child = children.rbegin(); child != children.rend(); ++child)
            stack.push_back({child->get(), at.depth + 1});
    }
}

} // namespace platform
