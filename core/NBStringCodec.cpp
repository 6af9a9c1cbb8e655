// The UTF-8 codec through which narrow text enters and leaves the text types.
// Sequences of up to 6 bytes (31-bit code points) are accepted both ways;
// surrogates and values above 0x10FFFF pass unchanged.

#include "core/NBAssert.h"
#include "core/NBString.h"

namespace {

// Bytes the encoder emits for one character, by the largest value each length can hold: up to
// 0x7FF takes 2 bytes, up to 0xFFFF takes 3, and so on up to 31 bits in 6.
int sequenceLengthFor(wchar_t ch) {
    if (ch <= 0x7F) {
        return 1;  // also every negative value: its low byte
    }
    if (ch <= 0x7FF) {
        return 2;
    }
    if (ch <= 0xFFFF) {
        return 3;
    }
    if (ch <= 0x1FFFFF) {
        return 4;
    }
    if (ch <= 0x3FFFFFF) {
        return 5;
    }
    return 6;
}

// Sequence length that a lead byte announces, or 0 when the byte cannot start one; 0xFE and 0xFF
// start none.
int sequenceLengthOf(unsigned char lead) {
    if (lead < 0x80) {
        return 1;
    }
    if (lead < 0xC2) {
        return 0;  // a continuation byte, or the lead of an overlong pair
    }
    if (lead < 0xE0) {
        return 2;
    }
    if (lead < 0xF0) {
        return 3;
    }
    if (lead < 0xF8) {
        return 4;
    }
    if (lead < 0xFC) {
        return 5;
    }
    if (lead < 0xFE) {
        return 6;
    }
    return 0;
}

// The smallest second byte that keeps a sequence in its shortest form.
unsigned char minimumSecondByte(unsigned char lead) {
    switch (lead) {
    // For 0xE0 a second byte below 0xA0 would give a value under 0x800, which fits in two bytes.
    case 0xE0:
        return 0xA0;
    case 0xF0:
        return 0x90;
    case 0xF8:
        return 0x88;
    case 0xFC:
        return 0x84;
    default:
        return 0x80;
    }
}

}  // namespace

// Returns the sequence length without writing when room is 0, and 0 when room is smaller than that
// length. Continuation bytes are filled from the last one, six bits each, and what is left goes
// under the lead mark: 0xE9 gives A9 in out[1], then C3 in out[0].
int _WideCharToUTF8(wchar_t ch, char* out, int room) {
    static unsigned char const leadMarks[7] = {0x00, 0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
    int const count = sequenceLengthFor(ch);
    if (room == 0) {
        return count;
    }
    if (room < count) {
        return 0;
    }
    unsigned int bits = static_cast<unsigned int>(ch);
    for (int i = count - 1; i > 0; --i) {
        out[i] = static_cast<char>(0x80 | (bits & 0x3F));
        bits >>= 6;
    }
    out[0] = static_cast<char>(leadMarks[count] | bits);
    return count;
}

// With room 0 returns the bytes needed, terminator included (L"é" needs 3); otherwise returns the
// bytes written plus one for the terminator, or 0 when anything does not fit, leaving out partly
// written.
int WideCharToUTF8(wchar_t const* text, char* out, int room) {
    if (text == nullptr) {
        return 0;
    }
    if (room == 0) {
        int needed = 1;
        for (wchar_t const* p = text; *p != 0; ++p) {
            needed += sequenceLengthFor(*p);
        }
        return needed;
    }
    int written = 0;
    for (wchar_t const* p = text; *p != 0; ++p) {
        // Checked here: a room of 0 left would make the encoder only measure.
        int const count = sequenceLengthFor(*p);
        if (count > room - written) {
            return 0;
        }
        _WideCharToUTF8(*p, out + written, count);
        written += count;
    }
    // The terminator needs one more byte after the last sequence.
    if (written >= room) {
        return 0;
    }
    out[written] = 0;
    return written + 1;
}

// Decodes one sequence into *out and returns its byte length, or 0 when the lead is invalid, the
// bytes run out, a continuation byte lies outside 0x80 to 0xBF, or the second byte marks an
// overlong form. With store 0 only the lead byte and available are checked, and nothing is
// written.
int _UTF8ToWideChar(char const* bytes, int available, wchar_t* out, int store) {
    if (available < 1) {
        return 0;
    }
    unsigned char const lead = static_cast<unsigned char>(bytes[0]);
    int const count = sequenceLengthOf(lead);
    if (count == 0 || count > available) {
        return 0;
    }
    if (store == 0) {
        return count;
    }
    static unsigned char const payloadMasks[7] = {0, 0x7F, 0x1F, 0x0F, 0x07, 0x03, 0x01};
    // Example: C3 A9 keeps 0x03 from the lead, then (0x03 << 6) | 0x29 gives 0xE9.
    unsigned int code = lead & payloadMasks[count];
    for (int i = 1; i < count; ++i) {
        unsigned char const next = static_cast<unsigned char>(bytes[i]);
        if (next < 0x80 || next > 0xBF) {
            return 0;
        }
        if (i == 1 && next < minimumSecondByte(lead)) {
            return 0;
        }
        code = (code << 6) | (next & 0x3F);
    }
    *out = static_cast<wchar_t>(code);
    return count;
}

// count is the number of bytes to convert and does not stop at a terminator; a zero byte inside it
// decodes as a zero character. A room of 0 asks for the characters needed plus one for the
// terminator.
int UTF8ToWideChar(char const* bytes, long count, wchar_t* out, long room) {
    if (bytes == nullptr) {
        return 0;
    }
    if (room > 0x7FFFFFFE) {
        orx::util::assertFailed("util/NBString", 321);
    }
    if (count > 0x7FFFFFFE) {
        orx::util::assertFailed("util/NBString", 322);
    }
    int const bytesGiven = static_cast<int>(count);
    int const roomGiven = static_cast<int>(room);
    if (bytesGiven < 0 || roomGiven < 0) {
        return 0;
    }
    int consumed = 0;
    int chars = 0;
    if (roomGiven == 0) {
        while (consumed < bytesGiven) {
            int const used = _UTF8ToWideChar(bytes + consumed, bytesGiven - consumed, nullptr, 0);
            if (used == 0) {
                return 0;
            }
            consumed += used;
            ++chars;
        }
        return chars + 1;
    }
    while (chars < roomGiven && consumed < bytesGiven) {
        int const used = _UTF8ToWideChar(bytes + consumed, bytesGiven - consumed, out + chars, 1);
        if (used == 0) {
            return 0;
        }
        consumed += used;
        ++chars;
    }
    // Fails unless every byte was used and one slot remains for the terminator: the two bytes C3
    // A9 with room 2 return 2, and with room 1 they return 0.
    if (consumed != bytesGiven || chars >= roomGiven) {
        return 0;
    }
    out[chars] = 0;
    return chars + 1;
}
