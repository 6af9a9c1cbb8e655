#pragma once

#include <memory>

#include "core/NBString.h"

// One open element of the XML writer.
struct ElementDescriptor {
    explicit ElementDescriptor(NBString const& name) : m_name(name) {}

    NBString m_name;
    // A child, text or raw markup was written inside: the element needs an
    // end tag instead of closing its start tag with "/>".
    bool m_hasContent = false;
};

struct ElementDescriptorNode {
    std::unique_ptr<ElementDescriptor> m_descriptor;
    ElementDescriptorNode* m_next = nullptr;
};

// The open elements, innermost on top.
class ElementDescriptorStack {
public:
    ElementDescriptorStack() = default;
    ~ElementDescriptorStack();
    ElementDescriptorStack(ElementDescriptorStack const&) = delete;
    ElementDescriptorStack& operator=(ElementDescriptorStack const&) = delete;

    // Returns the new number of descriptors.
    int Push(std::unique_ptr<ElementDescriptor> descriptor);
    // The top descriptor, or null when the stack is empty.
    std::unique_ptr<ElementDescriptor> Pop();
    ElementDescriptor* Top() const;
    bool IsEmpty() const { return m_head == nullptr; }
    int GetStackSize() const { return m_count; }

private:
    ElementDescriptorNode* m_head = nullptr;
    int m_count = 0;
};
