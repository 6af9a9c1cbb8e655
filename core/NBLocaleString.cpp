/*
 * Converts between wide NBString text and locale bytes with wcsrtombs and mbsrtowcs, which follow
 * the current C locale. Every constructor leaves an owned, zero-terminated buffer. Assignment
 * copies first and then swaps, so a failed allocation leaves the target as it was.
 */
#include "core/NBLocaleString.h"

#include <cstring>
#include <cwchar>
#include <memory>
#include <utility>

#include "core/NBStrUtil.h"

NBLocaleString::NBLocaleString(NBString const& text) : m_pStr(nullptr) {
    init(text);
}

NBLocaleString::NBLocaleString(NBMBString const& utf8) : m_pStr(nullptr) {
    init(NBString(utf8.c_str(), static_cast<long>(utf8.size())));
}

NBLocaleString::NBLocaleString(char const* localeText) : m_pStr(nullptr) {
    copyBytes(localeText);
}

NBLocaleString::NBLocaleString(NBLocaleString const& other) : m_pStr(nullptr) {
    copyBytes(other.m_pStr);
}

NBLocaleString& NBLocaleString::operator=(NBLocaleString const& other) {
    NBLocaleString copy(other);
    swap(copy);
    return *this;
}

NBLocaleString::~NBLocaleString() {
    delete[] m_pStr;
}

void NBLocaleString::swap(NBLocaleString& other) noexcept {
    std::swap(m_pStr, other.m_pStr);
}

void NBLocaleString::init(NBString const& text) {
    // Six bytes are allowed per wide character, plus the terminator; three characters get 19
    // bytes.
    std::size_t const room = static_cast<std::size_t>(text.length()) * 6 + 1;
    m_pStr = new char[room];
    wchar_t const* source = text.c_str();
    std::mbstate_t state{};
    if (std::wcsrtombs(m_pStr, &source, room, &state) == static_cast<std::size_t>(-1)) {
        // A character the locale cannot encode empties the whole text rather than cutting it
        // short.
        m_pStr[0] = 0;
    }
}

void NBLocaleString::copyBytes(char const* text) {
    std::size_t const length = text != nullptr ? std::strlen(text) : 0;
    // Text this long becomes the empty string.
    if (length >= 0x7FFFFFFF) {
        m_pStr = new char[1]();
        return;
    }
    m_pStr = new char[length + 1];
    if (text != nullptr) {
        NBStrUtil::mbStrlcpy(m_pStr, text, length + 1);
    } else {
        m_pStr[0] = 0;
    }
}

NBString NBLocaleString::toNBString() const {
    // Each multibyte character gives at most one wide character, so strlen plus 1 is enough room.
    // In a UTF-8 locale, the two bytes of "é" give a room of 3, and one character is converted.
    std::size_t const room = std::strlen(m_pStr) + 1;
    std::unique_ptr<wchar_t[]> wide(new wchar_t[room]);
    char const* source = m_pStr;
    std::mbstate_t state{};
    std::size_t const converted = std::mbsrtowcs(wide.get(), &source, room, &state);
    if (converted == static_cast<std::size_t>(-1)) {
        return NBString();
    }
    return NBString(wide.get(), static_cast<long>(converted));
}

NBMBString NBLocaleString::toNBMBString() const {
    return toNBString().toMultiByte();
}
