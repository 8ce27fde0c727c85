#include "common/TestHelpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

using namespace vell::test;

namespace
{
juce::MemoryBlock save (VellProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

void load (VellProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation (block.getData(), (int) block.getSize());
}

juce::MemoryBlock stateWith (std::initializer_list<std::pair<const char*, juce::var>> values, const char* rootType = "PARAMETERS")
{
    juce::ValueTree root (rootType);
    for (const auto& [id, value] : values)
    {
        juce::ValueTree child ("PARAM");
        child.setProperty ("id", id, nullptr);
        child.setProperty ("value", value, nullptr);
        root.appendChild (child, nullptr);
    }
    juce::MemoryBlock block;
    juce::MemoryOutputStream stream (block, false);
    root.writeToStream (stream);
    return block;
}

std::vector<float> allValues (VellProcessor& processor)
{
    std::vector<float> values;
    for (const char* id : { "size", "decay", "damp", "predelay", "width", "mix", "bypass" })
        values.push_back (getPlain (processor, id));
    return values;
}

TEST (State, NewInstanceSavesSevenChildrenInIdOrder)
{
    auto processor = makeProcessor();
    const auto block = save (*processor);
    const auto tree = juce::ValueTree::readFromData (block.getData(), block.getSize());

    ASSERT_TRUE (tree.hasType ("PARAMETERS"));
    ASSERT_EQ (tree.getNumProperties(), 1); // the program in use, adopted on loading
    EXPECT_EQ (tree.getPropertyName (0).toString(), "program");
    EXPECT_EQ ((int) tree["program"], 0);
    ASSERT_EQ (tree.getNumChildren(), 7);
    const std::pair<const char*, double> expected[] = { { "bypass", 0 },    { "damp", 40 }, { "decay", 2.5 }, { "mix", 30 },
                                                        { "predelay", 20 }, { "size", 55 }, { "width", 100 } };
    for (int i = 0; i < 7; ++i)
    {
        const auto child = tree.getChild (i);
        EXPECT_TRUE (child.hasType ("PARAM"));
        EXPECT_EQ (child["id"].toString(), expected[i].first);
        EXPECT_TRUE (child["value"].isDouble());
        EXPECT_DOUBLE_EQ ((double) child["value"], expected[i].second) << expected[i].first;
    }
}

TEST (State, RoundTripRestoresEveryParameter)
{
    auto processor = makeProcessor();
    processor->setCurrentProgram (3);
    setPlain (*processor, "bypass", 1.0f);
    const auto saved = allValues (*processor);
    const auto block = save (*processor);

    processor->setCurrentProgram (1);
    setPlain (*processor, "bypass", 0.0f);
    ASSERT_NE (allValues (*processor), saved);

    load (*processor, block);
    EXPECT_EQ (allValues (*processor), saved);
    EXPECT_EQ (processor->getCurrentProgram(), 3); // the program it was saved with, adopted, not applied
}

// A state names the program in use when it was saved, and loading it names
// that program again without applying it: a preset loaded and then changed
// comes back changed, and a host that then sets the same program again
// (VST3 hosts restore their program parameter) finds nothing to do. A state
// without a program (older ones, hand-made ones) or with a number that is
// no program leaves the program as it was.
TEST (State, TheProgramSavedWithTheStateIsAdoptedNotApplied)
{
    auto processor = makeProcessor();
    processor->setCurrentProgram (2);
    setPlain (*processor, "mix", 45.0f);
    const auto block = save (*processor);

    auto reopened = makeProcessor();
    load (*reopened, block);
    EXPECT_EQ (reopened->getCurrentProgram(), 2);
    EXPECT_EQ (getPlain (*reopened, "mix"), 45.0f);
    EXPECT_EQ (getPlain (*reopened, "size"), 85.0f);

    for (const juce::var& stored : { juce::var(), juce::var (7), juce::var (-1), juce::var (2.5), juce::var ("2"), juce::var (1.0e12) })
    {
        auto tree = juce::ValueTree::readFromData (block.getData(), block.getSize());
        tree.removeProperty ("program", nullptr);
        if (! stored.isVoid())
            tree.setProperty ("program", stored, nullptr);
        juce::MemoryOutputStream stream;
        tree.writeToStream (stream);
        auto other = makeProcessor();
        other->setCurrentProgram (4);
        load (*other, stream.getMemoryBlock());
        EXPECT_EQ (other->getCurrentProgram(), 4) << stored.toString();
        EXPECT_EQ (getPlain (*other, "mix"), 45.0f) << stored.toString();
    }
}

TEST (State, PartialAndForeignTreesSetOnlyWhatTheyName)
{
    auto processor = makeProcessor();
    auto before = allValues (*processor);

    load (*processor, stateWith ({ { "size", 80.0 } }));
    before[0] = 80.0f;
    EXPECT_EQ (allValues (*processor), before);

    load (*processor, stateWith ({ { "mix", 70.0 }, { "nonsense", 3.0 } }, "SOMETHING_ELSE"));
    before[5] = 70.0f;
    EXPECT_EQ (allValues (*processor), before);

    const auto again = juce::ValueTree::readFromData (save (*processor).getData(), save (*processor).getSize());
    EXPECT_TRUE (again.hasType ("SOMETHING_ELSE"));
    EXPECT_EQ (again.getNumChildren(), 8); // the stranger is kept, the five missing are appended
}

TEST (State, StoredValuesAreBroughtIntoRange)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    auto processor = makeProcessor();
    setPlain (*processor, "damp", 10.0f);

    load (*processor,
          stateWith ({ { "size", 250.0 },
                       { "decay", 0.05 },
                       { "damp", std::numeric_limits<double>::quiet_NaN() },
                       { "predelay", inf },
                       { "width", -inf },
                       { "mix", 1.0e300 } }));
    EXPECT_FLOAT_EQ (getPlain (*processor, "size"), 100.0f);
    EXPECT_FLOAT_EQ (getPlain (*processor, "decay"), 0.2f);
    EXPECT_FLOAT_EQ (getPlain (*processor, "damp"), 40.0f); // NaN loads as the default
    EXPECT_FLOAT_EQ (getPlain (*processor, "predelay"), 150.0f);
    EXPECT_FLOAT_EQ (getPlain (*processor, "width"), 0.0f);
    EXPECT_FLOAT_EQ (getPlain (*processor, "mix"), 100.0f);

    // Wrong types: text is read as a number where it is one, arrays as nothing.
    load (*processor, stateWith ({ { "size", "42" }, { "mix", "nan" }, { "decay", juce::var (juce::Array<juce::var> { 1, 2 }) } }));
    EXPECT_FLOAT_EQ (getPlain (*processor, "size"), 42.0f);
    EXPECT_FLOAT_EQ (getPlain (*processor, "mix"), 30.0f);
    EXPECT_FLOAT_EQ (getPlain (*processor, "decay"), 0.2f);

    for (const auto& value : allValues (*processor))
        EXPECT_TRUE (std::isfinite (value));
}

TEST (State, EmptyNegativeAndGarbageBlocksChangeNothing)
{
    auto processor = makeProcessor();
    processor->setCurrentProgram (2);
    const auto before = allValues (*processor);
    const auto good = save (*processor);

    processor->setStateInformation (good.getData(), 0);
    processor->setStateInformation (good.getData(), -5);
    processor->setStateInformation (nullptr, 10);

    const char garbage[] = "this is not a value tree at all";
    processor->setStateInformation (garbage, (int) sizeof (garbage));

    EXPECT_EQ (allValues (*processor), before);
}
} // namespace

