/*
 * Builds a tree of DomNode objects from HTML through the gumbo parser, and lets callers edit it,
 * search it and write it back out as markup. DomBuilder walks gumbo's output once, copying text,
 * comments, elements and lowercased attribute names into new nodes, and flattens nesting past
 * kMaximumDepth. Parents own their children through shared pointers, while each child keeps a
 * plain parent pointer that removal, clearing and the destructor reset. Serialisation escapes text
 * and attribute values differently, writes the text of raw-text elements as it stands, and gives
 * void elements no end tag.
 */
#include "platform/web/Dom.h"

#include <algorithm>
#include <cctype>

#include <gumbo.h>

namespace platform {

namespace {

// Nesting deeper than this is flattened into the node at this depth, so walking the tree
// (serialising, collecting text) never recurses without bound on hostile markup.
constexpr int kMaximumDepth = 256;

// Elements that take no children: serialize writes their start tag and nothing after it.
constexpr std::string_view kVoidElements[] = {"area",  "base", "br",   "col",   "embed",  "hr",    "img",
                                              "input", "link", "meta", "param", "source", "track", "wbr"};
// Elements whose text is written out as it is, without escaping.
constexpr std::string_view kRawTextElements[] = {"script", "style", "xmp", "iframe", "noembed", "noframes"};

// Linear search of one of the name tables above.
bool contains(const auto& table, std::string_view name) {
    return std::find(std::begin(table), std::end(table), name) != std::end(table);
}

// Each char is cast to unsigned char before std::tolower, because passing a negative char is
// undefined.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Text escapes &, < and >; an attribute value escapes & and the double quote that delimits it and
// leaves < and > alone. For example, a<b "c" becomes a&lt;b "c" as text and a<b &quot;c&quot; as
// an attribute.
void escapeInto(std::string& out, std::string_view text, bool attribute) {
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += attribute ? "<" : "&lt;";
            break;
        case '>':
            out += attribute ? ">" : "&gt;";
            break;
        case '"':
            out += attribute ? "&quot;" : "\"";
            break;
        default:
            out += c;
        }
    }
}

// Known tags use gumbo's normalised name; for an unknown tag, the original source text is narrowed
// by gumbo to the bare name and then lowercased.
std::string tagName(const GumboElement& element) {
    if (element.tag != GUMBO_TAG_UNKNOWN)
        return gumbo_normalized_tagname(element.tag);
    GumboStringPiece piece = element.original_tag;
    gumbo_tag_from_original_text(&piece);
    return lower(std::string_view(piece.data, piece.length));
}

} // namespace

// Turns the parser's tree into ours.
struct DomBuilder {
    // depth is the depth of the nodes being added, not of target.
    static void addChildren(DomNode& target, const GumboVector& children, int depth) {
        for (unsigned i = 0; i < children.length; ++i) {
            const auto* node = static_cast<const GumboNode*>(children.data[i]);
            // build answers null for a document node and for an element at or past the depth
            // limit; the loop below then adds that element's children directly to target.
            if (auto made = build(*node, depth))
                target.appendChild(made);
            // Too deep: the grandchildren join this level instead.
            if ((node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) &&
                depth >= kMaximumDepth)
                addChildren(target, node->v.element.children, depth);
        }
    }

    // Text, whitespace and CDATA all become text nodes, and their text is copied into a
    // std::string, so nothing points into gumbo's output once it is destroyed.
    static std::shared_ptr<DomNode> build(const GumboNode& node, int depth) {
        switch (node.type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA:
            return DomNode::createText(node.v.text.text);
        case GUMBO_NODE_COMMENT: {
            std::shared_ptr<DomNode> comment(new DomNode(DomNode::Type::Comment));
            comment->data_ = node.v.text.text;
            return comment;
        }
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: {
            // The element itself is dropped here; its caller's addChildren takes in its children
            // at this same level.
            if (depth >= kMaximumDepth)
                return nullptr;
            const GumboElement& element = node.v.element;
            auto made = DomNode::createElement(tagName(element));
            for (unsigned i = 0; i < element.attributes.length; ++i) {
                const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[i]);
                // Names are lowercased so that attribute lookups, which lowercase their key, match
                // regardless of the source's case.
                made->setAttribute(lower(attribute->name), attribute->value);
            }
            addChildren(*made, element.children, depth + 1);
            return made;
        }
        // Only the parser's root has this type; the callers start from its children, so it never
        // yields a node.
        case GUMBO_NODE_DOCUMENT:
            break;
        }
        return nullptr;
    }
};

