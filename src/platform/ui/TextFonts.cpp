#include "platform/ui/TextFonts.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/runloop/RunLoop.h"
#include "platform/ui/Font.h"

namespace platform {
namespace {

// What the loading thread lays out, so that the faces and font sets of the first screen's texts
// are open and cached before it: a face the text library has not set text at before costs it a
// fresh font set (a match and a sort of the installed faces, on threads of its own), then the
// face's file opened and its glyphs measured, all on the thread that first sets text at it.
// Described as every text is (TextLayout): family, weight, slant, absolute size.
//
// The first is the face of the launch's first measured text, the system font in bold at the
// navigation bar's title size (the bar measures its title to place it): the load always opens
// it. The others are the platform's standard faces for the texts a first screen shows (buttons'
// titles, labels), then those the program names (startLoadingFonts), each once, opened while
// nobody waits for the fonts: the first text laid out stops the loading after the face at hand,
// and the faces not yet opened are opened when a text first needs them, as any other face is, or,
// when the program asks, on the main run loop's idle turns (while it waits for replies) ahead of
// that. So the first text waits at most for one face more than it needs, and the first screen
// finds the faces it names open.
using WarmUpFont = SystemFontFace;
constexpr WarmUpFont kFirstFont = {true, kNavigationBarTitleFontSize};
constexpr WarmUpFont kStandardFonts[] = {
    {true, kButtonTitleFontSize},
    {false, kLabelFontSize},
};
constexpr const char* kWarmUpText = "Documents";

struct FontLoad {
    std::mutex mutex;
    std::condition_variable loaded;
    bool started = false;
    bool done = false;
    // A text is to be laid out (or the process is ending): the loading stops after the face at hand.
    bool wanted = false;
    // The faces opened after the first, in their order, and how many of them are open.
    std::vector<WarmUpFont> moreFaces;
    std::size_t facesOpened = 0;
    // Those the loading thread leaves are opened on idle turns of the main run loop.
    bool restWhenIdle = false;
    PangoFontMap* map = nullptr;
    PangoContext* context = nullptr;
    std::thread loader;
};

// Never destroyed: the loading thread may still be at work while the process exits.
FontLoad& fontLoad() {
    static FontLoad* const load = new FontLoad;
    return *load;
}

// Lays out the warm-up text in `font`, which opens its face and font set in the context's map.
void warmUp(PangoContext* context, const WarmUpFont& font) {
    PangoLayout* layout = pango_layout_new(context);
    PangoFontDescription* description = pango_font_description_new();
    pango_font_description_set_family(description, kSystemFontFamily);
    pango_font_description_set_weight(description, font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(description, PANGO_STYLE_NORMAL);
    pango_font_description_set_absolute_size(description, font.size * PANGO_SCALE);
    pango_layout_set_font_description(layout, description);
    pango_layout_set_text(layout, kWarmUpText, -1);
    pango_layout_get_line_count(layout);
    pango_font_description_free(description);
    g_object_unref(layout);
}

// The font configuration the platform sets its texts with: the machine's installed faces under
// the standard rules for how glyphs are rendered (slight hinting, antialiasing, the default LCD
// filter), colour emoji pictures scaled to the text's size, which families are serif,
// sans-serif, monospace or emoji and which faces stand for them, the preferred face for Chinese,
// synthetic bold and italic, and no bitmap faces. The machine's full configuration adds
// hundreds of aliases for faces this platform never names (metric-compatible replacements,
// other scripts' families), and every new face a text asks for is run through all of them:
// loading it and opening each face took about twice as long.
constexpr const char* kFontConfiguration = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <dir>/usr/share/fonts</dir>
  <dir>/usr/local/share/fonts</dir>
  <cachedir>/var/cache/fontconfig</cachedir>
  <cachedir prefix="xdg">fontconfig</cachedir>
  <include ignore_missing="yes">/usr/share/fontconfig/conf.avail/10-hinting-slight.conf</include>
  <include ignore_missing="yes">/usr/share/fontconfig/conf.avail/10-scale-bitmap-fonts.conf</include>
  <include ignore_missing="yes">/usr/share/fontconfig/conf.avail/10-yes-antialias.conf</include>
  <include ignore_missing="yes">/usr/share/fontconfig/conf.avail/11-lcdfilter-default.conf</include>
  <include ignore_missing="yes">/usr/share/fontconfig/conf.avail/45-generic.conf</include>
  <include ignore_missing="yes">/usr/share/fontconfig/conf.avail/45-latin.conf</include>
  <include ignore_missing="yes">/usr/share/fontconfig/conf.avail/49-sansserif.conf</include>
  <include ignore_missing="yes">/usr/share/fontconfig/conf.avail/60-generic.conf</include>
  <include ignore_missing="yes">/usr/share/fontconfig/conf.avail/60-latin.conf</include>
  <include ignore_missing="yes">/etc/fonts/conf.avail/65-wqy-microhei.conf</include>
  <include ignore_missing="yes">/usr/share/fontconfig/conf.avail/70-no-bitmaps.conf</include>
  <include ignore_missing="yes">/usr/share/fontconfig/conf.avail/90-synthetic.conf</include>
</fontconfig>
)";

// Makes the platform's font configuration the process's current one; the machine's own when
// it cannot be loaded. Kept to the end of the process, as the font library keeps its default.
void loadFontConfiguration() {
    FcConfig* config = FcConfigCreate();
    if (config &&
        FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(kFontConfiguration),
                                       FcTrue) &&
        FcConfigBuildFonts(config) && FcConfigSetCurrent(config))
        return;
    if (config)
        FcConfigDestroy(config);
    FcInit();
}

// Runs on the loading thread. The configuration is loaded here, before the font map exists:
// the text library would otherwise load it on a thread of its own and hand it over with a lock
// that sanitizers cannot see. By the time the first face is open, the library has also seen the
// configuration loaded, so nothing of the library's own loading is left running. The map and the
// context are this thread's alone until they are handed over.
void loadFonts(FontLoad& load) {
    loadFontConfiguration();
    PangoFontMap* map = pango_cairo_font_map_new();
    PangoContext* context = pango_font_map_create_context(map);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
    pango_context_set_round_glyph_positions(context, FALSE);

    warmUp(context, kFirstFont);
    for (const WarmUpFont& font : load.moreFaces) {
        {
            std::lock_guard lock(load.mutex);
            if (load.wanted)
                break;
        }
        warmUp(context, font);
        std::lock_guard lock(load.mutex);
        ++load.facesOpened;
    }

    std::lock_guard lock(load.mutex);
    load.map = map;
    load.context = context;
    load.done = true;
    load.loaded.notify_all();
}

// At exit, with no text laid out any more: the context and the font map with its caches go,
// when the load has finished (a load still going is left alone). The loading thread is joined
// first, so nothing of it runs on while they go.
//
// The font configuration itself stays to the end of the process. Releasing it (FcFini) at exit
// aborted now and then inside the font library (a cache still referenced, under load), and the
// library allows it only when no other part of the process can still hold any of its data. The
// leak checker is told instead that what the font library keeps is the process's own to the
// end (__lsan_default_suppressions below).
void releaseFontsAtExit() {
    FontLoad& load = fontLoad();
    std::unique_lock lock(load.mutex);
    load.wanted = true; // a load still going opens no further face
    if (!load.done || !load.loader.joinable())
        return;
    lock.unlock();
    load.loader.join(); // its work is done: this waits only for the thread's own end
    lock.lock();
    if (load.context)
        g_object_unref(std::exchange(load.context, nullptr));
    if (load.map)
        g_object_unref(std::exchange(load.map, nullptr));
}

// Main thread, once the fonts are handed over: opens the next face the loading thread left on a
// turn of the main run loop that finds nothing else to do, then queues the one after it. A turn
// that finds other work queued meanwhile (an answer waiting for its idle turn) leaves the face for
// a later one, so work on the loop waits for one face at most, and only for one it came during.
void openNextFaceWhenIdle() {
    RunLoop::main().performWhenIdle([] {
        FontLoad& load = fontLoad();
        if (load.facesOpened >= load.moreFaces.size())
            return;
        if (RunLoop::main().queuedTaskCount() != 0) {
            openNextFaceWhenIdle();
            return;
        }
        warmUp(load.context, load.moreFaces[load.facesOpened++]);
        if (load.facesOpened < load.moreFaces.size())
            openNextFaceWhenIdle();
    });
}

} // namespace

