#pragma once
// Page scripts that come back and never end, one for each way a script comes back into its
// page: an interval, a chain of timeouts, an event handler and an animation callback. Each
// runs an endless loop every time it comes back. Used by the tests of pages whose scripts
// never stop.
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
};

} // namespace runnertest
