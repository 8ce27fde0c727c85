/*
 * Turns an argument's bytes into a juce::String and back without loss. argumentText copies each
 * valid UTF-8 sequence as text and stores every other byte b (always 0x80 or above) as code point
 * 0xDC80 + (b & 0x7f). nameBytes undoes that, and printable shows those bytes and control
 * characters as \xNN. Valid UTF-8 never encodes a surrogate, so a code point in 0xDC80..0xDCFF can
 * only come from a kept byte.
 */
#include "files/ByteNames.h"

namespace vell
{
namespace
{
constexpr juce::juce_wchar firstKeptByte = 0xdc80;

bool isKeptByte (juce::juce_wchar c) { return c >= firstKeptByte && c <= firstKeptByte + 0x7f; }

// Length of the valid UTF-8 sequence starting at i, or 0.
size_t validSequenceAt (const std::string& bytes, size_t i)
{
    const auto byte = [&] (size_t k) { return (unsigned char) bytes[k]; };
    const auto lead = byte (i);
    if (lead < 0x80)
        return 1;

    size_t length = 0;
    juce::juce_wchar smallest = 0;
    if ((lead & 0xe0) == 0xc0)
        length = 2, smallest = 0x80;
    else if ((lead & 0xf0) == 0xe0)
        length = 3, smallest = 0x800;
    else if ((lead & 0xf8) == 0xf0)
        length = 4, smallest = 0x10000;
    else
        return 0;
    if (i + length > bytes.size())
        return 0;

    // Keeps the payload bits of the lead byte: 0x7f >> 2 is 0x1f for two-byte forms, 0x0f for
    // three-byte forms and 0x07 for four-byte forms.
    juce::juce_wchar c = lead & (0x7f >> length);
    for (size_t k = 1; k < length; ++k)
    {
        if ((byte (i + k) & 0xc0) != 0x80)
            return 0;
        c = (c << 6) | (byte (i + k) & 0x3f);
    }
    // Overlong forms, surrogates and values past Unicode are not valid text.
    if (c < smallest || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff))
        return 0;
    return length;
}
} // namespace

juce::String argumentText (const std::string& bytes)
{
    juce::String text;
    // A kept byte grows to a three-byte code point in UTF-8 while valid sequences keep their
    // length, so three times the input is the most the text can need.
    text.preallocateBytes (bytes.size() * 3);
    for (size_t i = 0; i < bytes.size();)
    {
        if (const auto length = validSequenceAt (bytes, i); length > 0)
        {
            text += juce::String::fromUTF8 (bytes.data() + i, (int) length);
            i += length;
        }
        else
        {
            // For example, byte 0xE9 becomes U+DCE9, and nameBytes turns it back into 0x80 | 0x69
            // = 0xE9.
            text += (juce::juce_wchar) (firstKeptByte + ((unsigned char) bytes[i] & 0x7f));
            ++i;
        }
    }
    return text;
}

std::string nameBytes (const juce::String& name)
{
    std::string bytes;
    for (auto p = name.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (isKeptByte (c))
        {
            bytes += (char) (0x80 | (c - firstKeptByte));
            continue;
        }
        // A code point takes at most four bytes here, and the zeroed rest ends the string for +=.
        char utf8[8] {};
        juce::CharPointer_UTF8 out (utf8);
        out.write (c);
        bytes += utf8;
    }
    return bytes;
}

juce::String printable (const juce::String& name)
{
    juce::String shown;
    for (auto p = name.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        // Control characters too (a newline would break the message's one
        // line, an escape sequence would drive the terminal).
        const bool control = c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0);
        if (isKeptByte (c) || control)
            shown += "\\x"
                + juce::String::toHexString ((int) (isKeptByte (c) ? (0x80 | (c - firstKeptByte)) : c)).paddedLeft ('0', 2).toUpperCase();
        else
            shown += c;
    }
    return shown;
}
} // namespace vell
