#pragma once

#include "audio/OutputEncoding.h"
#include "audio/SoundFile.h"

#include <string>

namespace vell
{
class OutputFile;

// Where libsndfile's bytes for an output go, by what the output can do.
class OutputTarget : public VirtualFile
{
public:
    explicit OutputTarget (const OutputEncoding& encoding);

    sf_count_t length() override { return end; }
    sf_count_t tell() override { return position; }
    sf_count_t write (const void* data, sf_count_t count) override;

    // After libsndfile has closed the file.
    virtual void finish() {}

protected:
    // Bytes as they are to be stored, at the position given.
    virtual void store (const char* data, sf_count_t count, sf_count_t at) = 0;

    sf_count_t position = 0, end = 0;

private:
    bool floatWav;
    std::string headerScratch;
};

// A file that can seek: bytes go where libsndfile puts them.
class SeekableTarget : public OutputTarget
{
public:
    SeekableTarget (OutputFile& output, const OutputEncoding& encoding);
    sf_count_t seekTo (sf_count_t to) override;

private:
    void store (const char* data, sf_count_t count, sf_count_t at) override;
    OutputFile& output;
};

// A pipe or device, for uncompressed audio of known length: the header
// libsndfile will end with is sent in place of the ones it starts with;
// when it comes back to write that header, it must be the same bytes.
class ForwardTarget : public OutputTarget
{
public:
    ForwardTarget (OutputFile& output, const OutputEncoding& encoding, std::string finalHeader);
    sf_count_t seekTo (sf_count_t to) override;

private:
    void store (const char* data, sf_count_t count, sf_count_t at) override;
    OutputFile& output;
    std::string header;
    sf_count_t headerSize = 0, sent = 0;
};

// A pipe or device, for a compressed format (its header is only known at
// the end), and any Ogg output (its pages are given their serial once
// all are written): encoded into an unnamed temporary file, sent whole by
// finish().
class SpooledTarget : public OutputTarget
{
public:
    SpooledTarget (OutputFile& output, const OutputEncoding& encoding);
    ~SpooledTarget() override;
    sf_count_t seekTo (sf_count_t to) override;
    sf_count_t read (void* into, sf_count_t count) override;
    void finish() override;

private:
    void store (const char* data, sf_count_t count, sf_count_t at) override;
    void readBack (char* into, size_t size, int64_t at);
    OutputFile& output;
    OutputFormat format;
    int fd = -1;
};

// Keeps nothing but the last header written at the start: the header a
// file ends with.
class HeaderProbe : public OutputTarget
{
public:
    explicit HeaderProbe (const OutputEncoding& encoding) : OutputTarget (encoding) {}
    sf_count_t seekTo (sf_count_t to) override { return position = juce::jlimit<sf_count_t> (0, end, to); }
    const std::string& header() const noexcept { return lastHeader; }

private:
    void store (const char* data, sf_count_t count, sf_count_t at) override
    {
        if (at == 0)
            lastHeader.assign (data, (size_t) count);
    }
    std::string lastHeader;
};
} // namespace vell
