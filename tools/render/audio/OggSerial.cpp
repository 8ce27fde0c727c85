/*
 * Sends an Ogg stream with every page's serial number replaced by a hash of the page bodies, so
 * the same audio content gets the same serial. It reads the stream twice through the caller's
 * readAt. A first pass hashes each page body with FNV-1a; a second pass rewrites the serial,
 * recomputes each page's CRC and hands the page to send. A stream that is not entirely whole pages
 * is sent unchanged in 64 KiB chunks.
 */
#include "audio/OggSerial.h"

#include <array>
#include <cstring>
#include <vector>

namespace vell
{
namespace
{
// Ogg's page checksum: CRC-32, polynomial 0x04c11db7, not reflected, from 0.
uint32_t oggChecksum (const uint8_t* data, size_t size)
{
    // The table is built once, on the first call; entry i is byte i shifted through the polynomial
    // 8 times.
    static const auto table = []
    {
        std::array<uint32_t, 256> t {};
        for (uint32_t i = 0; i < 256; ++i)
        {
            uint32_t r = i << 24;
            for (int bit = 0; bit < 8; ++bit)
                r = (r & 0x80000000u) != 0 ? (r << 1) ^ 0x04c11db7u : r << 1;
            t[i] = r;
        }
        return t;
    }();
    uint32_t crc = 0;
    for (size_t i = 0; i < size; ++i)
        crc = (crc << 8) ^ table[((crc >> 24) ^ data[i]) & 0xff];
    return crc;
}

void putLittle (uint8_t* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = (uint8_t) (value >> (8 * i));
}

// Calls visit (page, size) for each whole page; a stream that stops being
// pages is not ours to change, and is sent as it is.
template <typename Visit>
bool forEachPage (int64_t size, const std::function<void (char*, size_t, int64_t)>& readAt, Visit&& visit)
{
    // This is room for the largest possible page: a 27-byte header, 255 lacing values, and up to
    // 255 body bytes for each.
    std::vector<uint8_t> page (27 + 255 + 255 * 255);
    for (int64_t at = 0; at < size;)
    {
        // A tail too short for a header, a missing capture pattern, or a page overrunning the end
        // ends the walk with false.
        if (size - at < 27)
            return false;
        readAt (reinterpret_cast<char*> (page.data()), 27, at);
        const size_t segments = page[26];
        if (std::memcmp (page.data(), "OggS", 4) != 0 || size - at < (int64_t) (27 + segments))
            return false;
        readAt (reinterpret_cast<char*> (page.data()) + 27, segments, at + 27);
        size_t body = 0;
        for (size_t i = 0; i < segments; ++i)
            body += page[27 + i];
        const auto pageSize = 27 + segments + body;
        if (size - at < (int64_t) pageSize)
            return false;
        readAt (reinterpret_cast<char*> (page.data()) + 27 + segments, body, at + 27 + (int64_t) segments);
        visit (page.data(), pageSize, 27 + segments);
        at += (int64_t) pageSize;
    }
    return true;
}
} // namespace

void sendWithContentSerial (int64_t size, const std::function<void (char*, size_t, int64_t)>& readAt,
                            const std::function<void (const char*, size_t)>& send)
{
    // Only bodies are hashed, so the serial and checksum fields being replaced do not feed into
    // the hash.
    uint32_t hash = 2166136261u; // FNV-1a over the bodies
    const bool allPages = forEachPage (size, readAt,
                                       [&] (const uint8_t* page, size_t pageSize, size_t bodyStart)
                                       {
        for (size_t i = bodyStart; i < pageSize; ++i)
            hash = (hash ^ page[i]) * 16777619u;
    });

    if (! allPages)
    {
        std::vector<char> chunk (1 << 16);
        for (int64_t at = 0; at < size; at += (int64_t) chunk.size())
        {
            const auto n = (size_t) std::min<int64_t> ((int64_t) chunk.size(), size - at);
            readAt (chunk.data(), n, at);
            send (chunk.data(), n);
        }
        return;
    }

    // The hash spans every page, so it is known only after the first pass; every page gets the
    // same serial.
    forEachPage (size, readAt,
                 [&] (const uint8_t* constPage, size_t pageSize, size_t)
                 {
        auto* page = const_cast<uint8_t*> (constPage);
        putLittle (page + 14, hash);
        // The checksum field must read zero while the CRC is computed over the whole page, header
        // included.
        putLittle (page + 22, 0);
        putLittle (page + 22, oggChecksum (page, pageSize));
        send (reinterpret_cast<const char*> (page), pageSize);
    });
}
} // namespace vell