std::shared_ptr<DomNode> DomNode::parseDocument(std::string_view html) {
    // Only the first kMaximumMarkupBytes bytes are parsed; the rest is dropped.
    html = html.substr(0, std::min(html.size(), kMaximumMarkupBytes));
    std::shared_ptr<DomNode> document(new DomNode(Type::Document));
    GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
    // A failed parse still answers an empty document node, never null.
    if (!output)
        return document;
    DomBuilder::addChildren(*document, output->document->v.document.children, 0);
    // Safe to free here, because the nodes built above hold copies of every string they took.
    gumbo_destroy_output(&kGumboDefaultOptions, output);
    return document;
}

// Parses html as the content of an element named contextTag and answers the top-level nodes
// without a parent.
std::vector<std::shared_ptr<DomNode>> DomNode::parseFragment(std::string_view html,
                                                             std::string_view contextTag) {
    html = html.substr(0, std::min(html.size(), kMaximumMarkupBytes));
    GumboOptions options = kGumboDefaultOptions;
    options.fragment_context = gumbo_tag_enum(std::string(contextTag).c_str());
    // A context tag that gumbo does not know falls back to div.
    if (options.fragment_context == GUMBO_TAG_UNKNOWN || options.fragment_context == GUMBO_TAG_LAST)
        options.fragment_context = GUMBO_TAG_DIV;
    GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
    std::vector<std::shared_ptr<DomNode>> nodes;
    if (!output)
        return nodes;
    // The fragment's nodes are the children of the root the parser makes for it.
    std::shared_ptr<DomNode> holder(new DomNode(Type::Element));
    // The children start at depth 1, as they would under a real element.
    if (output->root->type == GUMBO_NODE_ELEMENT)
        DomBuilder::addChildren(*holder, output->root->v.element.children, 1);
    gumbo_destroy_output(&options, output);
    // The nodes are copied out before removeAllChildren clears their parent pointers, so each
    // returned node is detached and survives the holder.
    nodes = holder->children_;
    holder->removeAllChildren();
    return nodes;
}

// The tag is stored lowercased, which tag comparisons elsewhere in this file rely on.
std::shared_ptr<DomNode> DomNode::createElement(std::string_view tag) {
    std::shared_ptr<DomNode> node(new DomNode(Type::Element));
    node->tag_ = lower(tag);
    return node;
}

std::shared_ptr<DomNode> DomNode::createText(std::string text) {
    std::shared_ptr<DomNode> node(new DomNode(Type::Text));
    node->data_ = std::move(text);
    return node;
}

std::shared_ptr<DomNode> DomNode::createComment(std::string text) {
    std::shared_ptr<DomNode> node(new DomNode(Type::Comment));
    node->data_ = std::move(text);
    return node;
}

std::shared_ptr<DomNode> DomNode::createDocument() {
    return std::shared_ptr<DomNode>(new DomNode(Type::Document));
}

// Children still held elsewhere must not keep a pointer to this freed node.
DomNode::~DomNode() {
    for (auto& child : children_)
        child->parent_ = nullptr;
}

// The lookup is case-insensitive and linear, and answers the first entry whose name matches.
std::optional<std::string> DomNode::attribute(std::string_view name) const {
    const std::string key = lower(name);
    for (const auto& [attributeName, value] : attributes_)
        if (attributeName == key)
            return value;
    return std::nullopt;
}

// An existing name keeps its place in the order and only its value changes; a new name goes last.
void DomNode::setAttribute(std::string_view name, std::string value) {
    const std::string key = lower(name);
    for (auto& [attributeName, current] : attributes_) {
        if (attributeName == key) {
            current = std::move(value);
            return;
        }
    }
    attributes_.emplace_back(key, std::move(value));
}

// Removes every entry with the name, not only the first one.
void DomNode::removeAttribute(std::string_view name) {
    const std::string key = lower(name);
    std::erase_if(attributes_, [&](const auto& entry) { return entry.first == key; });
}

// True for the node itself as well, since the walk starts at node.
bool DomNode::isAncestorOf(const DomNode* node) const {
    for (; node; node = node->parent_)
        if (node == this)
            return true;
    return false;
}

bool DomNode::appendChild(const std::shared_ptr<DomNode>& child) {
    return insertBefore(child, nullptr);
}

// Refuses to insert (and answers false) when child is null, a document, this node itself or one of
// its ancestors, when this node is text or a comment, or when reference is not a child of this
// node. A null reference appends the child at the end.
bool DomNode::insertBefore(const std::shared_ptr<DomNode>& child, const DomNode* reference) {
    // Only a node with children can hold this one: a new leaf (as a parser or a copy of a
    // document adds them) is added without walking up the tree.
    if (!child || child->type_ == Type::Document || child.get() == this ||
        (!child->children_.empty() && child->isAncestorOf(this)))
        return false;
    if (type_ == Type::Text || type_ == Type::Comment)
        return false;
    if (reference && reference->parent_ != this)
        return false;
    // Removing the child from its old parent may drop that parent's reference, so this copy keeps
    // the child alive until it is added here.
    std::shared_ptr<DomNode> keep = child; // the old parent may hold the last reference
    if (child->parent_)
        child->parent_->removeChild(child.get());
    if (!reference) {
        children_.push_back(std::move(keep));
        children_.back()->parent_ = this;
        return true;
    }
    auto at =
        std::find_if(children_.begin(), children_.end(), [&](const auto& c) { return c.get() == reference; });
    children_.insert(at, keep);
    keep->parent_ = this;
    return true;
}

