/*
 * Implements the counted base. _use and _release move an interlocked counter, and _release deletes
 * the object once the counter reaches zero. hashCode is the object's address, and logging and
 * printing are defaults for subclasses.
 */
#include "core/NBObject.h"

#include "core/NBStrUtil.h"
#include "core/NBString.h"

#include <cstdio>

int NBObject::_get() { return m_refCount.get(); }

int NBObject::_use() { return m_refCount.increment(); }

int NBObject::_release() {
    int const count = m_refCount.decrement();
    if (count > 0) {
        return count;
    }
    delete this;
    return 0;
}

std::uintptr_t NBObject::hashCode() const { return reinterpret_cast<std::uintptr_t>(this); }

NBObject::~NBObject() = default;

bool NBObject::logMessage(NBString const& text) {
    NBStrUtil::fprintf(stderr, L"Warning:  NBObject::logMessage called (should be overridden in subclass): %S\n",
                       text.c_str());
    return true;
}

void NBObject::print() const {}
