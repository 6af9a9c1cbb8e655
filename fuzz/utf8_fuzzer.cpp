// The UTF-8 codec as a caller that follows its header uses it: measure with
// room 0, then convert into exactly that room. Bytes that decode encode back
// to the same bytes; wide texts encode and decode back to the same text; one
// byte or character less room is refused without a write past it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/NBMBString.h"
#include "core/NBString.h"
#include "fuzz/FuzzCheck.h"

namespace {

void bytesAndBack(char const* bytes, size_t size) {
    long const count = static_cast<long>(size);
    int const measured = UTF8ToWideChar(bytes, count, nullptr, 0);
    if (measured == 0) {
        return;
    }
    std::vector<wchar_t> text(static_cast<size_t>(measured));
    // The measure looks at lead bytes only; the conversion may still refuse.
    int const decoded = UTF8ToWideChar(bytes, count, text.data(), measured);
    if (decoded == 0) {
        return;
    }
    FUZZ_CHECK(decoded == measured);
    FUZZ_CHECK(text.back() == 0);
    std::vector<wchar_t> cramped(static_cast<size_t>(measured - 1));
    FUZZ_CHECK(measured == 1 || UTF8ToWideChar(bytes, count, cramped.data(), measured - 1) == 0);
    if (std::memchr(bytes, 0, size) != nullptr) {
        return;  // the encoder stops at the first zero
    }
    int const room = WideCharToUTF8(text.data(), nullptr, 0);
    FUZZ_CHECK(room == count + 1);
    std::vector<char> encoded(static_cast<size_t>(room));
    FUZZ_CHECK(WideCharToUTF8(text.data(), encoded.data(), room) == room);
    FUZZ_CHECK(std::memcmp(encoded.data(), bytes, size) == 0 && encoded.back() == 0);
    NBString const asText(bytes, count);
    FUZZ_CHECK(asText.toMultiByte() == NBMBString(bytes, count));
}

// Every four bytes one code point of up to 31 bits; a negative one would be
// written as its low byte and cannot come back.
void textAndBack(uint8_t const* data, size_t size) {
    std::vector<wchar_t> text;
    for (size_t i = 0; i + 4 <= size; i += 4) {
        uint32_t value = 0;
        std::memcpy(&value, data + i, 4);
        value &= 0x7FFFFFFF;
        if (value != 0) {
            text.push_back(static_cast<wchar_t>(value));
        }
    }
    text.push_back(0);
    int const room = WideCharToUTF8(text.data(), nullptr, 0);
    FUZZ_CHECK(room >= static_cast<int>(text.size()));
    std::vector<char> encoded(static_cast<size_t>(room));
    FUZZ_CHECK(WideCharToUTF8(text.data(), encoded.data(), room) == room);
    FUZZ_CHECK(encoded.back() == 0 && std::strlen(encoded.data()) == encoded.size() - 1);
    if (room > 1) {  // a room of 0 would only measure
        std::vector<char> cramped(static_cast<size_t>(room - 1));
        FUZZ_CHECK(WideCharToUTF8(text.data(), cramped.data(), room - 1) == 0);
    }

    long const count = room - 1;
    int const measured = UTF8ToWideChar(encoded.data(), count, nullptr, 0);
    FUZZ_CHECK(measured == static_cast<int>(text.size()));
    std::vector<wchar_t> decoded(static_cast<size_t>(measured));
    FUZZ_CHECK(UTF8ToWideChar(encoded.data(), count, decoded.data(), measured) == measured);
    FUZZ_CHECK(decoded == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    bytesAndBack(reinterpret_cast<char const*>(data), size);
    textAndBack(data, size);
    return 0;
}
