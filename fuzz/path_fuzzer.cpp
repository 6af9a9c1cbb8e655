// The path functions as their callers rely on them. A relative path that
// resolvePath takes without ".." allowed never climbs out of its base, with
// '\' as much a separator as '/'; isPathAllowed refuses exactly the paths
// with a ".." component; splitPath cuts at the last '/' and loses nothing;
// a name's bytes come back byte for byte through its text, and a text maps
// to bytes only when every character stands for some.
//
// Input: one byte of permissions (bit 0 absolute paths, bit 1 ".."), then
// the base and the relative path as bytes, ended by a zero byte each; the
// whole input also reads as wide characters, four bytes each: a text, and a
// relative path whose zero characters are characters like any other.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/NBString.h"
#include "core/NBSystemPath.h"
#include "files/NBFileUtil.h"
#include "fuzz/FuzzCheck.h"

using orx::util::NBFileUtil;

namespace {

std::wstring wide(NBString const& text) { return std::wstring(text.c_str(), static_cast<size_t>(text.length())); }

NBString text(std::wstring const& chars) { return NBString(chars.c_str(), static_cast<long>(chars.size())); }

std::wstring native(std::wstring path) {
    for (wchar_t& ch : path) {
        if (ch == L'\\') {
            ch = L'/';
        }
    }
    return path;
}

std::vector<std::wstring> components(std::wstring const& path) {
    std::vector<std::wstring> parts(1);
    for (wchar_t ch : path) {
        if (ch == L'/') {
            parts.emplace_back();
        } else {
            parts.back() += ch;
        }
    }
    return parts;
}

bool hasDotDotComponent(std::wstring const& path) {
    for (std::wstring const& part : components(path)) {
        if (part == L"..") {
            return true;
        }
    }
    return false;
}

// Whether a walk over the components, from the base, ever stands above it.
bool climbsOut(std::wstring const& path) {
    long depth = 0;
    for (std::wstring const& part : components(path)) {
        if (part == L"..") {
            if (--depth < 0) {
                return true;
            }
        } else if (!part.empty() && part != L".") {
            ++depth;
        }
    }
    return false;
}

void checkAllowed(std::wstring const& path) {
    FUZZ_CHECK(NBFileUtil::isPathAllowed(text(path)) == !hasDotDotComponent(path));
}

void checkResolve(std::wstring const& base, std::wstring const& rel, bool allowAbsolute, bool allowDotDot) {
    NBString out;
    bool const taken = NBFileUtil::resolvePath(text(base), text(rel), out, allowAbsolute, allowDotDot);
    bool const absolute = !rel.empty() && rel[0] == L'/';
    if (allowAbsolute && absolute) {
        FUZZ_CHECK(taken && wide(out) == rel);
        return;
    }
    std::wstring joined = base;
    if (!joined.empty() && joined.back() != L'/') {
        joined += L'/';
    }
    std::wstring const used = native(rel);
    bool const refused = (!allowDotDot && hasDotDotComponent(used)) || (!allowAbsolute && absolute);
    FUZZ_CHECK(taken == !refused);
    if (!taken) {
        FUZZ_CHECK(wide(out) == joined);
        return;
    }
    FUZZ_CHECK(wide(out) == native(joined) + used);
    FUZZ_CHECK(allowDotDot || !climbsOut(used));
}

void checkSplit(std::wstring const& path) {
    NBString dir;
    NBString name;
    NBFileUtil::splitPath(text(path), dir, name);
    size_t const slash = path.rfind(L'/');
    if (slash == std::wstring::npos) {
        FUZZ_CHECK(dir.isEmpty() && wide(name) == path);
        return;
    }
    FUZZ_CHECK(wide(dir) + L'/' + wide(name) == path);
    FUZZ_CHECK(wide(name).find(L'/') == std::wstring::npos);
}

// Bytes without a zero: their text maps back to them.
void checkBytes(std::string const& bytes) {
    NBString const decoded = NBSystemPath::toNBString(bytes.data(), bytes.size());
    NBSystemPath const encoded(decoded);
    FUZZ_CHECK(encoded.isValid() && encoded.bytes() == bytes);
}

bool standsForBytes(wchar_t ch) {
    uint32_t const code = static_cast<uint32_t>(ch);
    if (NBSystemPath::escapedByte(ch) >= 0) {
        return true;
    }
    return code != 0 && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
}

// Any text: valid exactly when each character stands for bytes; then its
// bytes are a name whose text gives the same bytes again, and a text without
// escapes comes back itself. An invalid one never reaches the system.
void checkText(std::wstring const& chars) {
    bool expected = true;
    bool escapes = false;
    for (wchar_t ch : chars) {
        expected = expected && standsForBytes(ch);
        escapes = escapes || NBSystemPath::escapedByte(ch) >= 0;
    }
    NBString const path = text(chars);
    NBSystemPath const encoded(path);
    FUZZ_CHECK(encoded.isValid() == expected);
    if (!expected) {
        FUZZ_CHECK(encoded.bytes().empty());
        errno = 0;
        bool const reached = NBSystemPath::apply(path, false, [](char const*) { return true; });
        FUZZ_CHECK(!reached && errno == EILSEQ);
        return;
    }
    FUZZ_CHECK(std::strlen(encoded.c_str()) == encoded.bytes().size());
    NBString const back = NBSystemPath::toNBString(encoded.bytes().data(), encoded.bytes().size());
    FUZZ_CHECK(NBSystemPath(back).bytes() == encoded.bytes());
    FUZZ_CHECK(escapes || wide(back) == chars);
}

// The next piece of bytes up to a zero byte (or the end), moved past.
std::string nextPiece(uint8_t const*& at, uint8_t const* end) {
    uint8_t const* stop = static_cast<uint8_t const*>(std::memchr(at, 0, static_cast<size_t>(end - at)));
    if (stop == nullptr) {
        stop = end;
    }
    std::string const piece(reinterpret_cast<char const*>(at), static_cast<size_t>(stop - at));
    at = stop < end ? stop + 1 : end;
    return piece;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    bool const allowAbsolute = (data[0] & 1) != 0;
    bool const allowDotDot = (data[0] & 2) != 0;
    uint8_t const* at = data + 1;
    uint8_t const* const end = data + size;
    std::string const baseBytes = nextPiece(at, end);
    std::string const relBytes = nextPiece(at, end);
    checkBytes(baseBytes);
    checkBytes(relBytes);
    std::wstring const base = wide(NBSystemPath::toNBString(baseBytes.data(), baseBytes.size()));
    std::wstring const rel = wide(NBSystemPath::toNBString(relBytes.data(), relBytes.size()));
    checkResolve(base, rel, allowAbsolute, allowDotDot);
    checkAllowed(rel);
    checkAllowed(native(rel));
    checkSplit(rel);

    std::wstring chars;
    for (size_t i = 0; i + 4 <= size; i += 4) {
        uint32_t value = 0;
        std::memcpy(&value, data + i, 4);
        chars += static_cast<wchar_t>(value & 0x7FFFFFFF);
    }
    checkText(chars);
    checkResolve(base, chars, allowAbsolute, allowDotDot);
    checkAllowed(chars);
    checkAllowed(native(chars));
    checkSplit(chars);
    return 0;
}
