#include "archive/MNumberFormat.h"

#include <cstdio>

namespace {

// Adds one to the decimal digit string `digits` (no point, no sign), carrying leftwards.
void IncrementDigits(std::string& digits) {
    for (size_t i = digits.size(); i-- > 0;) {
        if (digits[i] != '9') {
            ++digits[i];
            return;
        }
        digits[i] = '0';
    }
    digits.insert(digits.begin(), '1');
}

}  // namespace

std::string FormatGroupedNumber(double value, int decimals) {
    if (decimals < 0) decimals = 0;
    if (decimals > 6) decimals = 6;
    // The rounding works on the "%f" text, as the system formatter that the texts follow does:
    // a value is first cut to six places and only then rounded to the places shown.
    char printed[400];
    std::snprintf(printed, sizeof printed, "%f", value);
    std::string text = printed;
    bool negative = false;
    if (!text.empty() && text[0] == '-') {
        negative = true;
        text.erase(0, 1);
    }
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return std::string(negative ? "-" : "") + text;  // inf, nan: shown as printed

    const size_t point = text.find('.');
    std::string whole = text.substr(0, point);
    std::string fraction = point == std::string::npos ? std::string() : text.substr(point + 1);
    fraction.resize(6, '0');

    std::string digits = whole + fraction.substr(0, size_t(decimals));
    if (decimals < 6 && fraction[size_t(decimals)] >= '5') IncrementDigits(digits);
    whole = digits.substr(0, digits.size() - size_t(decimals));
    fraction = digits.substr(digits.size() - size_t(decimals));

    std::string grouped;
    for (size_t i = 0; i < whole.size(); ++i) {
        if (i > 0 && (whole.size() - i) % 3 == 0) grouped += ' ';
        grouped += whole[i];
    }
    const bool zero = digits.find_first_not_of('0') == std::string::npos;
    std::string out = negative && !zero ? "-" : "";
    out += grouped;
    if (decimals > 0) out += "." + fraction;
    return out;
}

std::string FormatMemoryEstimate(uint64_t triangles) {
    const uint64_t bytes = triangles * 100;
    const double v = double(bytes);
    if (v >= 1048576.0) return FormatGroupedNumber(v * 9.5367431640625e-7, 1) + " MB";
    if (v >= 1024.0) return FormatGroupedNumber(v * 0.0009765625, 1) + " KB";
    return FormatGroupedNumber(v, 0) + " B";
}
