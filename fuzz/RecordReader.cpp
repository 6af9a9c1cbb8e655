#include "fuzz/RecordReader.h"

namespace {

// The code point of the well-formed sequence at `at`, which is moved past it;
// -1 when no well-formed sequence starts there.
long nextCodePoint(std::string const& bytes, size_t& at) {
    unsigned char const lead = static_cast<unsigned char>(bytes[at]);
    if (lead < 0x80) {
        ++at;
        return lead;
    }
    // Per length: the lead bytes' range, the bits the lead carries and the
    // smallest value that needs that many bytes.
    struct Form {
        unsigned char first, last, payload;
        long smallest;
    };
    static Form const forms[] = {{0xC0, 0xDF, 0x1F, 0x80}, {0xE0, 0xEF, 0x0F, 0x800}, {0xF0, 0xF7, 0x07, 0x10000}};
    size_t length = 0;
    long code = 0;
    long smallest = 0;
    for (size_t i = 0; i < sizeof forms / sizeof forms[0]; ++i) {
        if (lead >= forms[i].first && lead <= forms[i].last) {
            length = i + 2;
            code = lead & forms[i].payload;
            smallest = forms[i].smallest;
        }
    }
    if (length == 0 || bytes.size() - at < length) {
        return -1;
    }
    for (size_t i = 1; i < length; ++i) {
        unsigned char const next = static_cast<unsigned char>(bytes[at + i]);
        if ((next & 0xC0) != 0x80) {
            return -1;
        }
        code = (code << 6) | (next & 0x3F);
    }
    if (code < smallest || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
        return -1;
    }
    at += length;
    return code;
}

}  // namespace

bool recordreader::isOneLineText(std::string const& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
        long const code = nextCodePoint(bytes, at);
        if (code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x2028 || code == 0x2029) {
            return false;
        }
    }
    return true;
}
