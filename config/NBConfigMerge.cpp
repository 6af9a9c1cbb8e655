/*
 * Merges one configuration tree over a clone of another and applies single edits by key path. For
 * each override child, merge follows its path from the root to a counterpart in the clone, matched
 * by tag and name attribute. It descends where both sides have one; otherwise mergeNode either
 * adds a clone at once or reports the element. doMerge then swaps each reported element in for its
 * matches. An override="no" on an element or any ancestor blocks changes unless addMissing is set.
 */
#include "config/NBConfig.h"

namespace {

NBString const kNameAttr(L"name");

bool sameName(NBConfigNode const* lhs, NBConfigNode const* rhs) {
    return lhs->getAttribute(kNameAttr).equalsIgnoreCase(rhs->getAttribute(kNameAttr));
}

NBConfigNode* findCounterpart(NBConfigNode* parent, NBConfigNode const* element) {
    // Matches the tag and, when the element has a name attribute, that value exactly; an unnamed
    // element matches the first child of its tag.
    return parent->getNamedNode(element->getName(), element->getAttribute(kNameAttr), false);
}

// The children as they are now, each kept alive while the caller works on
// the tree they belong to.
std::vector<NBConfigNodePtr> snapshotChildren(NBConfigNode const* node) {
    return std::vector<NBConfigNodePtr>(node->getChildren().begin(), node->getChildren().end());
}

}  // namespace

NBConfigNodePtr NBConfig::mergeNodes(NBConfigNodePtr const& base, NBConfigNodePtr const& override,
                                     bool addMissing) {
    if (!base) {
        return NBConfigNodePtr();
    }
    if (!override) {
        return NBConfigNodePtr(base->clone());
    }
    // Roots of different tags do not merge: a <Server> tree over a <Logger> tree gives null.
    if (!base->getName().equalsIgnoreCase(override->getName())) {
        return NBConfigNodePtr();
    }
    NBConfigNodePtr result(base->clone());
    NodeVector pending;
    for (NBConfigNode* child : override->getChildren()) {
        merge(result, child, addMissing, pending);
    }
    doMerge(result.Ptr(), pending);
    return result;
}

NBConfigNodePtr NBConfig::mergeFiles(NBString const& basePath, NBString const& overridePath, bool addMissing) {
    return mergeNodes(processFile(basePath, true), processFile(overridePath, true), addMissing);
}

NBConfig::NodeVector NBConfig::getPathFromNode(NBConfigNode* element) {
    NodeVector path;
    // Stops below the root, so the override's root is never a step and the result's root stands
    // for it.
    for (NBConfigNode* node = element; node != nullptr && node->getParentNode() != nullptr;
         node = node->getParentNode()) {
        path.insert(path.begin(), node);
    }
    return path;
}

NBConfigNode* NBConfig::getNodeFromPath(NBConfigNodePtr const& result, NodeVector const& path) {
    NBConfigNode* current = result.Ptr();
    for (NodeVector::const_iterator it = path.begin(); current != nullptr && it != path.end(); ++it) {
        current = findCounterpart(current, *it);
    }
    return current;
}

bool NBConfig::merge(NBConfigNodePtr const& result, NBConfigNode* element, bool addMissing, NodeVector& pending) {
    NodeVector const path = getPathFromNode(element);
    NBConfigNode* target = getNodeFromPath(result, path);
    // A leaf, or an element without a counterpart to descend into, is settled whole by mergeNode.
    if (element->isLeaf() || target == nullptr) {
        if (mergeNode(result, element, path, addMissing)) {
            pending.push_back(element);
        }
        return true;
    }
    NBConfigNodePtr const keepTarget(target);
    NodeVector childPending;
    for (NBConfigNode* child : element->getChildren()) {
        merge(result, child, addMissing, childPending);
    }
    doMerge(target, childPending);
    // The override element's attributes are copied over the target's after its children are
    // merged, overwriting same-named ones and keeping the rest.
    target->cloneAttributes(NBConfigNodePtr(element));
    return true;
}

