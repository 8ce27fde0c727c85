#include "plugin/Presets.h"
#include "plugin/Parameters.h"

namespace Presets
{
namespace
{
Preset makePreset (const char* name, float size, float decay, float damp, float predelay, float width, float mix)
{
    using namespace Params;
    return { name,
             { { idOf (Params::size), size },
               { idOf (Params::decay), decay },
               { idOf (Params::damp), damp },
               { idOf (Params::predelay), predelay },
               { idOf (Params::width), width },
               { idOf (Params::mix), mix } } };
}
} // namespace

const std::vector<Preset>& getFactoryPresets()
{
    static const std::vector<Preset> presets {
        makePreset ("Vocal Plate", 45.0f, 1.8f, 45.0f, 25.0f, 110.0f, 25.0f),
        makePreset ("Small Room", 25.0f, 0.8f, 55.0f, 8.0f, 90.0f, 20.0f),
        makePreset ("Big Hall", 85.0f, 4.5f, 35.0f, 40.0f, 130.0f, 35.0f),
        makePreset ("Ambient Wash", 95.0f, 8.0f, 25.0f, 60.0f, 150.0f, 50.0f),
        makePreset ("Tight Drums", 30.0f, 0.9f, 60.0f, 5.0f, 100.0f, 18.0f),
    };
    return presets;
}
} // namespace Presets
