/*
 * Tree node for configuration: each node holds counted references to its children, taken by
 * addChild and dropped on removal, and knows its parent and depth. A node holds either children or
 * a text; setting one clears the other. Texts and attributes are kept as written and after symbol
 * substitution through NBConfig. Output is escaped so that a tree written as XML reads back as
 * itself. Teardown and depth updates use work lists instead of recursion.
 */
#include "config/NBConfigNode.h"

#include <cwchar>
#include <string>

#include "config/NBConfig.h"
#include "core/NBStrUtil.h"

namespace {

bool equalsNoCase(NBString const& text, wchar_t const* word) { return text.compareIgnoreCaseTo(word) == 0; }

NBString const kNameAttr(L"name");
wchar_t const kCdataOpen[] = L"<![CDATA[";
wchar_t const kCdataClose[] = L"]]>";

}  // namespace

NBConfigNode::NBConfigNode(NBString const& name) : m_name(name) {}

// Uses the base's default constructor rather than its copy, so nothing of the source's NBObject
// part is copied; copy() fills in the rest.
NBConfigNode::NBConfigNode(NBConfigNode const& other) : NBObject() { copy(other); }

NBConfigNode& NBConfigNode::operator=(NBConfigNode const& other) {
    if (this != &other) {
        copy(other);
    }
    return *this;
}

NBConfigNode::~NBConfigNode() { releaseChildren(m_children); }

// Subtrees are torn down with a work list instead of recursion, so that the
// depth of a tree never limits the stack. A child that someone else still
// holds keeps its subtree and only loses its parent.
void NBConfigNode::releaseChildren(NodeVector& children) {
    NodeVector pending;
    pending.swap(children);
    while (!pending.empty()) {
        NBConfigNode* child = pending.back();
        pending.pop_back();
        // Grandchildren are moved to the list before _release, so destroying the child finds no
        // children and does not recurse.
        if (child->_get() == 1) {
            pending.insert(pending.end(), child->m_children.begin(), child->m_children.end());
            child->m_children.clear();
        } else {
            child->m_parent = nullptr;
        }
        child->_release();
    }
}

void NBConfigNode::copy(NBConfigNode const& other) {
    if (this == &other) {
        return;
    }
    m_name = other.m_name;
    // init drops attributes, links and existing children first, so assigning over a filled node
    // leaves none of its old content.
    init();
    m_openingComments = other.m_openingComments;
    m_closingComments = other.m_closingComments;
    m_handler = other.m_handler;
    m_handlerArg = other.m_handlerArg;
    m_attributes = other.m_attributes;
    if (other.isLeaf()) {
        m_data = other.m_data;
        return;
    }
    m_data = NBConfigTagData();
    for (NBConfigNode* child : other.m_children) {
        // Children are deep-copied through clone, which recurses once per level of the source.
        addChild(child->clone(), -1);
    }
}

NBConfigNode* NBConfigNode::clone() const { return new NBConfigNode(*this); }

NBConfigNodePtr NBConfigNode::getParent() const { return NBConfigNodePtr(m_parent); }

void NBConfigNode::setParent(NBConfigNode* parent) {
    if (parent != this) {
        m_parent = parent;
    }
}

void NBConfigNode::setDepth(int depth) {
    m_depth = depth;
    NodeVector pending(m_children);
    while (!pending.empty()) {
        NBConfigNode* node = pending.back();
        pending.pop_back();
        // Children of this node take depth+1 from it; deeper ones take their parent's depth, which
        // is already set because a parent is popped before its children are pushed.
        node->m_depth = node->m_parent ? node->m_parent->m_depth + 1 : depth + 1;
        pending.insert(pending.end(), node->m_children.begin(), node->m_children.end());
    }
}

NBConfigNode::NodeVector NBConfigNode::getNodes(NBString const& tag) const {
    NodeVector result;
    for (NBConfigNode* child : m_children) {
        if (child->m_name == tag) {
            result.push_back(child);
        }
    }
    return result;
}

NBConfigNode* NBConfigNode::findNode(NBString const& tag, bool create) {
    for (NBConfigNode* child : m_children) {
        if (child->m_name == tag) {
            return child;
        }
    }
    if (!create) {
        return nullptr;
    }
    NBConfigNode* child = new NBConfigNode(tag);
    addChild(child, -1);
    return child;
}

NBConfigNode* NBConfigNode::getNamedNode(NBString const& tag, NBString const& name, bool create) {
    for (NBConfigNode* child : m_children) {
        // With an empty name the first child of the tag matches, named or not.
        if (child->m_name == tag && (name.isEmpty() || child->getAttribute(kNameAttr) == name)) {
            return child;
        }
    }
    if (!create) {
        return nullptr;
    }
    NBConfigNode* child = new NBConfigNode(tag);
    if (!name.isEmpty()) {
        child->setAttribute(kNameAttr, name);
    }
    addChild(child, -1);
    return child;
}

