// The page host: the program a web view's page runs in (see platform/web/PageProcess.h). It
// reads the app's commands from its socket (descriptor 3), one at a time, runs the page for
// each and answers with what the page did (PageChannel.h). It dies with the app, and ends when
// the socket does. Before its first command it confines itself (Confinement.h).
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/URL.h"
#include "platform/pagehost/Confinement.h"
#include "platform/pagehost/HostedPage.h"
#include "platform/web/PageChannel.h"

#if defined(__SANITIZE_ADDRESS__)
// Under the address checker a host keeps little freed memory aside (its resident memory is
// what the app holds it to), and is killed rather than exited, so it looks for no leaks. Nor
// does its allocator sweep its free memory back to the system every few seconds: a sweep runs in
// whichever call frees at that moment, and on a loaded machine it took a tenth of a second or
// more of the processor time charged to the page's script, enough to stop a page that works a
// little and often for running over its budget, in the checked build alone.
extern "C" const char* __asan_default_options() {
    return "quarantine_size_mb=16:detect_leaks=0:allocator_release_to_os_interval_ms=-1";
}
#elif defined(__SANITIZE_THREAD__)
// The same sweep, under the thread checker.
extern "C" const char* __tsan_default_options() {
    return "allocator_release_to_os_interval_ms=-1";
}
#endif

namespace {

using platform::HostedPage;
using platform::PageMessage;
namespace channel = platform::pagechannel;

constexpr int kSocket = 3;

bool answer(const std::vector<PageMessage>& messages) {
    return channel::writeAll(kSocket, channel::encode(messages));
}

// Runs one command on `page` (made anew by "load"); false when the command cannot be read.
bool handle(const PageMessage& command, std::unique_ptr<HostedPage>& page) {
    const std::string& kind = channel::part(command, 0);
    const double allowance = channel::toDouble(command, 1);
    if (kind == "load") {
        const double arrived = HostedPage::threadCPUSeconds();
        page.reset();
        auto url = platform::URL::parse(channel::part(command, 2));
        if (!url)
            url = platform::URL::parse("about:blank");
        page = std::make_unique<HostedPage>(*url, channel::part(command, 4), channel::part(command, 3));
        page->beginCommand(allowance, arrived);
        page->run();
        return answer(page->finishCommand(std::nullopt));
    }
    if (!page)
        return answer({{"done", "0", "0", "0"}});
    page->beginCommand(allowance);
    std::optional<std::string> result;
    if (kind == "script") {
        std::optional<std::string> code;
        if (channel::part(command, 2) == "1")
            code = channel::part(command, 3);
        page->scriptArrived(std::move(code), channel::part(command, 4));
    } else if (kind == "timer") {
        page->fireTimer(channel::toInt(command, 2));
    } else if (kind == "image") {
        page->imageDone(channel::toInt(command, 2), channel::part(command, 3) == "1");
    } else if (kind == "evaluate") {
        result = page->evaluate(channel::part(command, 2), channel::part(command, 3));
    } else if (kind == "click") {
        std::vector<int> path;
        for (std::size_t i = 2; i < command.size(); ++i)
            path.push_back(channel::toInt(command, i, -1));
        result = page->click(path) ? "1" : "0";
    } else if (kind == "snapshot") {
        page->snapshot();
    } else {
        return false;
    }
    return answer(page->finishCommand(result));
}

} // namespace

int main(int argc, char** argv) {
    // Dies with the app; an app already gone before this took hold ends it here.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (argc < 2 || std::to_string(::getppid()) != argv[1])
        return 1;
    std::signal(SIGPIPE, SIG_DFL);
    HostedPage::prepare();
    // From here on the kernel holds the host: no file, connection or process of its own.
    std::string failure;
    if (!platform::pagehost::confineHost(failure)) {
        std::fprintf(stderr, "page host: %s\n", failure.c_str());
        return 1;
    }
    if (!answer({{"ready"}}))
        return 1;
    std::unique_ptr<HostedPage> page;
    for (;;) {
        auto body = channel::readFrame(kSocket);
        if (!body)
            return 0;
        auto messages = channel::decode(*body, 1, channel::kMaximumCommandParts);
        if (!messages || messages->size() != 1 || !handle(messages->front(), page))
            return 1;
        // The next page's context is made while the app has nothing to ask.
        HostedPage::prepare();
    }
}
