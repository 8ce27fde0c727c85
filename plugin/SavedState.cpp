#include "plugin/SavedState.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace SavedState
{
namespace
{
// Walks the stream exactly as juce::ValueTree::readFromStream and
// juce::var::readFromStream consume it, without building anything.
class Walker
{
public:
    Walker (const uint8_t* start, size_t size) : position (start), end (start + size) {}

    bool tree (int depth)
    {
        bool empty = true;
        if (depth > maxDepth || ! string (empty) || empty)
            return false;

        int numProperties = 0;
        if (! count (numProperties))
            return false;

        for (int i = 0; i < numProperties; ++i)
            if (! string (empty) || empty || ! value (depth))
                return false;

        int numChildren = 0;
        if (! count (numChildren))
            return false;

        for (int i = 0; i < numChildren; ++i)
            if (! tree (depth + 1))
                return false;

        return true;
    }

private:
    enum Marker {
        intValue = 1,
        boolTrue = 2,
        boolFalse = 3,
        doubleValue = 4,
        stringValue = 5,
        int64Value = 6,
        arrayValue = 7,
        binaryValue = 8
    };

    size_t remaining() const { return (size_t) (end - position); }

    bool skip (size_t n)
    {
        if (n > remaining())
            return false;
        position += n;
        return true;
    }

    // A null-terminated UTF-8 string; it must end inside the block.
    bool string (bool& empty)
    {
        const auto* terminator = static_cast<const uint8_t*> (std::memchr (position, 0, remaining()));
        if (terminator == nullptr)
            return false;
        empty = terminator == position;
        position = terminator + 1;
        return true;
    }

    bool compressedInt (int& result)
    {
        if (remaining() < 1)
            return false;
        const uint8_t sizeByte = *position++;
        const int numBytes = sizeByte & 0x7f;
        if (numBytes > 4 || (size_t) numBytes > remaining())
            return false;

        uint32_t magnitude = 0;
        for (int i = 0; i < numBytes; ++i)
            magnitude |= (uint32_t) position[i] << (8 * i);
        position += numBytes;
        result = (sizeByte & 0x80) != 0 ? -(int) magnitude : (int) magnitude;
        return true;
    }

    // A count of items that each take at least one byte.
    bool count (int& result) { return compressedInt (result) && result >= 0 && (size_t) result <= remaining(); }

    bool value (int depth)
    {
        int numBytes = 0;
        if (depth > maxDepth || ! compressedInt (numBytes))
            return false;
        if (numBytes <= 0)
            return true; // an empty var

        if (remaining() < 1)
            return false;
        const uint8_t marker = *position++;

        switch (marker)
        {
            case intValue:
                return skip (4);
            case int64Value:
                return skip (8);
            case doubleValue:
                return skip (8);
            case boolTrue:
            case boolFalse:
                return true;
            case arrayValue:
            {
                int numItems = 0;
                if (! count (numItems))
                    return false;
                for (int i = 0; i < numItems; ++i)
                    if (! value (depth + 1))
                        return false;
                return true;
            }
            case stringValue:
            case binaryValue:
            default:
                return skip ((size_t) numBytes - 1);
        }
    }

    const uint8_t* position;
    const uint8_t* end;
};
} // namespace

bool isWellFormed (const void* data, size_t size)
{
    if (data == nullptr || size == 0)
        return false;
    return Walker (static_cast<const uint8_t*> (data), size).tree (0);
}

namespace
{
const juce::Identifier idProperty ("id"), valueProperty ("value");

// JUCE clamps values to each range but lets NaN through, and a huge double
// becomes an infinite float on the way; so every stored value is brought
// into its parameter's range first, NaN becoming the default.
void sanitiseStoredValues (juce::ValueTree& root, juce::AudioProcessorValueTreeState& parameters)
{
    for (auto child : root)
    {
        // JUCE reads every child's id as text, and a NaN or infinite number
        // turned into text overflows an int inside JUCE. No such id names a
        // parameter; it is kept as the words for it.
        if (const auto id = child.getProperty (idProperty); id.isDouble() && ! std::isfinite ((double) id))
            child.setProperty (idProperty, std::isnan ((double) id) ? "nan" : ((double) id > 0 ? "inf" : "-inf"), nullptr);

        auto* parameter = parameters.getParameter (child.getProperty (idProperty).toString());

        if (parameter == nullptr || ! child.hasProperty (valueProperty))
            continue;

        const auto& range = parameter->getNormalisableRange();
        const auto stored = (double) child.getProperty (valueProperty);
        const auto value = std::isnan (stored) ? (double) range.convertFrom0to1 (parameter->getDefaultValue())
                                               : juce::jlimit ((double) range.start, (double) range.end, stored);
        child.setProperty (valueProperty, value, nullptr);
    }
}

// JUCE 7 gives a parameter that the restored tree does not mention its
// default value; a partial state must leave it as it is. Such parameters
// get a child holding their current value.
void keepUnmentionedParameters (juce::ValueTree& root, juce::AudioProcessorValueTreeState& parameters)
{
    for (auto* p : parameters.processor.getParameters())
    {
        const auto id = dynamic_cast<juce::RangedAudioParameter*> (p)->getParameterID();

        if (root.getChildWithProperty (idProperty, id).isValid())
            continue;

        juce::ValueTree child ("PARAM");
        child.setProperty (idProperty, id, nullptr);
        child.setProperty (valueProperty, (double) parameters.getRawParameterValue (id)->load(), nullptr);
        root.appendChild (child, nullptr);
    }
}
} // namespace

bool isOurs (const juce::AudioProcessorValueTreeState& parameters, const void* data, size_t size)
{
    if (! isWellFormed (data, size))
        return false;
    const auto tree = juce::ValueTree::readFromData (data, size);
    for (const auto& child : tree)
    {
        const auto id = child.getProperty (idProperty);
        if (id.isDouble() && ! std::isfinite ((double) id)) // see sanitiseStoredValues
            continue;
        if (parameters.getParameter (id.toString()) != nullptr)
            return true;
    }
    return false;
}

std::optional<int> restore (juce::AudioProcessorValueTreeState& parameters, const void* data, size_t size)
{
    if (! isWellFormed (data, size))
        return std::nullopt;

    juce::MemoryInputStream stream (data, size, false);
    auto state = juce::ValueTree::readFromStream (stream);

    if (! state.isValid())
        return std::nullopt;

    sanitiseStoredValues (state, parameters);
    keepUnmentionedParameters (state, parameters);
    const auto program = state.getProperty (programProperty);
    parameters.replaceState (state);

    // Any number may stand there; only a whole one in int's range names a program.
    if (! (program.isInt() || program.isInt64() || program.isDouble()))
        return std::nullopt;
    const auto number = (double) program;
    if (! (number >= 0.0 && number <= 1.0e6) || number != std::floor (number))
        return std::nullopt;
    return (int) number;
}
} // namespace SavedState
