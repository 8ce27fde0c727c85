#pragma once

#include "files/ToolError.h"

#include <sndfile.h>

#include <memory>
#include <optional>

namespace vell
{
// libsndfile's virtual I/O over an object of ours. Our streams report
// failure by throwing; libsndfile is C and must not be unwound, so a
// callback catches the error, tells libsndfile the call failed, and
// rethrowError() raises it again once libsndfile has returned.
class VirtualFile
{
public:
    virtual ~VirtualFile() = default;

    virtual sf_count_t length() = 0;
    virtual sf_count_t seekTo (sf_count_t position) = 0; // the new position, or -1
    virtual sf_count_t tell() = 0;
    virtual sf_count_t read (void*, sf_count_t) { return 0; }
    virtual sf_count_t write (const void*, sf_count_t) { return 0; }

    void rethrowError();

    static SF_VIRTUAL_IO callbacks;

private:
    std::optional<ToolError> error;

    template <typename Call>
    static sf_count_t guarded (void* self, sf_count_t onError, Call&& call);
};

struct SoundFileCloser
{
    void operator() (SNDFILE* file) const noexcept { sf_close (file); }
};
using SoundFile = std::unique_ptr<SNDFILE, SoundFileCloser>;

// libsndfile's words for what went wrong, as a clause: "no 'data' chunk marker".
juce::String soundFileProblem (SNDFILE* file);
} // namespace vell
