#pragma once

#include "core/NBObject.h"
#include "core/NBString.h"

// A receiver of diagnostic messages, supplied by an embedding program. The
// logger sets the active flag while the sink is registered or bound and
// calls trace on the delivering thread without holding any of its locks.
class DiagnosticLoggerSink : public NBObject {
public:
    void setActive(bool active) { m_active = active; }
    bool isActive() const { return m_active; }

    // uri: empty for a system sink.
    virtual void trace(NBString const& uri, wchar_t const* text, short severity) = 0;

private:
    bool m_active = false;
};

class DiagnosticLoggerSinkPtr : public NBPtr<DiagnosticLoggerSink, NBObject> {
public:
    DiagnosticLoggerSinkPtr() = default;
    DiagnosticLoggerSinkPtr(DiagnosticLoggerSink* sink) : NBPtr<DiagnosticLoggerSink, NBObject>(sink) {}
    DiagnosticLoggerSinkPtr(DiagnosticLoggerSinkPtr const& other) = default;
    DiagnosticLoggerSinkPtr& operator=(DiagnosticLoggerSinkPtr const& other) = default;
};