void NBConfigNode::addChild(NBConfigNode* child, int position) {
    if (child == nullptr || child == this) {
        return;
    }
    if (m_children.empty()) {
        // The first child clears the node's text, since a node holds either text or children.
        setData(NBString(), false, true);
    }
    child->setParent(this);
    child->setDepth(m_depth + 1);
    // The parent takes its own reference here; removeChild and the destructor release it.
    child->_use();
    if (position < 0 || position >= static_cast<int>(m_children.size())) {
        m_children.push_back(child);
    } else {
        m_children.insert(m_children.begin() + position, child);
    }
}

bool NBConfigNode::removeChild(NBConfigNode* child) {
    for (NodeVector::iterator it = m_children.begin(); it != m_children.end(); ++it) {
        if (*it == child) {
            m_children.erase(it);
            // Unlinked before release so that a child still held elsewhere no longer points at
            // this node.
            child->m_parent = nullptr;
            NodeVector released(1, child);
            releaseChildren(released);
            return true;
        }
    }
    return false;
}

void NBConfigNode::clearChildren() {
    for (NBConfigNode* child : m_children) {
        child->m_parent = nullptr;
    }
    releaseChildren(m_children);
}

NBString NBConfigNode::getData(bool xmlForm) const {
    return xmlForm ? toXmlText(m_data.m_data, m_data.m_bCDATA) : m_data.m_data;
}

// A reader turns every carriage return written as it is into a line end,
// which a text loses: it is written as a character reference, outside a
// CDATA section, so that the text reads back unchanged.
NBString NBConfigNode::toXmlText(NBString const& data, bool cdata) {
    std::wstring const text(data.c_str(), data.length());
    std::wstring result;
    if (!cdata) {
        // Entities are replaced first, then carriage returns; escaping afterwards would turn the &
        // of &#13; into &amp;.
        NBString const escaped = escape(data);
        for (wchar_t const* ch = escaped.c_str(); *ch != 0; ++ch) {
            if (*ch == L'\r') {
                result += L"&#13;";
            } else {
                result += *ch;
            }
        }
        return NBString(result.c_str(), static_cast<long>(result.size()));
    }
    // A "]]>" inside the text would end the section early; it is split over
    // two sections so that the text reads back unchanged.
    result = kCdataOpen;
    for (std::wstring::size_type i = 0; i < text.size(); ++i) {
        if (text[i] == L'\r') {
            // A carriage return cannot stay inside a section, so the section is closed, the
            // reference written and a new section opened.
            result += L"]]>&#13;<![CDATA[";
        } else if (text.compare(i, 3, kCdataClose) == 0) {
            // For example, the text a]]>b becomes <![CDATA[a]]]]><![CDATA[>b]]>, which reads back
            // as a]]>b.
            result += L"]]]]><![CDATA[>";
            i += 2;
        } else {
            result += text[i];
        }
    }
    result += kCdataClose;
    return NBString(result.c_str(), static_cast<long>(result.size()));
}

bool NBConfigNode::setData(NBString const& text, bool cdata, bool allowDotDot) {
    if (!m_children.empty()) {
        clearChildren();
    }
    NBString trimmed(text);
    trimmed.trim();
    // A text written as a CDATA section, such as <![CDATA[x<y]]>, is checked and unwrapped here,
    // and the flag records it for writing back.
    if (!cdata && trimmed.indexOf(kCdataOpen, 0) == 0) {
        int const open = static_cast<int>(sizeof(kCdataOpen) / sizeof(wchar_t)) - 1;
        int const close = trimmed.lastIndexOf(kCdataClose);
        // Example: "<![CDATA[ab]]>" has open 9, close 11 and length 14, so it passes; anything
        // after the last ]]> makes it fail.
        if (close < open || close + 3 != trimmed.length()) {
            return false;
        }
        NBString probe(L"<tag>");
        probe += text;
        probe += L"</tag>";
        // The untrimmed text is parsed inside a wrapper element, so a section that closes early,
        // or content around it that is not well-formed, is refused.
        if (!NBConfig::processString(probe)) {
            return false;
        }
        trimmed = trimmed.substring(open, close - open);
        cdata = true;
    }
    // Substitution runs after unwrapping, so ${name} inside a CDATA section is replaced too; the
    // unsubstituted form is kept in m_rawData.
    NBString substituted = NBConfig::doSubstitution(trimmed);
    // The .. test sees the substituted text, so a symbol whose value holds .. is refused as well.
    if (!allowDotDot && substituted.indexOf(L"..", 0) >= 0) {
        return false;
    }
    m_data.m_data = substituted;
    m_data.m_rawData = trimmed;
    // The reader takes an empty CDATA section for no text at all, so an empty
    // text is never one: a tree written back then reads as itself.
    m_data.m_bCDATA = cdata && !trimmed.isEmpty();
    return true;
}