// Answers false, and changes nothing, when child is not a direct child of this node.
bool DomNode::removeChild(const DomNode* child) {
    auto at =
        std::find_if(children_.begin(), children_.end(), [&](const auto& c) { return c.get() == child; });
    if (at == children_.end())
        return false;
    (*at)->parent_ = nullptr;
    children_.erase(at);
    return true;
}

void DomNode::removeAllChildren() {
    for (auto& child : children_)
        child->parent_ = nullptr;
    children_.clear();
}

// Joins the text of all descendants depth-first; comments add nothing. For
// <p>a<!--x--><b>c</b></p> the answer is "ac".
std::string DomNode::textContent() const {
    if (type_ == Type::Text || type_ == Type::Comment)
        return type_ == Type::Text ? data_ : std::string();
    std::string out;
    for (const auto& child : children_)
        out += child->textContent();
    return out;
}

void DomNode::setTextContent(std::string text) {
    if (type_ == Type::Text || type_ == Type::Comment) {
        data_ = std::move(text);
        return;
    }
    removeAllChildren();
    // Empty text leaves the node with no children at all, rather than with an empty text node.
    if (!text.empty())
        appendChild(createText(std::move(text)));
}

std::string DomNode::innerHTML() const {
    std::string out;
    serializeChildren(out);
    return out;
}

std::string DomNode::outerHTML() const {
    std::string out;
    serialize(out);
    return out;
}

// A document has an empty tag, so it parses its markup as the content of a div.
void DomNode::setInnerHTML(std::string_view html) {
    if (type_ != Type::Element && type_ != Type::Document)
        return;
    removeAllChildren();
    for (auto& node : parseFragment(html, tag_.empty() ? "div" : tag_))
        appendChild(node);
}

void DomNode::serializeChildren(std::string& out) const {
    for (const auto& child : children_) {
        // Text directly inside script, style and the other raw-text elements is written unescaped;
        // a script's a<b stays a<b.
        if (child->type_ == Type::Text && contains(kRawTextElements, tag_))
            out += child->data_;
        else
            child->serialize(out);
    }
}

void DomNode::serialize(std::string& out) const {
    switch (type_) {
    case Type::Document:
        serializeChildren(out);
        return;
    case Type::Text:
        escapeInto(out, data_, false);
        return;
    case Type::Comment:
        // The comment's data is written as stored, without escaping.
        out += "<!--" + data_ + "-->";
        return;
    case Type::Element:
        break;
    }
    out += '<' + tag_;
    // Attributes come out in their stored order, each value in double quotes.
    for (const auto& [name, value] : attributes_) {
        out += ' ' + name + "=\"";
        escapeInto(out, value, true);
        out += '"';
    }
    out += '>';
    if (contains(kVoidElements, tag_))
        return;
    serializeChildren(out);
    out += "</" + tag_ + '>';
}

// Depth-first in document order; only descendants are searched, never this node itself, and
// non-elements are skipped along with their children.
std::shared_ptr<DomNode> DomNode::elementById(std::string_view id) {
    for (const auto& child : children_) {
        if (child->type_ != Type::Element)
            continue;
        if (child->attribute("id") == id)
            return child;
        if (auto found = child->elementById(id))
            return found;
    }
    return nullptr;
}

std::vector<std::shared_ptr<DomNode>> DomNode::elementsByTagName(std::string_view tag) {
    const std::string wanted = lower(tag);
    std::vector<std::shared_ptr<DomNode>> found;
    auto walk = [&](auto& self, const DomNode& node) -> void {
        for (const auto& child : node.children_) {
            if (child->type_ != Type::Element)
                continue;
            // "*" matches every descendant element; the results come out in document order and
            // exclude this node.
            if (wanted == "*" || child->tag_ == wanted)
                found.push_back(child);
            self(self, *child);
        }
    };
    walk(walk, *this);
    return found;
}

std::shared_ptr<DomNode> DomNode::firstElementWithTag(std::string_view tag) {
    if (type_ == Type::Element && tag_ == lower(tag))
        return shared_from_this();
    // The whole list of matches is built even though only its first entry is used.
    auto found = elementsByTagName(tag);
    return found.empty() ? nullptr : found.front();
}

std::string DomNode::title() {
    auto element = firstElementWithTag("title");
    // Answers an empty string when the tree has no title element.
    return element ? element->textContent() : std::string();
}

} // namespace platform
