#pragma once

#include "core/NBInterlockedCounter.h"

#include <cstdint>

class NBString;

// Root of the library's reference-counted objects. The count starts at 0; the
// owner takes the first reference (normally by putting the object into an
// NBPtr) and the object deletes itself when the last one is released. Objects
// held by NBPtr must be allocated with new.
class NBObject {
public:
    NBObject() = default;
    // A copy is a new object: it starts with no references of its own.
    NBObject(NBObject const&) {}
    NBObject& operator=(NBObject const&) { return *this; }

    virtual int _get();
    virtual int _use();
    // Deletes the object when the count drops to 0 or below; returns the new
    // count, or 0 once deleted.
    virtual int _release();
    virtual std::uintptr_t hashCode() const;
    virtual ~NBObject();
    // Subclasses that log override this; the base only warns that they did not.
    virtual bool logMessage(NBString const& text);
    virtual void print() const;

private:
    NBInterlockedCounter m_refCount;
};

namespace orx {
namespace util {

// The pointee's counted base, reached without a run-time check.
template <class Base, class T>
Base& classCastRef(T& object) {
    return static_cast<Base&>(object);
}

}  // namespace util
}  // namespace orx

// Intrusive smart pointer: each NBPtr holds one reference of its pointee.
template <class T, class Base = NBObject>
class NBPtr {
public:
    NBPtr(T* pointee = nullptr) { assign(pointee); }
    NBPtr(NBPtr const& other) { assign(other.m_pointee); }
    virtual ~NBPtr() { assign(nullptr); }

    NBPtr& operator=(NBPtr const& other) {
        assign(other.m_pointee);
        return *this;
    }

    // The new pointee gains its reference before the old one is released, so
    // reassigning within one object graph never deletes what is still needed.
    void assign(T* pointee) {
        if (pointee == m_pointee) {
            return;
        }
        T* const old = m_pointee;
        m_pointee = pointee;
        use(pointee);
        release(old);
    }

    static int use(T* pointee) { return pointee ? orx::util::classCastRef<Base>(*pointee)._use() : 0; }
    static int release(T* pointee) { return pointee ? orx::util::classCastRef<Base>(*pointee)._release() : 0; }

    T* Ptr() const { return m_pointee; }
    T* operator->() const { return m_pointee; }
    T& operator*() const { return *m_pointee; }
    // For tests against null.
    operator void*() const { return m_pointee; }

private:
    T* m_pointee = nullptr;
};
