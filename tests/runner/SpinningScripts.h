#pragma once
// Hostile page scripts. kSpinningScripts come back and never end, one for each way a script
// comes back into its page (an interval, a chain of timeouts, an event handler, an animation
// callback, a reload, a load's end, a javascript: URL, a flood of loads) and each way its time goes (the engine's bytecode, its
// built-ins, a document that grows): each such page is stopped. kCostlyScripts make the app's
// own work costly or run once without end. Used by the tests of pages whose scripts never stop.
namespace runnertest {

struct SpinningScript {
    const char* name;
    const char* script;
};

inline constexpr SpinningScript kSpinningScripts[] = {
    {"Interval", "setInterval(function () { for (;;) {} }, 4);"},
    {"TimeoutChain", "function fwSpin() { setTimeout(fwSpin, 0); for (;;) {} } setTimeout(fwSpin, 0);"},
    {"EventHandler",
     "var fwImage = new Image(); fwImage.onerror = function () {"
     " fwImage.src = 'nowhere:' + Math.random(); for (;;) {} }; fwImage.src = 'nowhere:first';"},
    {"AnimationCallback",
     "var fwFrame = window.requestAnimationFrame || function (f) {"
     " return setTimeout(function () { f(Date.now()); }, 16); };"
     " function fwDraw() { fwFrame(fwDraw); for (;;) {} } fwFrame(fwDraw);"},
    // Time inside the engine's own functions, which its interrupt check never sees: a
    // backtracking regular expression in a chain of timeouts, and a loop of cheap built-in calls
    // that runs fewer instructions than the check's interval.
    {"BacktrackingRegex",
     "function fwRegex() { setTimeout(fwRegex, 0); /^(a+)+$/.test(new Array(27).join('a') + '!'); }"
     " setTimeout(fwRegex, 0);"},
    {"LongSearch",
     "setTimeout(function () { var n = new Array(2000001).join('a') + 'b';"
     " (new Array(4000001).join('a')).indexOf(n); }, 0);"},
    {"BuiltinLoop", "setInterval(function () { for (var i = 0; i < 8000; i++) new Array(1000).join('x'); }, 16);"},
    // A heap held full at its cap, so every allocation of every call pays a full collection.
    {"HeapAtItsCap",
     "var fwHeap = []; try { for (;;) fwHeap.push(new Array(65537).join('h') + fwHeap.length); } catch (e) {}"
     " setInterval(function () { try { for (var i = 0; i < 1000; i++) fwHeap.push({n: i}); } catch (e) {} }, 4);"},
    // Memory outside the script heap: a document that grows by a megabyte every 4 ms.
    {"GrowingDocument",
     "var fwBig = new Array(1048577).join('m'), fwN = 0;"
     " setInterval(function () { document.body.setAttribute('a' + (fwN++), fwBig); }, 4);"},
    // A page that reloads itself after spinning, again and again.
    {"ReloadAfterSpin",
     "setInterval(function () { var t = Date.now(); while (Date.now() - t < 900) {} location.reload(); }, 4);"},
    // A javascript: URL that sets itself again: each runs as a command of the page's own.
    {"ScriptURLSelfCall", "window.fwJ = function () { location.href = 'javascript:fwJ()'; }; fwJ();"},
    // A steady flood of image loads from the page's own server.
    {"ImageFlood",
     "var fwN = 0; setInterval(function () {"
     " for (var i = 0; i < 20000; i++) { new Image().src = '/x?' + (fwN++); } }, 50);"},
    // A loop of loads whose handlers are tiny: each load's end starts the next.
    {"LoadLoop",
     "var fwLoad = new Image(); fwLoad.onerror = fwLoad.onload = function () {"
     " fwLoad.src = '/fw-nothere?' + Math.random(); }; fwLoad.src = '/fw-nothere';"},
};

// Pages that do not come back without end but make the app's work costly, or run one endless
// script: the app answers as promptly, whether or not the page is stopped for it.
inline constexpr SpinningScript kCostlyScripts[] = {
    {"EndlessLoop", "for (;;) {}"},
    {"MegabytesOfText",
     "document.body.appendChild(document.createTextNode(new Array(400001).join('word ')));"},
    {"ConsoleFlood",
     "var fwLine = new Array(10001).join('l');"
     " setInterval(function () { for (var i = 0; i < 200; i++) console.log(fwLine); }, 4);"},
};

// A page that spins 450 ms of real time every second of clock: never cut in one call, and on a
// manual clock (which passes a second of clock in far less real time) nearly all of the real time
// goes to it. Stopped over a longer run (`wait 60`).
inline constexpr SpinningScript kSpinEveryClockSecond = {
    "SpinEveryClockSecond",
    "setInterval(function () { var t = Date.now(); while (Date.now() - t < 450) {} }, 1000);"};

} // namespace runnertest
