#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace vell
{
// libsndfile gives each Ogg stream it writes a serial number from the
// clock, so the same render would differ byte for byte run to run. The
// pages are sent on with a serial derived from their content instead (a
// hash of every page's body), their checksums made anew: the same audio
// and settings give the same file, different files still different serials.
// `readAt` reads a span of the finished stream (false past its end);
// `send` takes the pages in order.
void sendWithContentSerial (int64_t size, const std::function<void (char*, size_t, int64_t)>& readAt,
                            const std::function<void (const char*, size_t)>& send);
} // namespace vell
