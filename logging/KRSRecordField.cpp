#include "logging/KRSRecordField.h"

#include <string>

namespace {

wchar_t const kQuote = L'"';
wchar_t const kEscape = L'\\';

std::wstring wide(NBString const& text) { return std::wstring(text.c_str(), static_cast<size_t>(text.length())); }

NBString toNBString(std::wstring const& text) { return NBString(text.c_str(), static_cast<long>(text.size())); }

// Whether the text is one whole quoted field: its closing quote, the first
// one no backslash escapes, is its last character.
bool isQuotedField(std::wstring const& text) {
    if (text.size() < 2 || text[0] != kQuote) {
        return false;
    }
    for (size_t i = 1; i < text.size(); ++i) {
        if (text[i] == kEscape) {
            ++i;
        } else if (text[i] == kQuote) {
            return i + 1 == text.size();
        }
    }
    return false;
}

std::wstring quoted(std::wstring const& text) {
    std::wstring field(1, kQuote);
    for (wchar_t const ch : text) {
        if (ch == kQuote || ch == kEscape) {
            field += kEscape;
        }
        field += ch;
    }
    field += kQuote;
    return field;
}

// Some reader of a log ends a line at each C0 control (vertical tab, form
// feed, the separators), at NEL or at the Unicode line and paragraph
// separators; a terminal that shows the log obeys ESC and CSI. A wide value
// that is no character has no agreed bytes: a negative one is written as its
// low byte, which may be any of these, and a surrogate or a value past the
// last code point as bytes that a UTF-8 reader refuses. A wide text holds
// code points, so two surrogates in a row are two such values, not a pair.
bool isUnsafe(wchar_t ch) {
    long const code = static_cast<long>(ch);
    bool const noCharacter = (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF;
    return code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x2028 || code == 0x2029 || noCharacter;
}

}  // namespace

wchar_t KRSRecordField::delimiterStandIn(NBString const& delimiter) {
    wchar_t const underscore = L'_';
    return delimiter.indexOf(underscore) == -1 ? underscore : L'.';
}

NBString KRSRecordField::oneLine(NBString value) {
    int const length = value.length();
    wchar_t const* chars = value.c_str();
    int first = 0;
    while (first < length && !isUnsafe(chars[first])) {
        ++first;
    }
    if (first == length) {
        return value;
    }
    std::wstring text = wide(value);
    for (size_t i = static_cast<size_t>(first); i < text.size(); ++i) {
        if (isUnsafe(text[i])) {
            text[i] = L' ';
        }
    }
    return toNBString(text);
}

// Most values go into the record as they are; only one that needs quotes or
// stand-ins is copied out to be rewritten.
NBString KRSRecordField::eventField(NBString const& value, NBString const& delimiter, bool quote) {
    NBString const line = oneLine(value);
    bool const holdsDelimiter = !delimiter.isEmpty() && line.indexOf(delimiter.c_str()) != -1;
    if (quote) {
        // A field that begins with a quote is read as a quoted one.
        if (!holdsDelimiter && line.charAt(0) != kQuote) {
            return line;
        }
        std::wstring const text = wide(line);
        return isQuotedField(text) ? line : toNBString(quoted(text));
    }
    if (!holdsDelimiter) {
        return line;
    }
    std::wstring text = wide(line);
    std::wstring const separator = wide(delimiter);
    wchar_t const standIn = delimiterStandIn(delimiter);
    for (size_t at = text.find(separator); at != std::wstring::npos; at = text.find(separator, at + 1)) {
        text.replace(at, separator.size(), 1, standIn);
    }
    return toNBString(text);
}
