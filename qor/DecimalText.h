#pragma once

#include <cstddef>
#include <string>

namespace qor
{
// How far a plain decimal number runs from the start of the text: an
// optional sign, digits with an optional point ("72", "-1.5", ".5", "5."),
// and, when allowed, an exponent ("2.5e-1"). Returns 0 when the text does not
// start with one. Nothing else counts: no hex, no "inf" or "nan".
inline size_t decimalPrefixLength (const std::string& text, bool allowExponent)
{
    size_t end = 0;
    const auto digits = [&]
    {
        const auto start = end;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9')
            ++end;
        return end - start;
    };

    if (end < text.size() && (text[end] == '+' || text[end] == '-'))
        ++end;
    auto mantissaDigits = digits();
    if (end < text.size() && text[end] == '.')
    {
        ++end;
        mantissaDigits += digits();
    }
    if (mantissaDigits == 0)
        return 0;

    if (allowExponent && end < text.size() && (text[end] == 'e' || text[end] == 'E'))
    {
        const auto mantissaEnd = end++;
        if (end < text.size() && (text[end] == '+' || text[end] == '-'))
            ++end;
        if (digits() == 0)
            return mantissaEnd; // "1e" is the number 1 and the text "e"
    }
    return end;
}
} // namespace qor
