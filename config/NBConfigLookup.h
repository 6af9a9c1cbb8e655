#pragma once

// Lookups that take possibly absent (null) nodes, so that a caller can walk a
// tree without testing each step: an absent node gives an absent node, an
// empty text or the caller's value unchanged.

#include <vector>

#include "config/NBConfigNode.h"
#include "core/NBString.h"

NBConfigNodePtr NB_CONFIG_FIND_NODE(NBConfigNodePtr const& node, NBString const& tag);
NBConfigNodePtr NB_CONFIG_FIND_NODE(NBConfigNode* node, NBString const& tag);
std::vector<NBConfigNode*> NB_CONFIG_GET_NODES(NBConfigNodePtr const& node, NBString const& tag);
bool NODE_HAS_DATA(NBConfigNodePtr const& node);

// Each leaves the variable unchanged when the node is null or its text empty.
void GET_NODE_DATA_STR(NBConfigNodePtr const& node, NBString& value);
void GET_NODE_DATA_STR(NBConfigNode const* node, NBString& value);
void GET_NODE_DATA_INT(NBConfigNodePtr const& node, int& value);
void GET_NODE_DATA_INT(NBConfigNodePtr const& node, unsigned int& value);
void GET_NODE_DATA_I64(NBConfigNodePtr const& node, long& value);
void GET_NODE_DATA_U64(NBConfigNodePtr const& node, unsigned long& value);
void GET_NODE_DATA_Size_t(NBConfigNodePtr const& node, unsigned long& value);
void GET_NODE_DATA_DOUBLE(NBConfigNodePtr const& node, double& value);
// A value beyond the float range becomes an infinity of its sign.
void GET_NODE_DATA_FLOAT(NBConfigNodePtr const& node, float& value);
// true for "true" (any case); any other non-empty text gives false.
void GET_NODE_DATA_BOOL(NBConfigNodePtr const& node, bool& value);

namespace orx {
namespace config {

// The substituted text of the node's first child with the tag; empty when
// either is missing.
NBString GetChildData(NBConfigNodePtr const& node, NBString const& tag);
// That text, or the default when it is empty.
NBString GetChildData(NBConfigNodePtr const& node, NBString const& tag, NBString const& defaultValue);
NBString GetChildData(NBConfigNodePtr const& node, NBString const& tag, wchar_t const* defaultValue);
// The number, or the default when the text is empty. Outside [minimum,
// maximum]: the nearer bound with clamp, else the default.
int GetChildData(NBConfigNodePtr const& node, NBString const& tag, int defaultValue, int minimum, int maximum,
                 bool clamp);
double GetChildDataDbl(NBConfigNodePtr const& node, NBString const& tag, double defaultValue, double minimum,
                       double maximum, bool clamp);
// true/false (any case), the default for an empty or any other text.
bool GetChildDataBool(NBConfigNodePtr const& node, NBString const& tag, bool defaultValue);

}  // namespace config
}  // namespace orx
