/*
 * Holds the five factory presets in a function-local static table, built on the first call and
 * returned by reference. Each row gives plain values in host order, matching the column header.
 */
#include "core/FactoryPresets.h"

namespace FactoryPresets
{
const std::array<Preset, count>& all()
{
    //                size   decay damp   pre    width   mix
    static const std::array<Preset, count> presets { {
        { "Vocal Plate", { 45.0f, 1.8f, 45.0f, 25.0f, 110.0f, 25.0f } },
        { "Small Room", { 25.0f, 0.8f, 55.0f, 8.0f, 90.0f, 20.0f } },
        { "Big Hall", { 85.0f, 4.5f, 35.0f, 40.0f, 130.0f, 35.0f } },
        { "Ambient Wash", { 95.0f, 8.0f, 25.0f, 60.0f, 150.0f, 50.0f } },
        { "Tight Drums", { 30.0f, 0.9f, 60.0f, 5.0f, 100.0f, 18.0f } },
    } };
    return presets;
}
} // namespace FactoryPresets
