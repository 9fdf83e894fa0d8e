#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/web/Dom.h"

using platform::DomNode;

namespace {

TEST(Dom, ParserAddsTheMissingStructureAndKeepsAttributes) {
    auto document =
        DomNode::parseDocument("<title>Ad</title><p id=first class='a b'>Hello <b>world</b></p><p>2</p>");
    ASSERT_NE(document->body(), nullptr);
    ASSERT_NE(document->head(), nullptr);
    EXPECT_EQ(document->title(), "Ad");
    auto first = document->elementById("first");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->tag(), "p");
    EXPECT_EQ(first->attribute("class"), "a b");
    EXPECT_EQ(first->attribute("CLASS"), "a b");
    EXPECT_FALSE(first->attribute("style").has_value());
    EXPECT_EQ(first->textContent(), "Hello world");
    EXPECT_EQ(first->parent(), document->body().get());
    EXPECT_EQ(document->elementsByTagName("P").size(), 2u);
    EXPECT_EQ(document->elementsByTagName("*").size(), 7u); // html head title body p b p
    EXPECT_EQ(document->elementById("missing"), nullptr);
}

TEST(Dom, InnerHTMLSerialisesEscapedAndReparsesFragments) {
    auto document =
        DomNode::parseDocument("<div id=box><a href=\"x?a=1&amp;b=&quot;2&quot;\">1 &lt; 2</a><br></div>");
    auto box = document->elementById("box");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->innerHTML(), "<a href=\"x?a=1&amp;b=&quot;2&quot;\">1 &lt; 2</a><br>");

    box->setInnerHTML("<span id=s>new</span> text<script>if (a < b) {}</script>");
    ASSERT_EQ(box->children().size(), 3u);
    EXPECT_EQ(document->elementById("s")->textContent(), "new");
    EXPECT_EQ(box->innerHTML(), "<span id=\"s\">new</span> text<script>if (a < b) {}</script>");
    // Table parts parse in their own context.
    auto table = DomNode::createElement("tbody");
    table->setInnerHTML("<tr><td>cell</td></tr>");
    EXPECT_EQ(table->innerHTML(), "<tr><td>cell</td></tr>");
}

TEST(Dom, MutationsKeepOneParentAndRefuseCycles) {
    auto document = DomNode::parseDocument("<div id=a><div id=b></div></div><div id=c></div>");
    auto a = document->elementById("a");
    auto b = document->elementById("b");
    auto c = document->elementById("c");

    EXPECT_TRUE(c->appendChild(b)); // moves
    EXPECT_TRUE(a->children().empty());
    EXPECT_EQ(b->parent(), c.get());
    EXPECT_FALSE(b->appendChild(c)); // c is b's ancestor
    EXPECT_FALSE(b->appendChild(b));

    auto made = DomNode::createElement("IMG");
    EXPECT_EQ(made->tag(), "img");
    EXPECT_TRUE(c->insertBefore(made, b.get()));
    EXPECT_EQ(c->children().front(), made);
    EXPECT_FALSE(c->insertBefore(DomNode::createText("x"), a.get())); // a is no child of c

    EXPECT_TRUE(c->removeChild(b.get()));
    EXPECT_FALSE(c->removeChild(b.get()));
    EXPECT_EQ(b->parent(), nullptr);
    EXPECT_EQ(document->elementById("b"), nullptr);

    c->setTextContent("plain <text>");
    EXPECT_EQ(c->innerHTML(), "plain &lt;text&gt;");
    c->setAttribute("Data-X", "1");
    EXPECT_EQ(c->attribute("data-x"), "1");
    c->removeAttribute("DATA-X");
    EXPECT_FALSE(c->attribute("data-x").has_value());
}

TEST(Dom, HostileNestingIsFlattenedNotRecursedWithoutBound) {
    std::string html;
    constexpr int kLevels = 3000; // well past the depth the tree keeps
    for (int i = 0; i < kLevels; ++i)
        html += "<span>";
    html += "deep";
    auto document = DomNode::parseDocument(html);
    EXPECT_EQ(document->body()->textContent(), "deep");
    EXPECT_NE(document->body()->innerHTML().find("deep"), std::string::npos);
}