namespace
{
// Hostile blocks: whatever a project file holds, loading it never crashes,
// never half-applies a damaged state and never lets a bad value through.
class HostileState : public ::testing::Test
{
protected:
    void SetUp() override
    {
        processor = makeProcessor();
        processor->setCurrentProgram (2);
        before = allValues (*processor);
        good = save (*processor);
        processor->setCurrentProgram (1); // what a damaged block must leave alone
        current = allValues (*processor);
    }

    void loadBytes (const juce::MemoryBlock& block) { load (*processor, block); }

    std::unique_ptr<VellProcessor> processor;
    std::vector<float> before, current;
    juce::MemoryBlock good;
};

juce::MemoryBlock bytes (std::initializer_list<juce::MemoryBlock> parts)
{
    juce::MemoryBlock block;
    for (const auto& part : parts)
        block.append (part.getData(), part.getSize());
    return block;
}

juce::MemoryBlock text (const char* s) { return juce::MemoryBlock (s, std::strlen (s) + 1); }

juce::MemoryBlock compressed (int value)
{
    juce::MemoryOutputStream out;
    out.writeCompressedInt (value);
    return out.getMemoryBlock();
}

TEST_F (HostileState, EveryTruncationOfAGoodBlockChangesNothing)
{
    for (int length = 1; length < (int) good.getSize(); ++length)
    {
        processor->setStateInformation (good.getData(), length);
        ASSERT_EQ (allValues (*processor), current) << "truncated to " << length << " of " << good.getSize();
    }
    loadBytes (good);
    EXPECT_EQ (allValues (*processor), before);

    // Bytes after a complete tree are ignored, as JUCE's reader ignores them.
    auto padded = good;
    padded.append ("\0\0\0garbage", 10);
    processor->setCurrentProgram (1);
    loadBytes (padded);
    EXPECT_EQ (allValues (*processor), before);
}

TEST_F (HostileState, DeepNestingAndHugeCountsAreRefused)
{
    // A hundred thousand nested trees would overflow JUCE's recursive reader.
    juce::MemoryOutputStream deep;
    for (int i = 0; i < 100000; ++i)
    {
        deep.writeString ("PARAMETERS");
        deep.writeCompressedInt (0);
        deep.writeCompressedInt (1);
    }
    deep.writeString ("PARAM");
    deep.writeCompressedInt (0);
    deep.writeCompressedInt (0);
    loadBytes (deep.getMemoryBlock());
    EXPECT_EQ (allValues (*processor), current);

    // Two billion children promised: JUCE would reserve 16 GB for them.
    loadBytes (bytes ({ text ("PARAMETERS"), compressed (0), compressed (0x7fffffff) }));
    EXPECT_EQ (allValues (*processor), current);

    // A property value claiming a gigabyte of binary data.
    juce::MemoryBlock hugeValue = bytes (
        { text ("PARAMETERS"), compressed (0), compressed (1), text ("PARAM"), compressed (1), text ("value"), compressed (1 << 30) });
    hugeValue.append ("\x08"
                      "abc",
                      4);
    loadBytes (bytes ({ hugeValue, compressed (0), compressed (0) }));
    EXPECT_EQ (allValues (*processor), current);

    // Arrays nested inside a value, deeper than any state has.
    juce::var nested = 1;
    for (int i = 0; i < 200; ++i)
        nested = juce::var (juce::Array<juce::var> { nested });
    loadBytes (stateWith ({ { "size", nested } }));
    EXPECT_EQ (allValues (*processor), current);

    // Shallow nesting of a foreign shape is still a state.
    juce::var shallow = juce::var (juce::Array<juce::var> { juce::var (juce::Array<juce::var> { 3 }) });
    loadBytes (stateWith ({ { "mix", shallow }, { "size", 61.0 } }));
    EXPECT_FLOAT_EQ (getPlain (*processor, "size"), 61.0f);
}

TEST_F (HostileState, IdsOfTheWrongTypeNameNothing)
{
    // Ids that are numbers, NaN among them, or lists: no parameter moves, the
    // well-named child still loads, and a save keeps the strangers.
    juce::ValueTree root ("PARAMETERS");
    for (const auto& id : { juce::var (std::numeric_limits<double>::quiet_NaN()), juce::var (std::numeric_limits<double>::infinity()),
                            juce::var (3), juce::var (juce::Array<juce::var> { "size" }) })
    {
        juce::ValueTree child ("PARAM");
        child.setProperty ("id", id, nullptr);
        child.setProperty ("value", 1.0, nullptr);
        root.appendChild (child, nullptr);
    }
    juce::ValueTree named ("PARAM");
    named.setProperty ("id", "mix", nullptr);
    named.setProperty ("value", 44.0, nullptr);
    root.appendChild (named, nullptr);

    juce::MemoryBlock block;
    juce::MemoryOutputStream stream (block, false);
    root.writeToStream (stream);
    stream.flush();
    loadBytes (block);

    auto expected = current;
    expected[5] = 44.0f;
    EXPECT_EQ (allValues (*processor), expected);
    const auto saved = save (*processor);
    EXPECT_EQ (juce::ValueTree::readFromData (saved.getData(), saved.getSize()).getNumChildren(), 4 + 7);
}

TEST_F (HostileState, RandomBlocksNeverBreakAnything)
{
    juce::Random random (2024);
    for (int round = 0; round < 3000; ++round)
    {
        juce::MemoryBlock block;
        if (round % 3 == 0)
        {
            // A good block with a few bytes flipped.
            block = good;
            for (int flips = 1 + random.nextInt (4); --flips >= 0;)
                static_cast<char*> (block.getData())[random.nextInt ((int) block.getSize())] = (char) random.nextInt (256);
        }
        else
        {
            block.setSize ((size_t) random.nextInt (300));
            random.fillBitsRandomly (block.getData(), block.getSize());
        }
        loadBytes (block);

        for (const char* id : { "size", "decay", "damp", "predelay", "width", "mix", "bypass" })
        {
            const auto& range = processor->apvts.getParameter (id)->getNormalisableRange();
            const float value = getPlain (*processor, id);
            ASSERT_TRUE (std::isfinite (value)) << id << " round " << round;
            ASSERT_GE (value, range.start) << id << " round " << round;
            ASSERT_LE (value, range.end) << id << " round " << round;
        }
    }

    // And it still plays.
    auto audio = noise (2, 4096);
    processInBlocks (*processor, audio, 512);
    for (int i = 0; i < 4096; ++i)
        ASSERT_TRUE (std::isfinite (audio.getSample (0, i)));
}
} // namespace
