/*
 * Null-tolerant reads of configuration nodes: each finds the child or text through NBConfigNode,
 * then converts it. An absent node gives an absent node, an unchanged variable or the caller's
 * default, as does an empty text or a number out of range. Texts come from getData(false), the
 * substituted form, never the XML-escaped one. The GetChildData overloads build on one another:
 * the plain string form finds the child, and the defaulted, numeric and boolean forms all start
 * from its result.
 */
#include "config/NBConfigLookup.h"

#include <cmath>
#include <limits>

namespace {

// Whole-text match ignoring case; texts such as "yes" or "1" give the default.
bool stringToBool(NBString const& text, bool defaultValue) {
    if (text.compareIgnoreCaseTo(L"true") == 0) {
        return true;
    }
    if (text.compareIgnoreCaseTo(L"false") == 0) {
        return false;
    }
    return defaultValue;
}

// The node's text when there is one to take.
bool nodeText(NBConfigNodePtr const& node, NBString& text) {
    // Texts are stored trimmed, so an element holding only spaces counts as having none and leaves
    // the caller's value as it was.
    if (!NODE_HAS_DATA(node)) {
        return false;
    }
    text = node->getData(false);
    return true;
}

}  // namespace

NBConfigNodePtr NB_CONFIG_FIND_NODE(NBConfigNodePtr const& node, NBString const& tag) {
    return node ? NBConfigNodePtr(node->findNode(tag, false)) : NBConfigNodePtr();
}

NBConfigNodePtr NB_CONFIG_FIND_NODE(NBConfigNode* node, NBString const& tag) {
    return node ? NBConfigNodePtr(node->findNode(tag, false)) : NBConfigNodePtr();
}

std::vector<NBConfigNode*> NB_CONFIG_GET_NODES(NBConfigNodePtr const& node, NBString const& tag) {
    return node ? node->getNodes(tag) : std::vector<NBConfigNode*>();
}

bool NODE_HAS_DATA(NBConfigNodePtr const& node) { return node && !node->getData(false).isEmpty(); }

void GET_NODE_DATA_STR(NBConfigNodePtr const& node, NBString& value) { nodeText(node, value); }

void GET_NODE_DATA_STR(NBConfigNode const* node, NBString& value) {
    if (node != nullptr && !node->getData(false).isEmpty()) {
        value = node->getData(false);
    }
}

void GET_NODE_DATA_INT(NBConfigNodePtr const& node, int& value) {
    NBString text;
    if (nodeText(node, text)) {
        // Only emptiness is tested: any non-empty text, numeric or not, overwrites the variable
        // with whatever atoi gives.
        value = text.atoi();
    }
}

void GET_NODE_DATA_INT(NBConfigNodePtr const& node, unsigned int& value) {
    NBString text;
    if (nodeText(node, text)) {
        value = static_cast<unsigned int>(text.atoi());
    }
}

void GET_NODE_DATA_I64(NBConfigNodePtr const& node, long& value) {
    NBString text;
    if (nodeText(node, text)) {
        value = static_cast<long>(text.atoi64());
    }
}

void GET_NODE_DATA_U64(NBConfigNodePtr const& node, unsigned long& value) {
    NBString text;
    if (nodeText(node, text)) {
        value = static_cast<unsigned long>(text.atoi64());
    }
}

// Reads exactly as GET_NODE_DATA_U64 does.
void GET_NODE_DATA_Size_t(NBConfigNodePtr const& node, unsigned long& value) { GET_NODE_DATA_U64(node, value); }

void GET_NODE_DATA_DOUBLE(NBConfigNodePtr const& node, double& value) {
    NBString text;
    if (nodeText(node, text)) {
        value = text.atof();
    }
}

void GET_NODE_DATA_FLOAT(NBConfigNodePtr const& node, float& value) {
    NBString text;
    if (!nodeText(node, text)) {
        return;
    }
    double const number = text.atof();
    // Compared as double before narrowing, since converting a double beyond the float range to
    // float is undefined behaviour; for example 1e39 becomes +infinity and -1e39 becomes
    // -infinity.
    double const largest = std::numeric_limits<float>::max();
    if (number > largest) {
        value = std::numeric_limits<float>::infinity();
    } else if (number < -largest) {
        value = -std::numeric_limits<float>::infinity();
    } else {
        value = static_cast<float>(number);
    }
}

void GET_NODE_DATA_BOOL(NBConfigNodePtr const& node, bool& value) {
    NBString text;
    if (nodeText(node, text)) {
        value = stringToBool(text, false);
    }
}

namespace orx {
namespace config {

NBString GetChildData(NBConfigNodePtr const& node, NBString const& tag) {
    // Only the first child with the tag is read; later children of the same tag are never
    // consulted here.
    NBConfigNodePtr const child = NB_CONFIG_FIND_NODE(node, tag);
    return child ? child->getData(false) : NBString();
}

NBString GetChildData(NBConfigNodePtr const& node, NBString const& tag, NBString const& defaultValue) {
    NBString const text = GetChildData(node, tag);
    return text.isEmpty() ? defaultValue : text;
}

NBString GetChildData(NBConfigNodePtr const& node, NBString const& tag, wchar_t const* defaultValue) {
    NBString const text = GetChildData(node, tag);
    return text.isEmpty() ? NBString(defaultValue) : text;
}

int GetChildData(NBConfigNodePtr const& node, NBString const& tag, int defaultValue, int minimum, int maximum,
                 bool clamp) {
    NBString const text = GetChildData(node, tag);
    if (text.isEmpty()) {
        return defaultValue;
    }
    // Read wide so that a number beyond int is compared, not wrapped.
    long long const value = text.atoi64();
    // For example, with range [1, 100] and text "250", clamp gives 100 and no clamp gives the
    // default; "-5" gives 1 or the default.
    if (value < minimum) {
        return clamp ? minimum : defaultValue;
    }
    if (value > maximum) {
        return clamp ? maximum : defaultValue;
    }
    return static_cast<int>(value);
}

double GetChildDataDbl(NBConfigNodePtr const& node, NBString const& tag, double defaultValue, double minimum,
                       double maximum, bool clamp) {
    NBString const text = GetChildData(node, tag);
    if (text.isEmpty()) {
        return defaultValue;
    }
    double const value = text.atof();
    // NaN fails every comparison and would pass both range tests below, so it is turned into the
    // default first.
    if (std::isnan(value)) {
        return defaultValue;
    }
    if (value < minimum) {
        return clamp ? minimum : defaultValue;
    }
    if (value > maximum) {
        return clamp ? maximum : defaultValue;
    }
    return value;
}

bool GetChildDataBool(NBConfigNodePtr const& node, NBString const& tag, bool defaultValue) {
    NBString const text = GetChildData(node, tag);
    // Unlike GET_NODE_DATA_BOOL, a text such as "yes" gives the default rather than false.
    return text.isEmpty() ? defaultValue : stringToBool(text, defaultValue);
}

}  // namespace config
}  // namespace orx
