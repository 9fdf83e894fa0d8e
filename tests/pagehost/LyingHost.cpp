// A page host that lies: started by the app in place of the real one (FW_PAGE_HOST), it starts
// the real host the build made behind it, passes every command on, and passes the real
// host's answers back, changed as the page it was given asks: a page whose markup holds
// "fw-lie:NAME" has the answer to its load (or, for the lies about its document, every
// snapshot of it) changed by the lie NAME (kLies below). So the app meets what a host taken
// over by a page could send, through its real channel, with a real page behind it.
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/web/PageChannel.h"

namespace {

using platform::PageMessage;
namespace channel = platform::pagechannel;

constexpr int kSocket = 3;
// Many: well past every count an answer may carry, within the frame the reader takes.
constexpr std::size_t kMany = 200000;
// Deep or wide: well past a snapshot's depth and nodes.
constexpr std::size_t kDeep = 30000;

using Messages = std::vector<PageMessage>;

// Puts `count` copies of `effect` before the answer's end.
void addMany(Messages& answer, const PageMessage& effect, std::size_t count) {
    answer.insert(answer.end() - 1, count, effect);
}

// Replaces the answer's snapshot (its "node" messages) with `nodes`.
void replaceNodes(Messages& answer, Messages nodes) {
    std::erase_if(answer, [](const PageMessage& m) { return channel::part(m, 0) == "node"; });
    answer.insert(answer.end() - 1, nodes.begin(), nodes.end());
}

PageMessage node(std::size_t depth, std::string type, std::string name) {
    return {"node", std::to_string(depth), std::move(type), std::move(name)};
}

struct Lie {
    const char* name;
    bool aboutDocument; // told in every snapshot, else in the load's answer
    std::function<void(Messages&)> tell;
};

const Lie kLies[] = {
    {"deep", true,
     [](Messages& a) {
         Messages nodes{node(0, "document", "")};
         for (std::size_t depth = 1; depth <= kDeep; ++depth)
             nodes.push_back(node(depth, "element", "div"));
         replaceNodes(a, std::move(nodes));
     }},
    {"wide", true,
     [](Messages& a) {
         Messages nodes{node(0, "document", ""), node(1, "element", "html")};
         for (std::size_t i = 0; i < kDeep; ++i)
             nodes.push_back(node(2, "element", "p"));
         replaceNodes(a, std::move(nodes));
     }},
    {"long-text", true,
     [](Messages& a) {
         replaceNodes(a, {node(0, "document", ""), node(1, "text", std::string(1 << 20, 'x'))});
     }},
    {"many-attributes", true,
     [](Messages& a) {
         PageMessage element = node(1, "element", "div");
         for (int i = 0; i < 10000; ++i) {
             element.push_back("a" + std::to_string(i));
             element.push_back("v");
         }
         replaceNodes(a, {node(0, "document", ""), std::move(element)});
     }},
    {"out-of-order", true,
     [](Messages& a) { replaceNodes(a, {node(0, "document", ""), node(5, "element", "div")}); }},
    {"images", false, [](Messages& a) { addMany(a, {"image", "1", "http://a/"}, kMany); }},
    {"navigations", false, [](Messages& a) { addMany(a, {"navigate", "http://a/", "5", "GET", "", ""}, kMany); }},
    {"timers", false, [](Messages& a) { addMany(a, {"timer", "1", "0", "1"}, kMany); }},
    {"cancels", false, [](Messages& a) { addMany(a, {"cancel", "1"}, kMany); }},
    {"scripts", false, [](Messages& a) { addMany(a, {"script", "http://a/s.js"}, kMany); }},
    {"laters", false, [](Messages& a) { addMany(a, {"later", "1"}, kMany); }},
    {"logs", false, [](Messages& a) { addMany(a, {"log", "x"}, kMany); }},
    {"loads", false, [](Messages& a) { addMany(a, {"loaded"}, kMany); }},
    {"long-url", false, [](Messages& a) { addMany(a, {"image", "1", "http://a/" + std::string(1 << 20, 'x')}, 1); }},
    {"long-log", false, [](Messages& a) { addMany(a, {"log", std::string(1 << 20, 'x')}, 1); }},
    {"long-body", false,
     [](Messages& a) {
         addMany(a, {"navigate", "http://a/", "1", "POST", "text/plain", std::string(4 << 20, 'x')}, 1);
     }},
    {"long-result", false, [](Messages& a) { a.back().resize(4), a.back().push_back(std::string(8 << 20, 'x')); }},
    {"unknown-kind", false, [](Messages& a) { addMany(a, {"launch", "/bin/sh"}, 1); }},
    {"no-end", false, [](Messages& a) { a.pop_back(); }},
    // Told by the frame itself (main).
    {"garbage", false, nullptr},
    {"oversize", false, nullptr},
};

const Lie* lieIn(std::string_view html) {
    const auto at = html.find("fw-lie:");
    if (at == std::string_view::npos)
        return nullptr;
    const auto start = at + 7;
    auto end = html.find_first_not_of("abcdefghijklmnopqrstuvwxyz-", start);
    const std::string_view name = html.substr(start, end == std::string_view::npos ? end : end - start);
    for (const auto& lie : kLies)
        if (name == lie.name)
            return &lie;
    return nullptr;
}

} // namespace

int main(int argc, char** argv) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (argc < 2 || std::to_string(::getppid()) != argv[1])
        return 1;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return 1;
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, pair[1], kSocket);
    std::string real = FW_REAL_PAGE_HOST;
    std::string self = std::to_string(::getpid());
    char* hostArgv[] = {real.data(), self.data(), nullptr};
    char* environment[] = {nullptr};
    pid_t host = -1;
    // The real host's socket replaces the app's at descriptor 3 only in the child.
    if (::posix_spawn(&host, real.c_str(), &actions, nullptr, hostArgv, environment) != 0)
        return 1;
    ::close(pair[1]);
    const int toHost = pair[0];
    // The real host's "ready" goes on as it is.
    auto ready = channel::readFrame(toHost);
    if (!ready || !channel::writeAll(kSocket, channel::encode(*channel::decode(*ready))))
        return 1;
    const Lie* lie = nullptr;
    for (;;) {
        auto frame = channel::readFrame(kSocket);
        if (!frame)
            return 0;
        auto commands = channel::decode(*frame, 1, channel::kMaximumCommandParts);
        if (!commands || commands->size() != 1)
            return 1;
        const std::string command = channel::part(commands->front(), 0);
        if (command == "load")
            lie = lieIn(channel::part(commands->front(), 4));
        if (!channel::writeAll(toHost, channel::encode(*commands)))
            return 1;
        auto body = channel::readFrame(toHost);
        auto answer = body ? channel::decode(*body) : std::nullopt;
        if (!answer)
            return 1;
        const bool tells = lie && (lie->aboutDocument ? command == "snapshot" : command == "load");
        if (tells && std::string_view(lie->name) == "garbage") {
            // A frame whose body is not messages at all.
            std::string garbage = "\x10\0\0\0" + std::string(16, '\xff');
            if (!channel::writeAll(kSocket, garbage))
                return 0;
            continue;
        }
        if (tells && std::string_view(lie->name) == "oversize") {
            // A frame that says it is larger than any the app reads.
            if (!channel::writeAll(kSocket, std::string("\xff\xff\xff\x7f", 4)))
                return 0;
            continue;
        }
        if (tells && lie->tell)
            lie->tell(*answer);
        if (!channel::writeAll(kSocket, channel::encode(*answer)))
            return 0;
    }
}