NBString NBConfigNode::getAttribute(NBString const& name) const {
    AttrMap::const_iterator it = m_attributes.find(name);
    // An absent attribute and an empty one both give empty; the overload below tells them apart by
    // its result.
    return it == m_attributes.end() ? NBString() : it->second.getAttr();
}

bool NBConfigNode::getAttribute(NBString const& name, NBString& value) const {
    AttrMap::const_iterator it = m_attributes.find(name);
    if (it == m_attributes.end()) {
        return false;
    }
    value = it->second.getAttr();
    return true;
}

bool NBConfigNode::setAttribute(NBString const& name, NBString const& value) {
    // The written value and its substitution are stored together, so a later change of symbols
    // does not update this attribute.
    m_attributes[name] = NBConfigTagAttr(value, NBConfig::doSubstitution(value));
    return true;
}

void NBConfigNode::cloneAttributes(NBConfigNodePtr const& source) {
    if (!source || source.Ptr() == this) {
        return;
    }
    for (AttrMap::value_type const& attr : source->m_attributes) {
        m_attributes[attr.first] = attr.second;
    }
}

void NBConfigNode::init() {
    m_parent = nullptr;
    m_depth = 0;
    m_handler = nullptr;
    m_handlerArg = nullptr;
    m_dirty = false;
    m_markedForRemoval = false;
    m_attributes.clear();
    clearChildren();
}

bool NBConfigNode::isOverridable() const {
    for (NBConfigNode const* node = this; node != nullptr; node = node->m_parent) {
        // override="no" (any case) on this node or any ancestor protects it; any other value, or
        // none, does not.
        if (equalsNoCase(node->getAttribute(L"override"), L"no")) {
            return false;
        }
    }
    return true;
}

namespace {

struct Entity {
    wchar_t ch;
    wchar_t const* text;
};

Entity const kEntities[] = {
    {L'"', L"&quot;"}, {L'&', L"&amp;"}, {L'\'', L"&apos;"}, {L'<', L"&lt;"}, {L'>', L"&gt;"},
};

}  // namespace

NBString NBConfigNode::escape(NBString const& text) {
    std::wstring result;
    wchar_t const* chars = text.c_str();
    int const length = text.length();
    result.reserve(length);
    for (int i = 0; i < length; ++i) {
        wchar_t const* entity = nullptr;
        for (Entity const& known : kEntities) {
            if (known.ch == chars[i]) {
                entity = known.text;
                break;
            }
        }
        if (entity) {
            result += entity;
        } else {
            result += chars[i];
        }
    }
    return NBString(result.c_str(), static_cast<long>(result.size()));
}

NBString NBConfigNode::unescape(NBString const& text) {
    std::wstring result;
    wchar_t const* chars = text.c_str();
    int const length = text.length();
    int i = 0;
    while (i < length) {
        Entity const* found = nullptr;
        int entityLength = 0;
        // Only the five named entities are decoded; a numeric reference such as &#13; is kept as
        // written.
        if (chars[i] == L'&') {
            for (Entity const& known : kEntities) {
                entityLength = static_cast<int>(std::wcslen(known.text));
                if (length - i >= entityLength && std::wcsncmp(chars + i, known.text, entityLength) == 0) {
                    found = &known;
                    break;
                }
            }
        }
        if (found) {
            result += found->ch;
            i += entityLength;
        } else {
            result += chars[i];
            ++i;
        }
    }
    return NBString(result.c_str(), static_cast<long>(result.size()));
}

NBConfigNodePtr NBConfigNode::GetNodeAt(NBConfigNodePtr const& start, NBString const& path) {
    std::vector<NBString> steps;
    splitStr(path, steps, L'/', false);
    NBConfigNodePtr node(start);
    // Each step takes the first child of that tag: "Server/Port" reads start's first Server, then
    // that element's first Port, and stops with null at the first missing step.
    for (NBString const& step : steps) {
        node = NB_CONFIG_FIND_NODE(node, step);
        if (!node) {
            break;
        }
    }
    return node;
}

bool NBConfigNode::GetNodeAttrStr(NBConfigNodePtr const& node, NBString const& name, NBString& value) {
    return node ? node->getAttribute(name, value) : false;
}

bool NBConfigNode::GetNodeAttrBool(NBConfigNodePtr const& node, NBString const& name, bool& value) {
    NBString text;
    if (!GetNodeAttrStr(node, name, text)) {
        return false;
    }
    // Any text other than true (any case) reads as false; the result is true whenever the
    // attribute exists.
    value = equalsNoCase(text, L"true");
    return true;
}
