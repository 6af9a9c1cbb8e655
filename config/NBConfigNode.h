#pragma once

// One element of an XML configuration tree. A tree is owned by the references
// on its root; each parent holds one reference on each of its children. Raw
// pointers handed out by the tree (parent, children, getNodes) carry none.

#include <map>
#include <string>
#include <vector>

#include "core/NBObject.h"
#include "core/NBString.h"

class NBConfigNode;
class NBConfigBuffer;

// Called with its argument when a value below the node that holds it changes.
typedef void (*NBConfigChangeHandler)(void*);

// The counted pointer to a node; null means "absent" throughout the
// configuration interface.
class NBConfigNodePtr;

// An element's text: the substituted form, whether it is (or is to be written
// as) a CDATA section, and the form before substitution.
class NBConfigTagData {
public:
    NBString m_data;
    bool m_bCDATA = false;
    NBString m_rawData;
};

class NBConfigTagAttr {
public:
    NBConfigTagAttr() = default;
    NBConfigTagAttr(NBString const& rawValue, NBString const& value) : m_rawData(rawValue), m_attr(value) {}

    NBString const& getRawData() const { return m_rawData; }
    NBString const& getAttr() const { return m_attr; }

private:
    NBString m_rawData;
    NBString m_attr;
};

class NBConfigNode : public NBObject {
public:
    typedef std::vector<NBConfigNode*> NodeVector;
    typedef std::map<NBString, NBConfigTagAttr> AttrMap;
    typedef std::vector<NBString> CommentVector;

    explicit NBConfigNode(NBString const& name);
    // Deep copies: the copy is a fresh root with its own subtree.
    NBConfigNode(NBConfigNode const& other);
    NBConfigNode& operator=(NBConfigNode const& other);
    ~NBConfigNode() override;

    void copy(NBConfigNode const& other);
    // A new deep copy; the caller takes the first reference.
    NBConfigNode* clone() const;

    NBString const& getName() const { return m_name; }
    NBConfigNodePtr getParent() const;
    NBConfigNode* getParentNode() const { return m_parent; }
    // A node is never made its own parent.
    void setParent(NBConfigNode* parent);
    int getDepth() const { return m_depth; }
    // Gives every descendant its parent's depth plus 1.
    void setDepth(int depth);

    NodeVector const& getChildren() const { return m_children; }
    bool isLeaf() const { return m_children.empty(); }
    NodeVector getNodes(NBString const& tag) const;
    // The first child with the tag; with create, a new one is appended when
    // there is none.
    NBConfigNode* findNode(NBString const& tag, bool create = false);
    // As findNode, and when name is not empty the child's "name" attribute
    // must equal it; a created child gets that "name".
    NBConfigNode* getNamedNode(NBString const& tag, NBString const& name, bool create = false);
    // A negative position, or one past the children, appends.
    void addChild(NBConfigNode* child, int position = -1);
    bool removeChild(NBConfigNode* child);
    void clearChildren();

    // xmlForm: as written in XML (escaped, or inside a CDATA section).
    NBString getData(bool xmlForm = false) const;
    NBString const& getRawData() const { return m_data.m_rawData; }
    bool isCDATA() const { return m_data.m_bCDATA; }
    // Stores a text (removing every child); false when refused: a text that
    // claims to be a CDATA section and is not one, or a text holding ".."
    // when that is not allowed. An empty text is never a CDATA section.
    bool setData(NBString const& text, bool cdata = false, bool allowDotDot = true);

    // The substituted value, empty when missing.
    NBString getAttribute(NBString const& name) const;
    bool getAttribute(NBString const& name, NBString& value) const;
    bool setAttribute(NBString const& name, NBString const& value);
    void clearAttributes() { m_attributes.clear(); }
    void cloneAttributes(NBConfigNodePtr const& source);
    AttrMap const& getAttributes() const { return m_attributes; }

    void addOpeningComment(NBString const& comment) { m_openingComments.push_back(comment); }
    void addClosingComment(NBString const& comment) { m_closingComments.push_back(comment); }
    CommentVector const& getOpeningComments() const { return m_openingComments; }
    CommentVector const& getClosingComments() const { return m_closingComments; }

    void setDirty(bool dirty) { m_dirty = dirty; }
    bool isDirty() const { return m_dirty; }
    void markForRemoval() { m_markedForRemoval = true; }
    bool isMarkedForRemoval() const { return m_markedForRemoval; }
    void setConfigHandler(NBConfigChangeHandler handler, void* arg) {
        m_handler = handler;
        m_handlerArg = arg;
    }
    NBConfigChangeHandler getConfigHandler() const { return m_handler; }
    void* getConfigHandlerArg() const { return m_handlerArg; }

    // Back to a fresh root: no parent, depth 0, no handler, flags clear, no
    // attributes, no children.
    void init();

    // False when this element's "override" is "no" (any case), else the
    // parent's answer; true for a root.
    bool isOverridable() const;
    // Masks this element with another tree's element of the same tag.
    bool mask(NBConfigNodePtr const& other);

    // Compact XML of the subtree: no comments, indentation or line ends.
    NBString toString() const;
    void toString(NBString& out) const;
    // Indented XML with comments; an empty path writes to standard error.
    // False when the file cannot be created, or when the tree holds what
    // the reader would not take back unchanged (NBXmlText): then nothing is
    // written and the file keeps what it held.
    bool writeToFile(NBString const& path) const;
    // False, with the buffer written only in part, for what the reader
    // would not take back unchanged.
    bool writeToFile(NBConfigBuffer* buffer, int level) const;
    static void indent(NBConfigBuffer* buffer, int level);
    // False for a comment longer than the reader reads as one.
    static bool printComments(NBConfigBuffer* buffer, CommentVector const& comments, int level, bool lineEnd);
    static void writeConfig(NBConfigBuffer* buffer, NBString const& text);

    static NBString escape(NBString const& text);
    static NBString unescape(NBString const& text);

    // Walks a '/'-separated path of tags, first child at each step; empty
    // pieces are skipped and an empty path gives the start.
    static NBConfigNodePtr GetNodeAt(NBConfigNodePtr const& start, NBString const& path);
    static bool GetNodeAttrStr(NBConfigNodePtr const& node, NBString const& name, NBString& value);
    // value: true for "true" (any case), false for anything else.
    static bool GetNodeAttrBool(NBConfigNodePtr const& node, NBString const& name, bool& value);

private:
    static void releaseChildren(NodeVector& children);
    // A text as written in XML: escaped, or as a CDATA section.
    static NBString toXmlText(NBString const& text, bool cdata);
    void appendCompact(std::wstring& out) const;

    NBString m_name;
    NBConfigNode* m_parent = nullptr;
    int m_depth = 0;
    NBConfigTagData m_data;
    NodeVector m_children;
    AttrMap m_attributes;
    CommentVector m_openingComments;
    CommentVector m_closingComments;
    bool m_dirty = false;
    bool m_markedForRemoval = false;
    NBConfigChangeHandler m_handler = nullptr;
    void* m_handlerArg = nullptr;
};

class NBConfigNodePtr : public NBPtr<NBConfigNode, NBObject> {
public:
    NBConfigNodePtr() = default;
    // Takes one reference on the node.
    NBConfigNodePtr(NBConfigNode* node) : NBPtr<NBConfigNode, NBObject>(node) {}
    NBConfigNodePtr(NBConfigNodePtr const& other) = default;
    NBConfigNodePtr& operator=(NBConfigNodePtr const& other) = default;
};
