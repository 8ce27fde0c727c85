/*
 * Builds the factory preset list once, on first call, turning each core preset's value array into
 * (parameter ID, value) pairs, and returns that same list to every caller.
 */
#include "plugin/Presets.h"
#include "plugin/Parameters.h"

#include "core/FactoryPresets.h"

namespace Presets
{
const std::vector<Preset>& getFactoryPresets()
{
    // A function-local static: built on the first call only, and C++ makes that first build happen
    // once even when threads race.
    static const std::vector<Preset> presets = []
    {
        std::vector<Preset> made;
        for (const auto& preset : FactoryPresets::all())
        {
            Preset& p = made.emplace_back();
            p.name = preset.name;
            // Position decides the parameter: the value at index 0 goes to the ID of Params::Index
            // 0, so the core's value order must follow Params::Index.
            for (size_t index = 0; index < preset.values.size(); ++index)
                p.values.emplace_back (Params::idOf ((Params::Index) index), preset.values[index]);
        }
        return made;
    }();
    return presets;
}
} // namespace Presets
