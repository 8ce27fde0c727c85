/*
 * Routes libsndfile's virtual I/O callbacks into a VirtualFile, holding the first exception a
 * callback raises until rethrowError() is called, and turns libsndfile's error text into a clause
 * for messages.
 */
#include "audio/SoundFile.h"

namespace vell
{
template <typename Call>
sf_count_t VirtualFile::guarded (void* self, sf_count_t onError, Call&& call)
{
    auto& file = *static_cast<VirtualFile*> (self);
    if (file.error)
        return onError; // the first failure is the one to report
    try
    {
        return call (file);
    }
    catch (const ToolError& failure)
    {
        file.error = failure;
    }
    catch (const std::exception& failure)
    {
        // Any other standard exception keeps only its what() text.
        file.error = ToolError { failure.what() };
    }
    return onError;
}

SF_VIRTUAL_IO VirtualFile::callbacks {
    [] (void* self) { return guarded (self, -1, [] (VirtualFile& f) { return f.length(); }); },
    [] (sf_count_t offset, int whence, void* self)
    {
    return guarded (self, -1,
                    [offset, whence] (VirtualFile& f)
                    {
        const auto base = whence == SEEK_CUR ? f.tell() : whence == SEEK_END ? f.length() : 0;
        // A target before byte 0 fails without reaching seekTo: at tell() 100, SEEK_CUR by -200
        // gives -100 and so -1.
        return base + offset < 0 ? (sf_count_t) -1 : f.seekTo (base + offset);
    });
    },
    [] (void* into, sf_count_t count, void* self) { return guarded (self, 0, [=] (VirtualFile& f) { return f.read (into, count); }); },
    [] (const void* from, sf_count_t count, void* self)
    { return guarded (self, 0, [=] (VirtualFile& f) { return f.write (from, count); }); },
    [] (void* self) { return guarded (self, -1, [] (VirtualFile& f) { return f.tell(); }); },
    };

void VirtualFile::rethrowError()
{
    if (error)
    {
        const auto failure = *error;
        // Cleared before throwing, so the same failure is not raised twice and later callbacks run
        // again.
        error.reset();
        throw failure;
    }
}

juce::String soundFileProblem (SNDFILE* file)
{
    // Surrounding space and a trailing full stop are dropped.
    auto words = juce::String (sf_strerror (file)).trim().trimCharactersAtEnd (".");
    if (words.contains ("SF_INFO struct incomplete")) // a rate or channel count of 0
        return "its header gives no sample rate or no channels";
    // "Error in WAV file. No 'data' chunk marker" reads as one clause.
    if (words.startsWithIgnoreCase ("Error in ") && words.contains (". "))
        words = words.fromFirstOccurrenceOf (". ", false, false);
    // Only a capital followed by a non-capital is lowered, so "No 'data'…" becomes "no 'data'…"
    // while a leading "WAV" stays.
    if (words.length() > 1 && juce::CharacterFunctions::isUpperCase (words[0]) && ! juce::CharacterFunctions::isUpperCase (words[1]))
        words = words.substring (0, 1).toLowerCase() + words.substring (1);
    return words;
}
} // namespace vell
