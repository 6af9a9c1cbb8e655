#pragma once

// Reading XML configuration files into trees, the process-wide substitution
// symbols, merging trees, setting values by key path and the lookups that
// accept absent (null) nodes.

#include <map>
#include <vector>

#include "config/NBConfigBuffer.h"
#include "config/NBConfigLookup.h"
#include "config/NBConfigNode.h"
#include "core/NBString.h"
#include "core/ForkSafeMutex.h"

class NBConfig {
public:
    typedef std::vector<NBString> KeyVector;
    typedef std::vector<NBConfigNode*> NodeVector;

    NBConfig() = delete;

    // Documents nested deeper than this are refused, so that no operation
    // on a tree that was read recurses without bound.
    static constexpr int kMaxDepth = 256;
    // Longest element text read, in UTF-8 bytes: the most a text can hold.
    static constexpr size_t kMaxTextBytes = 16777215;
    // Longest run of a file read without any element, text or comment
    // reaching the tree: bounds the size of one attribute or comment.
    static constexpr unsigned long kMaxTokenBytes = 1024 * 1024;

    // The root of the file's tree, or null when the path is empty, the file
    // is missing or unreadable, holds no element or is not well-formed. With
    // allowDotDot false, an element whose text contains ".." is left out.
    static NBConfigNodePtr processFile(NBString const& path, bool allowDotDot = true);
    static NBConfigNodePtr processString(NBString const& xml);

    // Reloads every symbol: ROOT, CONF, "zul.ini" and "Substitution.xml" of
    // the configuration directory. False when "Substitution.xml" exists and
    // cannot be parsed (the symbols loaded before it stay).
    static bool initialize(NBString const& configDir);
    // key=value lines into the symbols; false when the file cannot be opened.
    static bool processKeyValueFile(NBString const& path);
    // Replaces every "${name}" by the symbol, and "${%NAME%}" by the
    // environment variable; undefined ones become empty. Values are not
    // scanned again.
    static NBString doSubstitution(NBString const& text);
    // "${name}" alone: the symbol's value (empty when undefined); any other
    // text unchanged.
    static NBString getSubstitution(NBString const& text);
    // Sets (replaces) one symbol.
    static void setSymbol(NBString const& name, NBString const& value);

    // "tag:name" into its two parts; without ':' the name is empty.
    static void parseKey(NBString const& key, NBString& tag, NBString& name);
    // Sets, adds or (with an empty value) removes the element at the key
    // path, calling the nearest change handler above it. False when the root
    // is null or the element is protected.
    static bool handleSetConfig(NBConfigNodePtr const& root, KeyVector const& keys, NBString const& value);

    // A new tree: base with override merged over it. addMissing: protection
    // is ignored, missing elements are added and existing texts stay.
    static NBConfigNodePtr mergeNodes(NBConfigNodePtr const& base, NBConfigNodePtr const& override,
                                      bool addMissing = false);
    static NBConfigNodePtr mergeFiles(NBString const& basePath, NBString const& overridePath,
                                      bool addMissing = false);

    // The steps of merging.
    static bool merge(NBConfigNodePtr const& result, NBConfigNode* element, bool addMissing,
                      NodeVector& pending);
    static bool mergeNode(NBConfigNodePtr const& result, NBConfigNode* element, NodeVector const& path,
                          bool addMissing);
    static bool doMerge(NBConfigNode* target, NodeVector const& pending);
    // The element and its ancestors up to (not including) the root, top first.
    static NodeVector getPathFromNode(NBConfigNode* element);
    static NBConfigNode* getNodeFromPath(NBConfigNodePtr const& result, NodeVector const& path);

    static std::map<NBString, NBString> m_symbols;
    // A forked child whose parent's thread was changing the symbols at the
    // fork starts without symbols (the old table may be half changed).
    static ForkSafeMutex m_mutex;
};
