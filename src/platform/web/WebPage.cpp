#include "platform/web/WebPage.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include <duktape.h>

#include "platform/foundation/Log.h"
#include "platform/foundation/ReadableFolder.h"
#include "platform/foundation/StartupWork.h"
#include "platform/net/URLConnection.h"
#include "platform/runloop/Clock.h"
#include "platform/runloop/RunLoop.h"
#include "platform/web/WebFiles.h"

namespace platform {

extern const char* const kPagePrelude;

namespace {

constexpr std::int64_t kMaximumImageBytes = 2 * 1024 * 1024;
// Repeating page timers fire at most this often, so an interval of 0 cannot spin the run loop.
constexpr double kMinimumRepeatSeconds = 0.004;
constexpr const char* kDispatcherKey = "dispatch";
// The stash's array of compiled scripts that evaluate() keeps (WebPage::compiledScripts_).
constexpr const char* kCompiledScriptsKey = "compiledScripts";
constexpr std::string_view kScriptTypes[] = {
    "",          "text/javascript", "application/javascript", "application/x-javascript", "text/ecmascript",
    "javascript"};

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool isSuccessStatus(int status) {
    return status >= 200 && status <= 299;
}

bool isFileURL(const URL& url) {
    return lower(url.scheme()) == "file";
}

// The folder a file: page may reach, as its URL names it: the URL's own folder when it names
// one (ends in "/"), else the folder of the file it names. Text only: whatever it leads to on
// the disk is judged when the folder is opened.
std::optional<std::filesystem::path> pageFolderPath(const URL& url) {
    if (!isFileURL(url))
        return std::nullopt;
    std::filesystem::path path = url.filePath();
    if (path.empty() || !path.is_absolute())
        return std::nullopt;
    if (!url.percentEncodedPath().ends_with('/'))
        path = path.parent_path();
    return path;
}

// ---- Native functions: arguments arrive as primitives (the prelude converts them) ----

WebPage& pageOf(duk_context* ctx) {
    duk_memory_functions functions;
    duk_get_memory_functions(ctx, &functions);
    WebPage* page = static_cast<EngineHost*>(functions.udata)->page;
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

std::shared_ptr<DomNode> argNode(duk_context* ctx, WebPage& page, duk_idx_t index) {
    auto node = page.node(duk_get_number(ctx, index));
    if (!node)
        throw std::runtime_error("no such node");
    return node;
}

void pushNode(duk_context* ctx, WebPage& page, const std::shared_ptr<DomNode>& node) {
    if (node)
        duk_push_int(ctx, page.handleFor(node));
    else
        duk_push_null(ctx);
}

void pushString(duk_context* ctx, std::string_view text) {
    duk_push_lstring(ctx, text.data(), text.size());
}

using NativeBody = duk_ret_t (*)(duk_context*, WebPage&);

// Runs a native body; a C++ exception becomes an error object on the stack (false), so the
// caller can throw it into the engine with no C++ object left to unwind.
bool runNative(duk_context* ctx, NativeBody body, duk_ret_t& result) {
    try {
        result = body(ctx, pageOf(ctx));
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

duk_ret_t nDocument(duk_context* ctx, WebPage& page) {
    pushNode(ctx, page, page.document());
    return 1;
}

duk_ret_t nNodeType(duk_context* ctx, WebPage& page) {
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

duk_ret_t nNodeName(duk_context* ctx, WebPage& page) {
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

duk_ret_t nParent(duk_context* ctx, WebPage& page) {
    DomNode* parent = argNode(ctx, page, 0)->parent();
    pushNode(ctx, page, parent ? parent->shared_from_this() : nullptr);
    return 1;
}

void pushNodeList(duk_context* ctx, WebPage& page, const std::vector<std::shared_ptr<DomNode>>& nodes) {
    duk_idx_t array = duk_push_array(ctx);
    duk_uarridx_t index = 0;
    for (const auto& node : nodes) {
        pushNode(ctx, page, node);
        duk_put_prop_index(ctx, array, index++);
    }
}

duk_ret_t nChildren(duk_context* ctx, WebPage& page) {
    pushNodeList(ctx, page, argNode(ctx, page, 0)->children());
    return 1;
}

duk_ret_t nByTag(duk_context* ctx, WebPage& page) {
    pushNodeList(ctx, page, argNode(ctx, page, 0)->elementsByTagName(argString(ctx, 1)));
    return 1;
}

duk_ret_t nById(duk_context* ctx, WebPage& page) {
    pushNode(ctx, page, page.document()->elementById(argString(ctx, 0)));
    return 1;
}

duk_ret_t nGetText(duk_context* ctx, WebPage& page) {
    pushString(ctx, argNode(ctx, page, 0)->textContent());
    return 1;
}

duk_ret_t nSetText(duk_context* ctx, WebPage& page) {
    argNode(ctx, page, 0)->setTextContent(argString(ctx, 1));
    return 0;
}

duk_ret_t nGetHTML(duk_context* ctx, WebPage& page) {
    auto node = argNode(ctx, page, 0);
    pushString(ctx, duk_get_boolean(ctx, 1) ? node->outerHTML() : node->innerHTML());
    return 1;
}

duk_ret_t nSetHTML(duk_context* ctx, WebPage& page) {
    argNode(ctx, page, 0)->setInnerHTML(argString(ctx, 1));
    return 0;
}

// The element's attributes as [name, value, name, value, ...] in document order.
duk_ret_t nAttributes(duk_context* ctx, WebPage& page) {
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

duk_ret_t nGetAttribute(duk_context* ctx, WebPage& page) {
    auto value = argNode(ctx, page, 0)->attribute(argString(ctx, 1));
    if (value)
        pushString(ctx, *value);
    else
        duk_push_null(ctx);
    return 1;
}

duk_ret_t nSetAttribute(duk_context* ctx, WebPage& page) {
    auto node = argNode(ctx, page, 0);
    if (node->isElement())
        node->setAttribute(argString(ctx, 1), argString(ctx, 2));
    return 0;
}

duk_ret_t nRemoveAttribute(duk_context* ctx, WebPage& page) {
    argNode(ctx, page, 0)->removeAttribute(argString(ctx, 1));
    return 0;
}

duk_ret_t nInsertBefore(duk_context* ctx, WebPage& page) {
    auto parent = argNode(ctx, page, 0);
    auto child = argNode(ctx, page, 1);
    std::shared_ptr<DomNode> reference = duk_is_null_or_undefined(ctx, 2) ? nullptr : argNode(ctx, page, 2);
    duk_push_boolean(ctx, parent->insertBefore(child, reference.get()));
    return 1;
}

duk_ret_t nRemoveChild(duk_context* ctx, WebPage& page) {
    auto parent = argNode(ctx, page, 0);
    auto child = argNode(ctx, page, 1);
    duk_push_boolean(ctx, parent->removeChild(child.get()));
    return 1;
}

duk_ret_t nCreateElement(duk_context* ctx, WebPage& page) {
    pushNode(ctx, page, DomNode::createElement(argString(ctx, 0)));
    return 1;
}

duk_ret_t nCreateText(duk_context* ctx, WebPage& page) {
    pushNode(ctx, page, DomNode::createText(argString(ctx, 0)));
    return 1;
}

duk_ret_t nNavigate(duk_context* ctx, WebPage& page) {
    page.navigate(argString(ctx, 0), static_cast<WebViewNavigationType>(duk_get_int(ctx, 1)));
    return 0;
}

duk_ret_t nClickDefault(duk_context* ctx, WebPage& page) {
    page.performDefaultClickAction(argNode(ctx, page, 0));
    return 0;
}

duk_ret_t nSubmit(duk_context* ctx, WebPage& page) {
    auto form = argNode(ctx, page, 0);
    if (form->isElement() && form->tag() == "form")
        page.submitForm(form);
    return 0;
}

duk_ret_t nPageURL(duk_context* ctx, WebPage& page) {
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

duk_ret_t nReferrer(duk_context* ctx, WebPage& page) {
    pushString(ctx, page.referrer());
    return 1;
}

duk_ret_t nReadyState(duk_context* ctx, WebPage& page) {
    pushString(ctx, page.readyState());
    return 1;
}

duk_ret_t nLog(duk_context* ctx, WebPage&) {
    logLine("WebView console: " + argString(ctx, 0));
    return 0;
}

duk_ret_t nSetTimer(duk_context* ctx, WebPage& page) {
    page.scheduleTimer(duk_get_int(ctx, 0), duk_get_number(ctx, 1), duk_get_boolean(ctx, 2));
    return 0;
}

duk_ret_t nClearTimer(duk_context* ctx, WebPage& page) {
    page.cancelTimer(duk_get_int(ctx, 0));
    return 0;
}

duk_ret_t nLoadImage(duk_context* ctx, WebPage& page) {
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
// WebView::kMaximumScriptHeapBytes: each block carries its size in front of it.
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

void fatalEngineError(void*, const char* message) {
    // Only reached for an error outside every protected call, which this file never makes.
    logLine(std::string("WebView: fatal script engine error: ") + (message ? message : ""));
    std::abort();
}

// The prelude in the engine's compiled form, made once per process (by the first page that
// needs it, or ahead of time by startPreparingPageScripts) and loaded by every later page:
// compiling its source is most of the cost of a fresh context. Pages may be made on any
// thread, and the preparing thread writes it, so it is kept under a lock. Never destroyed: the
// threads that make contexts read it until the exit joins them.
struct CompiledPrelude {
    std::mutex mutex;
    std::shared_ptr<const std::string> bytecode;
    bool preparing = false;
};

CompiledPrelude& compiledPrelude() {
    static CompiledPrelude* const prelude = new CompiledPrelude;
    return *prelude;
}

void keepCompiledPrelude(std::string bytecode) {
    CompiledPrelude& prelude = compiledPrelude();
    std::lock_guard lock(prelude.mutex);
    if (!prelude.bytecode)
        prelude.bytecode = std::make_shared<const std::string>(std::move(bytecode));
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
// it is the function. Never waits for the preparing thread: while it is at work, the page
// compiles the source itself.
bool pushPrelude(duk_context* ctx) {
    std::shared_ptr<const std::string> bytecode;
    {
        CompiledPrelude& prelude = compiledPrelude();
        std::lock_guard lock(prelude.mutex);
        bytecode = prelude.bytecode;
    }
    if (bytecode)
        return duk_safe_call(ctx, loadPrelude, const_cast<std::string*>(bytecode.get()), 0, 1) ==
               DUK_EXEC_SUCCESS;
    std::string compiled;
    if (duk_safe_call(ctx, compileAndDumpPrelude, &compiled, 0, 1) != DUK_EXEC_SUCCESS)
        return false;
    keepCompiledPrelude(std::move(compiled));
    return true;
}

// Runs on the preparing thread, in a context of its own that runs nothing.
void preparePrelude() {
    duk_context* ctx = duk_create_heap(nullptr, nullptr, nullptr, nullptr, fatalEngineError);
    if (!ctx)
        return;
    std::string compiled;
    if (duk_safe_call(ctx, compileAndDumpPrelude, &compiled, 0, 1) == DUK_EXEC_SUCCESS)
        keepCompiledPrelude(std::move(compiled));
    duk_destroy_heap(ctx);
}

// A script context with the browser objects in place and the dispatcher in its stash, not yet
// given to a page: its host's page is null, so its natives refuse to run.
struct PreparedContext {
    duk_context* context = nullptr;
    std::unique_ptr<EngineHost> host;
};

// A fresh context that has run the prelude; an empty one when that failed (logged). Runs on
// any thread: nothing in it reaches a page. The prelude is the program's own script and runs
// in microseconds, so it runs without the pages' time budget.
PreparedContext makeContext() {
    PreparedContext made;
    made.host = std::make_unique<EngineHost>();
    made.context = duk_create_heap(engineAlloc, engineRealloc, engineFree, made.host.get(), fatalEngineError);
    if (!made.context) {
        logLine("WebView: could not create a script context");
        return {};
    }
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
        pushString(ctx, WebView::kUserAgent);
        ready = duk_pcall(ctx, 3) == DUK_EXEC_SUCCESS;
    }
    if (!ready) {
        logLine(std::string("WebView: page prelude failed: ") + duk_safe_to_string(ctx, -1));
        duk_destroy_heap(ctx);
        return {};
    }
    duk_push_global_stash(ctx);
    duk_dup(ctx, -2);
    duk_put_prop_string(ctx, -2, kDispatcherKey);
    duk_set_top(ctx, 0);
    return made;
}

// The context the next page gets: made ahead, while the pages before it are at work, so that a
// page's creation does not wait for a fresh heap and its prelude. Pages may be made on any
// thread, so it is kept under a lock. One long-lived thread (`maker`, started on first use) makes
// every spare context: a thread made for each page would take a heap arena of its own each time,
// and the arenas left behind by threads that overlapped keep growing over hours of use. At the
// process's exit the maker is stopped and joined, so that no heap is half made while the exit
// looks at the process's memory; the state itself is never destroyed.
struct SpareContext {
    std::mutex mutex;
    std::condition_variable wake;
    PreparedContext context;
    bool preparing = false; // a context is claimed: asked of the maker or being made
    bool asked = false;     // the maker is to make one
    bool stopping = false;
    std::thread maker;
};

SpareContext& spareContext() {
    static SpareContext* const spare = new SpareContext;
    return *spare;
}

// Runs on a thread that holds the claim (spare.preparing).
void prepareSpareContext() {
    PreparedContext made = makeContext();
    SpareContext& spare = spareContext();
    std::lock_guard lock(spare.mutex);
    spare.preparing = false;
    if (!spare.context.context)
        spare.context = std::move(made);
    else if (made.context)
        duk_destroy_heap(made.context);
}

// Marks the spare context as being made, unless one is ready or being made; answers whether
// it did, and so whether the caller is to make it (prepareSpareContext).
bool claimSpareContext() {
    SpareContext& spare = spareContext();
    std::lock_guard lock(spare.mutex);
    if (spare.preparing || spare.context.context)
        return false;
    spare.preparing = true;
    return true;
}

// The maker's life: a context each time one is asked for, until the exit stops it.
void runSpareContextMaker() {
    SpareContext& spare = spareContext();
    std::unique_lock lock(spare.mutex);
    for (;;) {
        spare.wake.wait(lock, [&spare] { return spare.asked || spare.stopping; });
        if (spare.stopping)
            return;
        spare.asked = false;
        lock.unlock();
        prepareSpareContext();
        lock.lock();
    }
}

void stopSpareContextMaker() {
    SpareContext& spare = spareContext();
    std::thread maker;
    {
        std::lock_guard lock(spare.mutex);
        spare.stopping = true;
        maker = std::move(spare.maker);
    }
    spare.wake.notify_all();
    if (maker.joinable())
        maker.join();
}

// Asks the maker for the spare context, unless one is ready or being made.
void startPreparingSpareContext() {
    if (!claimSpareContext())
        return;
    SpareContext& spare = spareContext();
    {
        std::lock_guard lock(spare.mutex);
        if (spare.stopping) {
            spare.preparing = false;
            return;
        }
        spare.asked = true;
        if (!spare.maker.joinable()) {
            spare.maker = std::thread(runSpareContextMaker);
            std::atexit(stopSpareContextMaker);
        }
    }
    spare.wake.notify_one();
}

// The spare context when one is ready (and the next one started), else one made now.
PreparedContext takeContext() {
    PreparedContext taken;
    {
        SpareContext& spare = spareContext();
        std::lock_guard lock(spare.mutex);
        taken = std::exchange(spare.context, PreparedContext{});
    }
    startPreparingSpareContext();
    return taken.context ? std::move(taken) : makeContext();
}

} // namespace

} // namespace platform

// The engine's interrupt check (built in with the engine's interrupt counter): true stops the
// running script with an error. `udata` is the context's host, whose page keeps the budget
// (none for the context that only compiles the prelude, which runs nothing, nor for a context
// that runs the prelude before it has a page).
extern "C" int fw_duktape_exec_timeout_check(void* udata) {
    platform::WebPage* owner = udata ? static_cast<platform::EngineHost*>(udata)->page : nullptr;
    return owner && owner->budgetExpired() ? 1 : 0;
}

namespace platform {

void startPreparingPageScripts() {
    CompiledPrelude& prelude = compiledPrelude();
    {
        std::lock_guard lock(prelude.mutex);
        if (prelude.preparing || prelude.bytecode)
            return;
        prelude.preparing = true;
    }
    // The first page's context is made right after, from the compiled prelude.
    const bool makeSpare = claimSpareContext();
    startStartupWork([makeSpare] {
        preparePrelude();
        if (makeSpare)
            prepareSpareContext();
    });
}

std::shared_ptr<WebPage> WebPage::create(URL url, std::string_view html, NavigationHandler onNavigate,
                                         std::string referrer, ReadableFolder readable) {
    std::shared_ptr<WebPage> page(new WebPage(std::move(url), html, std::move(onNavigate)));
    page->referrer_ = std::move(referrer);
    page->readable_ = readableForPage(page->url_, readable);
    page->setUpContext();
    return page;
}

WebPage::WebPage(URL url, std::string_view html, NavigationHandler onNavigate)
    : url_(std::move(url)), document_(DomNode::parseDocument(html)), onNavigate_(std::move(onNavigate)),
      budget_(budgetMoment(), WebView::kScriptTimeBudgetSeconds) {}

ScriptBudget::Moment WebPage::budgetMoment() {
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    return ScriptBudget::Moment{Clock::current().monotonic(), wall};
}

WebPage::~WebPage() {
    if (scriptFetch_)
        scriptFetch_->cancel();
    if (scriptSourcesDeadline_)
        scriptSourcesDeadline_->invalidate();
    for (auto& [id, timer] : timers_)
        timer->invalidate();
    for (auto& connection : imageLoads_)
        connection->cancel();
    RunLoop::main().cancelPerforms(this);
    if (context_)
        duk_destroy_heap(context_);
}

void WebPage::setUpContext() {
    PreparedContext prepared = takeContext();
    if (!prepared.context)
        return;
    host_ = std::move(prepared.host);
    host_->page = this;
    context_ = prepared.context;
    dispatch("document", 0, true);
}

bool EngineHost::reserveHeapBytes(std::size_t bytes) {
    if (bytes > WebView::kMaximumScriptHeapBytes - heapBytes)
        return false;
    heapBytes += bytes;
    return true;
}

void EngineHost::releaseHeapBytes(std::size_t bytes) {
    heapBytes -= std::min(bytes, heapBytes);
}

bool WebPage::budgetExpired() {
    if (!deadline_)
        return false;
    if (std::chrono::steady_clock::now() >= *deadline_)
        overBudget_ = true;
    return overBudget_;
}

bool WebPage::protectedCall(int arguments, std::string_view origin) {
    duk_context* ctx = context_;
    const bool outermost = !deadline_;
    if (outermost && budget_.stopped()) {
        // Every way into a stopped page ends here: nothing of its scripts runs again.
        duk_pop_n(ctx, arguments + 1);
        duk_push_undefined(ctx);
        return false;
    }
    std::chrono::steady_clock::time_point started;
    if (outermost) {
        overBudget_ = false;
        const double allowance = budget_.allowance(budgetMoment());
        started = std::chrono::steady_clock::now();
        deadline_ = started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<double>(allowance));
    }
    const bool succeeded = duk_pcall(ctx, arguments) == DUK_EXEC_SUCCESS;
    const bool stopped = overBudget_;
    bool stopsPage = false;
    if (outermost) {
        deadline_.reset();
        const double ran = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        stopsPage = budget_.spend(budgetMoment(), ran, stopped);
    }
    if (!succeeded) {
        if (stopped)
            logLine("WebView: script stopped after running over its time budget of " +
                    std::to_string(WebView::kScriptTimeBudgetSeconds) + " s (" + std::string(origin) + ", " +
                    url_.absoluteString() + ")");
        else
            logLine("WebView: script error (" + std::string(origin) + "): " + duk_safe_to_string(ctx, -1));
    }
    if (stopsPage)
        stopScripts();
    return succeeded;
}

void WebPage::stopScripts() {
    logLine("WebView: stopped the scripts of " + url_.absoluteString() + " for good: they ran over their time budget " +
            std::to_string(budget_.cuts()) + " times; the page fails to load");
    for (auto& [id, timer] : timers_)
        timer->invalidate();
    timers_.clear();
    for (auto& connection : imageLoads_)
        connection->cancel();
    imageLoads_.clear();
    if (scriptFetch_) {
        scriptFetch_->cancel();
        scriptFetch_.reset();
    }
    if (scriptSourcesDeadline_) {
        scriptSourcesDeadline_->invalidate();
        scriptSourcesDeadline_.reset();
    }
    RunLoop::main().cancelPerforms(this);
    // A page still loading never loads now.
    const bool loadWasDue = static_cast<bool>(onLoaded_);
    scripts_.clear();
    onLoaded_ = nullptr;
    if (auto handler = std::move(onStopped_)) {
        onStopped_ = nullptr;
        handler(loadWasDue);
    }
}

bool WebPage::pushCompiled(std::string_view script, std::string_view origin) {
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

std::optional<std::string> WebPage::evaluate(std::string_view script, std::string_view origin) {
    if (!context_ || budget_.stopped())
        return std::nullopt;
    if (script.size() > WebView::kMaximumScriptBytes) {
        logLine("WebView: script too long (" + std::string(origin) + ")");
        return std::nullopt;
    }
    duk_context* ctx = context_;
    const duk_idx_t base = duk_get_top(ctx);
    std::optional<std::string> result;
    if (!pushCompiled(script, origin)) {
        logLine("WebView: script error (" + std::string(origin) + "): " + duk_safe_to_string(ctx, -1));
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

bool WebPage::dispatch(const char* kind, int id, bool flag) {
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

std::optional<std::filesystem::path> WebView::fileFolderOfPage(const URL& pageURL) {
    return pageFolderPath(pageURL);
}

bool WebView::pageMayLoad(const URL& pageURL, const URL& url, const ReadableFolder& granted) {
    if (!isFileURL(url))
        return true;
    // Asked of the page's folder, opened as a page's reads open it: the file must open beneath
    // it (a link followed only while it stays beneath) or be missing.
    return WebPage::readableForPage(pageURL, granted).allows(url);
}

ReadableFolder WebPage::readableForPage(const URL& pageURL, const ReadableFolder& viewFolder) {
    const auto folder = pageFolderPath(pageURL);
    return folder ? viewFolder.within(*folder) : ReadableFolder();
}

bool WebPage::mayLoad(const URL& url) const {
    return !isFileURL(url) || readable_.allows(url);
}

void WebPage::run(std::function<void()> onLoaded) {
    readyState_ = "loading";
    onLoaded_ = std::move(onLoaded);
    // The scripts of the parsed page, in document order; each src script is fetched when its
    // turn comes, so it sees what the scripts before it made.
    scripts_ = document_->elementsByTagName("script");
    nextScript_ = 0;
    continueRun();
}

void WebPage::continueRun() {
    while (nextScript_ < scripts_.size()) {
        if (budget_.stopped())
            return; // stopScripts ended the load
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
            logLine("WebView: bad script URL " + *source);
            continue;
        }
        if (isFileURL(*url)) {
            if (auto code = readFileScript(*url))
                evaluate(*code, *source);
            continue;
        }
        if (startScriptFetch(*url))
            return; // scriptArrived goes on
    }
    if (budget_.stopped())
        return;
    scripts_.clear();
    if (scriptSourcesDeadline_) {
        scriptSourcesDeadline_->invalidate();
        scriptSourcesDeadline_.reset();
    }
    fetchDocumentImages();
    readyState_ = "complete";
    dispatch("load", 0, true);
    if (budget_.stopped())
        return; // stopped by its load handlers: it fails instead
    if (auto done = std::move(onLoaded_)) {
        onLoaded_ = nullptr;
        done();
    }
}

std::optional<std::string> WebPage::readFileScript(const URL& url) {
    // Read through a descriptor opened beneath the page's folder, which lies in the view's.
    auto read = readFileWithLimit(readable_, url, WebView::kMaximumScriptBytes);
    if (read.status == FileRead::Status::Refused) {
        logLine("WebView: refused script " + url.absoluteString() + " outside the page's folder (" +
                url_.absoluteString() + ") or the view's readable folder");
        return std::nullopt;
    }
    if (read.status != FileRead::Status::Ok) {
        logLine("WebView: could not read script " + url.absoluteString());
        return std::nullopt;
    }
    return std::move(read.bytes);
}

bool WebPage::startScriptFetch(const URL& url) {
    const std::string scheme = lower(url.scheme());
    if (scheme != "http" && scheme != "https") {
        logLine("WebView: cannot load script " + url.absoluteString());
        return false;
    }
    if (scriptSourcesExpired_) {
        logLine("WebView: skipped script " + url.absoluteString() + ": the page's script sources ran over " +
                std::to_string(WebView::kScriptSourcesTimeBudgetSeconds) + " s");
        return false;
    }
    if (scriptSourcesFetched_ >= WebView::kMaximumScriptSources) {
        logLine("WebView: skipped script " + url.absoluteString() + ": the page already fetched " +
                std::to_string(WebView::kMaximumScriptSources) + " script sources");
        return false;
    }
    ++scriptSourcesFetched_;
    std::weak_ptr<WebPage> weak = weak_from_this();
    if (!scriptSourcesDeadline_)
        scriptSourcesDeadline_ =
            Timer::scheduled(WebView::kScriptSourcesTimeBudgetSeconds, false, [weak](Timer&) {
                if (auto page = weak.lock())
                    callGuarded("WebView script sources", [&] { page->scriptSourcesExpired(); });
            });
    URLRequest request(url);
    setUserAgent(request);
    request.setTimeoutInterval(WebView::kScriptFetchTimeoutSeconds);
    const std::string origin = url.absoluteString();
    scriptFetch_ = URLConnection::sendAsynchronousRequest(
        request,
        [weak, origin](const std::optional<URLResponse>& response, const Data& data,
                       const std::optional<Error>& error) {
            auto page = weak.lock();
            if (!page)
                return;
            std::optional<std::string> code;
            if (error || !response || !isSuccessStatus(response->statusCode()))
                logLine("WebView: script " + origin + " failed: " +
                        (error ? error->description()
                               : "status " + std::to_string(response ? response->statusCode() : 0)));
            else
                code.emplace(data.begin(), data.end());
            callGuarded("WebView script source", [&] { page->scriptArrived(std::move(code), origin); });
        },
        static_cast<std::int64_t>(WebView::kMaximumScriptBytes));
    return true;
}

void WebPage::scriptArrived(std::optional<std::string> code, const std::string& origin) {
    if (!scriptFetch_)
        return; // cut short by the time budget
    scriptFetch_.reset();
    if (code)
        evaluate(*code, origin);
    continueRun();
}

void WebPage::scriptSourcesExpired() {
    scriptSourcesExpired_ = true;
    scriptSourcesDeadline_.reset();
    if (!scriptFetch_)
        return;
    logLine("WebView: script sources of " + url_.absoluteString() + " ran over " +
            std::to_string(WebView::kScriptSourcesTimeBudgetSeconds) + " s; the rest are skipped");
    scriptFetch_->cancel();
    scriptFetch_.reset();
    continueRun();
}

int WebPage::handleFor(const std::shared_ptr<DomNode>& node) {
    if (auto found = handleOf_.find(node.get()); found != handleOf_.end())
        return found->second;
    const int handle = static_cast<int>(handles_.size());
    handles_.push_back(node);
    handleOf_.emplace(node.get(), handle);
    return handle;
}

std::shared_ptr<DomNode> WebPage::node(double handle) const {
    if (!std::isfinite(handle) || handle < 0 || handle >= static_cast<double>(handles_.size()) ||
        handle != std::floor(handle))
        return nullptr;
    return handles_[static_cast<std::size_t>(handle)];
}

void WebPage::navigate(std::string_view target, WebViewNavigationType type) {
    constexpr std::string_view kScriptScheme = "javascript:";
    if (target.size() >= kScriptScheme.size() &&
        lower(target.substr(0, kScriptScheme.size())) == kScriptScheme) {
        // A script URL runs in this page, on a later turn like any navigation.
        std::string code = percentDecode(target.substr(kScriptScheme.size()), false).value_or("");
        std::weak_ptr<WebPage> weak = weak_from_this();
        RunLoop::main().perform([weak, code] {
            if (auto page = weak.lock())
                callGuarded("WebView javascript: URL", [&] { page->evaluate(code, "javascript: URL"); });
        });
        return;
    }
    // A relative reference needs a base it can resolve against (not about:blank).
    auto url = URL::parse(target);
    if ((!url || !url->isAbsolute()) && lower(url_.scheme()) != "about")
        url = URL::parse(target, url_);
    if (!url || !url->isAbsolute()) {
        logLine("WebView: cannot navigate to " + std::string(target));
        return;
    }
    requestNavigation(URLRequest(*url), type);
}

void WebPage::requestNavigation(URLRequest request, WebViewNavigationType type) {
    if (!mayLoad(request.url())) {
        logLine("WebView: refused navigation to " + request.url().absoluteString() + " from " +
                url_.absoluteString());
        return;
    }
    // A link or form names its page (one with a network address) to the page it leads to, as a
    // browser does: the request carries it, and the next page's document.referrer reads it.
    const std::string scheme = url_.scheme();
    if ((type == WebViewNavigationType::LinkClicked || type == WebViewNavigationType::FormSubmitted) &&
        (scheme == "http" || scheme == "https") && !request.valueForHTTPHeaderField(kReferrerHeader))
        request.setValue(url_.withoutFragment().absoluteString(), kReferrerHeader);
    if (onNavigate_)
        onNavigate_(std::move(request), type);
}

bool WebPage::click(const std::shared_ptr<DomNode>& element) {
    if (!element || !element->isElement() || !document_->isAncestorOf(element.get()))
        return false;
    if (dispatch("click", handleFor(element), true))
        performDefaultClickAction(element);
    return true;
}

void WebPage::performDefaultClickAction(const std::shared_ptr<DomNode>& element) {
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

void WebPage::submitForm(const std::shared_ptr<DomNode>& form) {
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
        requestNavigation(URLRequest(action->appendingQueryItems(fields)),
                          WebViewNavigationType::FormSubmitted);
        return;
    }
    std::string body;
    for (const auto& [name, value] : fields) {
        if (!body.empty())
            body += '&';
        body += percentEncodeQueryValue(name) + '=' + percentEncodeQueryValue(value);
    }
    URLRequest request(*action);
    request.setHTTPMethod("POST");
    request.setValue("application/x-www-form-urlencoded", "Content-Type");
    request.setHTTPBody(std::string_view(body));
    requestNavigation(std::move(request), WebViewNavigationType::FormSubmitted);
}

void WebPage::scheduleTimer(int id, double milliseconds, bool repeats) {
    double seconds = std::isfinite(milliseconds) && milliseconds > 0 ? milliseconds / 1000.0 : 0.0;
    if (repeats)
        seconds = std::max(seconds, kMinimumRepeatSeconds);
    std::weak_ptr<WebPage> weak = weak_from_this();
    cancelTimer(id);
    timers_[id] = Timer::scheduled(seconds, repeats, [weak, id, repeats](Timer&) {
        auto page = weak.lock();
        if (!page)
            return;
        if (!repeats)
            page->timers_.erase(id);
        callGuarded("WebView timer", [&] { page->dispatch("timer", id, true); });
    });
}

void WebPage::cancelTimer(int id) {
    if (auto found = timers_.find(id); found != timers_.end()) {
        found->second->invalidate();
        timers_.erase(found);
    }
}

void WebPage::loadImage(int handle, std::string_view source) {
    std::weak_ptr<WebPage> weak = weak_from_this();
    auto report = [weak, handle](bool loaded) {
        if (auto page = weak.lock())
            callGuarded("WebView image", [&] { page->dispatch("image", handle, loaded); });
    };
    std::erase_if(imageLoads_, [](const auto& connection) { return !connection->isRunning(); });
    auto url = URL::parse(source, url_);
    const std::string scheme = url ? lower(url->scheme()) : std::string();
    if (scheme == "http" || scheme == "https") {
        URLRequest request(*url);
        setUserAgent(request);
        imageLoads_.push_back(URLConnection::sendAsynchronousRequest(
            request,
            [report](const std::optional<URLResponse>& response, const Data&,
                     const std::optional<Error>& error) {
                report(!error && response && isSuccessStatus(response->statusCode()));
            },
            kMaximumImageBytes));
        return;
    }
    // A file the page may not reach reports an error, as a missing one does, so its
    // existence stays unknown to the page.
    const bool loaded = scheme == "file" && bool(readable_.openForReading(*url));
    RunLoop::main().performAfter(
        0, [report, loaded] { report(loaded); }, this, "image");
}

void WebPage::fetchDocumentImages() {
    for (const auto& image : document_->elementsByTagName("img"))
        if (auto source = image->attribute("src"); source && !source->empty())
            loadImage(handleFor(image), *source);
}

} // namespace platform
