#pragma once

// Text in the current locale's multibyte encoding: the form in which text
// other than file names (environment, system log) is handed to the operating
// system and read back. File names go through NBSystemPath instead, which
// keeps their bytes whatever the locale.
// Never null: at least one zero byte. A failed conversion gives the empty text.

#include "core/NBString.h"

class NBLocaleString {
public:
    explicit NBLocaleString(NBString const& text);
    // UTF-8 bytes, decoded and then converted to the locale's encoding.
    explicit NBLocaleString(NBMBString const& utf8);
    // Bytes already in the locale's encoding.
    explicit NBLocaleString(char const* localeText);
    NBLocaleString(NBLocaleString const& other);
    NBLocaleString& operator=(NBLocaleString const& other);
    ~NBLocaleString();

    void swap(NBLocaleString& other) noexcept;

    char const* c_str() const { return m_pStr; }
    bool isEmpty() const { return m_pStr[0] == '\0'; }
    NBString toNBString() const;
    // The locale text re-encoded as UTF-8.
    NBMBString toNBMBString() const;

private:
    void init(NBString const& text);
    void copyBytes(char const* text);

    char* m_pStr;
};
