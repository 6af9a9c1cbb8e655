#pragma once

// A diagnostic message: facility, id, severity and up to four argument texts,
// rendered once from the message catalog when it is made.

#include <vector>

#include "core/NBString.h"

class IResourceMap;

class DiagnosticMessage {
public:
    // An int-sized value: the system log and the server logs also read 0, 1 and 5.
    enum Severity { Warning = 2, Error = 3, Debug = 4 };

    DiagnosticMessage(Severity severity, int facility, int id);
    DiagnosticMessage(Severity severity, int facility, int id, NBString const& arg1);
    DiagnosticMessage(Severity severity, int facility, int id, NBString const& arg1, NBString const& arg2);
    DiagnosticMessage(Severity severity, int facility, int id, NBString const& arg1, NBString const& arg2,
                      NBString const& arg3);
    DiagnosticMessage(Severity severity, int facility, int id, NBString const& arg1, NBString const& arg2,
                      NBString const& arg3, NBString const& arg4);
    DiagnosticMessage(DiagnosticMessage const& other);
    DiagnosticMessage& operator=(DiagnosticMessage const& other);
    virtual ~DiagnosticMessage();

    void copyFrom(DiagnosticMessage const& other);
    void Swap(DiagnosticMessage& other);

    int getID() const { return m_id; }
    int getMsgID() const { return m_id; }
    Severity getSeverity() const { return m_severity; }
    int getFacility() const { return m_facility; }
    NBString const& getString() const { return m_text; }
    std::vector<NBString> const& getValues() const { return m_values; }
    // The catalog text of the id, looked up now; empty when missing.
    NBString getUnformatted() const;
    // The catalog text numbered like the facility, else the facility in decimal.
    NBString getFacilityName() const;

    // The process-wide catalog of messages.
    static IResourceMap& getMap();

    // Longest argument kept as given; longer ones become STRONG_TOO_LONG.
    static constexpr int kMaxArgumentLength = 4095;

private:
    void render(int count, NBString const* args);

    int m_id;
    Severity m_severity;
    int m_facility;
    NBString m_text;
    std::vector<NBString> m_values;
};

extern NBString const STRONG_TOO_LONG;

class WarningMessage : public DiagnosticMessage {
public:
    WarningMessage(int facility, int id, NBString const& arg1);
    WarningMessage(int facility, int id, NBString const& arg1, NBString const& arg2);
    ~WarningMessage() override;
};

class ErrorMessage : public DiagnosticMessage {
public:
    ErrorMessage(int facility, int id);
    ErrorMessage(int facility, int id, NBString const& arg1);
    ErrorMessage(int facility, int id, NBString const& arg1, NBString const& arg2, NBString const& arg3);
    ~ErrorMessage() override;
};