void startLoadingFonts(const std::vector<SystemFontFace>& programFaces, FacesLeft facesLeft) {
    FontLoad& load = fontLoad();
    std::lock_guard lock(load.mutex);
    if (load.started)
        return;
    load.started = true;
    load.restWhenIdle = facesLeft == FacesLeft::OpenedWhenIdle;
    load.moreFaces.assign(std::begin(kStandardFonts), std::end(kStandardFonts));
    for (const SystemFontFace& face : programFaces)
        if (std::none_of(load.moreFaces.begin(), load.moreFaces.end(), [&face](const WarmUpFont& named) {
                return named.bold == face.bold && named.size == face.size;
            }))
            load.moreFaces.push_back(face);
    std::atexit(releaseFontsAtExit);
    // Kept, never detached, so that the exit can wait for its end (see releaseFontsAtExit);
    // the state it lives in is never destroyed, so a thread still loading at exit is no fault.
    load.loader = std::thread([&load] { loadFonts(load); });
}

PangoContext* textLayoutContext() {
    startLoadingFonts();
    FontLoad& load = fontLoad();
    std::unique_lock lock(load.mutex);
    load.wanted = true;
    load.loaded.wait(lock, [&load] { return load.done; });
    if (std::exchange(load.restWhenIdle, false) && load.facesOpened < load.moreFaces.size())
        openNextFaceWhenIdle();
    return load.context;
}

} // namespace platform

// Read by the leak checker of sanitizer builds (and unused otherwise): the font library's
// configuration and caches, kept for the whole process, are not leaks; nor is what the stream
// transport library (pulled in with the media demuxer module, which is never unloaded) keeps
// from its own start.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so.1\n"
           "leak:libsrt-gnutls.so\n";
}

// Read by the thread checker of the thread-sanitized build (and unused otherwise). Two libraries
// that run threads of their own hand data between them by means the checker does not see in an
// uninstrumented library: the text layout library matches fonts on its own thread and passes
// the results back through its utility library's locks, and the HTTP library of the embedded
// services shares its own data between the workers that serve requests. What their threads
// share inside them is not a race of ours; our own code's accesses are still checked.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libpangoft2-1.0.so\n"
           "race:libfontconfig.so.1\n"
           "race:libcpp-httplib.so\n";
}
