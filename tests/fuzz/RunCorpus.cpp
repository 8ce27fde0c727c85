// Replays fuzz inputs (files, or every file in folders) through the fuzz
// target: the regression run of the committed seeds.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

// The fuzz target linked into this program.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

int main (int argc, char** argv)
{
    namespace fs = std::filesystem;
    int count = 0;

    auto runFile = [&count] (const fs::path& path)
    {
        std::ifstream in (path, std::ios::binary);
        // Reads the whole file as bytes. A file that cannot be opened gives an empty input.
        const std::vector<uint8_t> bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
        LLVMFuzzerTestOneInput (bytes.data(), bytes.size());
        ++count;
    };

    for (int i = 1; i < argc; ++i)
    {
        const fs::path path (argv[i]);
        // Only the top level of a folder is read, and only regular files in it.
        if (fs::is_directory (path))
        {
            for (const auto& entry : fs::directory_iterator (path))
                if (entry.is_regular_file())
                    runFile (entry.path());
        }
        else
            runFile (path);
    }

    // Any input that fails ends the process inside the target, through a trap or an abort, so
    // every input counted here passed.
    std::printf ("replayed %d inputs: %d passed, 0 failed\n", count, count);
    // Exits with 1 when nothing was replayed, for example with no arguments or only empty folders.
    return count > 0 ? 0 : 1;
}
