// vell-bench: times QOR VELL's processBlock against juce::Reverb on the same
// input and block size, interleaving the two so machine noise falls on both.
// A benchmark, not a test: it asserts nothing. Cases.h says what is
// measured, Timing.h how, Measures.h what is reported.

#include "Cases.h"
#include "Measures.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main (int argc, char* argv[])
{
    // Zero endurance seconds means no endurance run: only a positive value selects it below.
    double secondsPerCase = 0.3, enduranceSeconds = 0.0;
    bool quick = false, stages = false, sleep = false;
    // Each flag that takes a value consumes the next argument only when one follows; otherwise it
    // falls through to the usage text.
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp (argv[i], "--quick") == 0)
            quick = true;
        else if (std::strcmp (argv[i], "--stages") == 0)
            stages = true;
        else if (std::strcmp (argv[i], "--sleep") == 0)
            sleep = true;
        else if (std::strcmp (argv[i], "--seconds") == 0 && i + 1 < argc)
            secondsPerCase = std::atof (argv[++i]);
        else if (std::strcmp (argv[i], "--endurance") == 0 && i + 1 < argc)
            enduranceSeconds = std::atof (argv[++i]);
        else
        {
            // An unknown argument, or a value flag left last, prints this and exits with 2 before
            // JUCE is initialised. std::atof gives 0 for a non-number, so "--seconds x" is
            // accepted with zero seconds.
            std::printf ("usage: vell-bench [--quick] [--stages] [--sleep] [--seconds PER_CASE] [--endurance SECONDS]\n"
                         "  --quick       only the key cases: 48 kHz stereo at 256 and 32 frames, 96 kHz,\n"
                         "                mono, silence after a tail, Ambient Wash\n"
                         "  --stages      where processBlock's time goes, for the key cases: the engine, the\n"
                         "                output stage in its loop, processBlock's glue, the whole\n"
                         "  --sleep       for each factory preset, how long after its input stops it falls asleep\n"
                         "  --seconds     time spent on each case (default 0.3)\n"
                         "  --endurance   render SECONDS with random settings every block; report peak and cost\n");
            return 2;
        }
    }

    // Held for the rest of main, so JUCE stays initialised through every mode below.
    juce::ScopedJuceInitialiser_GUI juceInit;

    // Modes are chosen in a fixed order (endurance, sleep, stages, comparison) and only the first
    // that applies runs. For example, "--sleep --stages" gives only the sleep report.
    if (enduranceSeconds > 0.0)
        return bench::runEndurance (enduranceSeconds);
    if (sleep)
        return bench::reportSleep();

    // Stages always run over the key cases, so --quick changes nothing here.
    if (stages)
    {
        bench::printStagesHeader();
        for (const auto& c : bench::keyCases())
            bench::runStages (c, secondsPerCase);
        bench::printStagesFooter();
        return 0;
    }

    bench::printComparisonHeader();
    // --quick narrows the comparison to the key cases; without it every case is compared.
    for (const auto& c : quick ? bench::keyCases() : bench::allCases())
        bench::compareWithJuceReverb (c, secondsPerCase);
    return 0;
}
