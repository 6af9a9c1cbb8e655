/*
 * Keeps the open elements as a singly linked list whose head is the innermost; each node owns its
 * descriptor, and Pop hands that ownership to the caller.
 */
#include "engine/ElementDescriptorStack.h"

ElementDescriptorStack::~ElementDescriptorStack() {
    while (!IsEmpty()) Pop();
}

int ElementDescriptorStack::Push(std::unique_ptr<ElementDescriptor> descriptor) {
    auto* node = new ElementDescriptorNode;
    node->m_descriptor = std::move(descriptor);
    node->m_next = m_head;
    m_head = node;
    return ++m_count;
}

std::unique_ptr<ElementDescriptor> ElementDescriptorStack::Pop() {
    if (!m_head) return nullptr;
    ElementDescriptorNode* node = m_head;
    m_head = node->m_next;
    --m_count;
    // Moving the descriptor out before deleting the node keeps it alive for the caller.
    std::unique_ptr<ElementDescriptor> descriptor = std::move(node->m_descriptor);
    delete node;
    return descriptor;
}

ElementDescriptor* ElementDescriptorStack::Top() const {
    return m_head ? m_head->m_descriptor.get() : nullptr;
}