// A copy of a page's document is built by adding each node as the new last child of the node
// one level up: that costs the same however deep or wide the tree is, against the making of
// the same nodes alone (interleaved, median of runs, in processor time). Walking up to the root
// on each add made a chain of n nodes cost n squared (30,000 nodes took seconds).
TEST(Dom, AddingNewLeavesCostsTheSameAtAnyDepthOrWidth) {
    constexpr std::size_t kNodes = 30000;
    // Timed on the thread's processor clock: a busy machine that takes the processor away in
    // the middle of one measure would make its ratio whatever the machine's load is.
    const auto processorNow = [] {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
    };
    const auto seconds = [&](auto work) {
        const double start = processorNow();
        work();
        return processorNow() - start;
    };
    // Unlinks a tree from its deepest node up, so that letting it go recurses nowhere.
    const auto letGo = [](std::vector<std::shared_ptr<DomNode>>& nodes) {
        for (auto node = nodes.rbegin(); node != nodes.rend(); ++node)
            (*node)->removeAllChildren();
        nodes.clear();
    };
    std::vector<double> deepRatios, wideRatios;
    for (int run = 0; run < 5; ++run) {
        std::vector<std::shared_ptr<DomNode>> nodes;
        const double making = seconds([&] {
            for (std::size_t i = 0; i < kNodes; ++i)
                nodes.push_back(DomNode::createElement("div"));
        });
        nodes.clear();
        const double deep = seconds([&] {
            nodes.push_back(DomNode::createDocument());
            for (std::size_t i = 0; i < kNodes; ++i) {
                auto child = DomNode::createElement("div");
                ASSERT_TRUE(nodes.back()->appendChild(child));
                nodes.push_back(std::move(child));
            }
        });
        ASSERT_EQ(nodes.back()->parent(), nodes[nodes.size() - 2].get());
        letGo(nodes);
        const double wide = seconds([&] {
            nodes.push_back(DomNode::createDocument());
            for (std::size_t i = 0; i < kNodes; ++i) {
                auto child = DomNode::createElement("div");
                ASSERT_TRUE(nodes.front()->appendChild(child));
                nodes.push_back(std::move(child));
            }
        });
        ASSERT_EQ(nodes.front()->children().size(), kNodes);
        letGo(nodes);
        deepRatios.push_back(deep / std::max(making, 1e-6));
        wideRatios.push_back(wide / std::max(making, 1e-6));
    }
    std::nth_element(deepRatios.begin(), deepRatios.begin() + 2, deepRatios.end());
    std::nth_element(wideRatios.begin(), wideRatios.begin() + 2, wideRatios.end());
    EXPECT_LT(deepRatios[2], 3.0);
    EXPECT_LT(wideRatios[2], 3.0);
}

// A node still cannot take one of its ancestors, itself or a document as its child.
TEST(Dom, ANodeRefusesItsAncestorsAsChildren) {
    auto document = DomNode::createDocument();
    auto outer = DomNode::createElement("div");
    auto inner = DomNode::createElement("p");
    ASSERT_TRUE(document->appendChild(outer));
    ASSERT_TRUE(outer->appendChild(inner));
    EXPECT_FALSE(inner->appendChild(outer));
    EXPECT_FALSE(inner->appendChild(inner));
    EXPECT_FALSE(inner->appendChild(document));
    EXPECT_FALSE(inner->insertBefore(outer, nullptr));
    EXPECT_EQ(inner->parent(), outer.get());
    EXPECT_EQ(outer->parent(), document.get());
    // A leaf moves to the end of its new parent.
    auto leaf = DomNode::createText("t");
    ASSERT_TRUE(outer->appendChild(leaf));
    ASSERT_TRUE(inner->appendChild(leaf));
    EXPECT_EQ(outer->children().size(), 1u);
    EXPECT_EQ(leaf->parent(), inner.get());
}

} // namespace