// The path already ends with the element itself.
bool NBConfig::mergeNode(NBConfigNodePtr const& result, NBConfigNode*, NodeVector const& path, bool addMissing) {
    if (!addMissing && !result->isOverridable()) {
        return false;
    }
    NBConfigNode* current = result.Ptr();
    for (NBConfigNode* step : path) {
        NBConfigNode* found = findCounterpart(current, step);
        if (found != nullptr) {
            if (!addMissing && !found->isOverridable()) {
                return false;
            }
            current = found;
            continue;
        }
        // A missing element that is not a leaf, or any missing element under addMissing, is added
        // whole here and not reported; a missing leaf without addMissing falls through to be
        // reported.
        if (addMissing || !step->isLeaf()) {
            current->addChild(step->clone(), -1);
            return false;
        }
    }
    // Reported only without addMissing, and then doMerge replaces or adds the element; under
    // addMissing a found element keeps its text.
    return !addMissing;
}

bool NBConfig::doMerge(NBConfigNode* target, NodeVector const& pending) {
    if (target == nullptr) {
        return false;
    }
    for (NBConfigNode* replacement : pending) {
        // Iterates a snapshot because removals change target's children; every child with the same
        // tag and name attribute goes, not only the first.
        for (NBConfigNodePtr const& child : snapshotChildren(target)) {
            if (child->getName() == replacement->getName() && sameName(child.Ptr(), replacement)) {
                target->removeChild(child.Ptr());
            }
        }
    }
    for (NBConfigNode* replacement : pending) {
        target->addChild(replacement->clone(), -1);
    }
    return true;
}

bool NBConfig::handleSetConfig(NBConfigNodePtr const& root, KeyVector const& keys, NBString const& value) {
    if (!root) {
        return false;
    }
    NBConfigNodePtr const parsed = processString(value);
    NBConfigNodePtr element(root);
    for (NBString const& key : keys) {
        NBString tag;
        NBString name;
        parseKey(key, tag, name);
        // Each step creates the element when missing, so a set can build a new path; a key such as
        // "Host:main" picks the Host child named main.
        element = NBConfigNodePtr(element->getNamedNode(tag, name, true));
    }
    if (!element->isOverridable()) {
        return false;
    }
    bool const remove = value.isEmpty();
    if (remove) {
        // An empty value removes the element: it is emptied and marked, the handler runs, and only
        // then is it unlinked below.
        element->markForRemoval();
        element->setData(NBString(), false, true);
    } else if (parsed) {
        element->addChild(parsed.Ptr(), -1);
    } else if (!element->setData(value, false, true)) {
        return false;
    }
    element->setDirty(true);
    // Only the nearest ancestor with a handler is called; handlers higher up are not.
    for (NBConfigNode* holder = element->getParentNode(); holder != nullptr; holder = holder->getParentNode()) {
        if (holder->getConfigHandler() != nullptr) {
            holder->getConfigHandler()(holder->getConfigHandlerArg());
            break;
        }
    }
    element->setDirty(false);
    if (remove && element->getParentNode() != nullptr) {
        element->getParentNode()->removeChild(element.Ptr());
    }
    return true;
}

bool NBConfigNode::mask(NBConfigNodePtr const& other) {
    // An element of other marked override="no" replaces this one whole; otherwise other's children
    // are masked in recursively by first child of the same tag, and unmatched ones are cloned in.
    if (!other || getName() != other->getName()) {
        return false;
    }
    if (other.Ptr() == this) {
        return true;
    }
    if (!other->isOverridable()) {
        NBConfigNode* parent = getParentNode();
        if (parent == nullptr) {
            return false;
        }
        // Keeps this node alive across removeChild, which may drop its last reference, until the
        // function returns.
        NBConfigNodePtr const self(this);
        parent->removeChild(this);
        parent->addChild(other->clone(), -1);
        return true;
    }
    for (NBConfigNodePtr const& child : snapshotChildren(other.Ptr())) {
        NBConfigNode* counterpart = findNode(child->getName(), false);
        if (counterpart != nullptr) {
            counterpart->mask(child);
        } else {
            addChild(child->clone(), -1);
        }
    }
    return true;
}
