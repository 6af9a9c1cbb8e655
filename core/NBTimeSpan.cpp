#include "core/NBTimeSpan.h"

#include "core/NBString.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cwchar>
#include <string>

namespace {

// Remainder with the sign of the divisor, so the parts of a negative span
// count up from the (negative) whole unit below it.
double pmod(double value, double divisor) {
    double remainder = std::fmod(value, divisor);
    if (remainder < 0) {
        remainder += divisor;
    }
    return remainder;
}

// Whole units of spans beyond the int range saturate instead of wrapping.
int wholeUnits(double value) {
    double const whole = std::floor(value);
    if (std::isnan(whole)) {
        return 0;
    }
    return static_cast<int>(std::clamp(whole, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
}

wchar_t const kDefaultFormat[] = L"%Dd:%Hh:%Mm:%Ss";

}  // namespace

// Every part is taken from the whole seconds at or below the span: the
// remainders of a whole number are exact, so a tiny negative span is
// 23:59:59 of day -1 instead of rounding a part up to its divisor (60s).
int NBTimeSpan::getTotalMinutes() const { return wholeUnits(std::floor(m_seconds) / 60); }
int NBTimeSpan::getTotalHours() const { return wholeUnits(std::floor(m_seconds) / 3600); }
int NBTimeSpan::getDays() const { return wholeUnits(std::floor(m_seconds) / 86400); }

short NBTimeSpan::getSeconds() const { return static_cast<short>(wholeUnits(pmod(std::floor(m_seconds), 60))); }
short NBTimeSpan::getMinutes() const {
    return static_cast<short>(wholeUnits(pmod(std::floor(m_seconds), 3600) / 60));
}
short NBTimeSpan::getHours() const {
    return static_cast<short>(wholeUnits(pmod(std::floor(m_seconds), 86400) / 3600));
}

NBString NBTimeSpan::format(wchar_t const* format) const {
    if (!format) {
        format = kDefaultFormat;
    }
    std::wstring text;
    wchar_t number[32];
    for (wchar_t const* p = format; *p; ++p) {
        if (*p != L'%') {
            text += *p;
            continue;
        }
        ++p;
        switch (*p) {
        case L'\0':
            return NBString(text.c_str());
        case L'D':
            std::swprintf(number, 32, L"%ld", static_cast<long>(getDays()));
            text += number;
            break;
        case L'H':
            std::swprintf(number, 32, L"%02hd", getHours());
            text += number;
            break;
        case L'M':
            std::swprintf(number, 32, L"%02hd", getMinutes());
            text += number;
            break;
        case L'S':
            std::swprintf(number, 32, L"%02hd", getSeconds());
            text += number;
            break;
        case L'%':
            text += L'%';
            break;
        default:
            break;
        }
    }
    return NBString(text.c_str());
}
