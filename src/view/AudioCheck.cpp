/*
 * Tries the default audio device once, with the error stream turned to /dev/null until the answer
 * is known.
 */
#include "view/AudioCheck.hpp"

#include <AL/alc.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Sends the error stream to /dev/null for as long as it lives.
class QuietErrors {
public:
    QuietErrors() : saved(::dup(STDERR_FILENO)) {
        // Flushed before each switch, so that buffered text goes where the stream pointed when it
        // was written.
        std::fflush(stderr);
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            ::dup2(null, STDERR_FILENO);
            ::close(null);
        }
    }
    ~QuietErrors() {
        std::fflush(stderr);
        if (saved >= 0) {
            ::dup2(saved, STDERR_FILENO);
            ::close(saved);
        }
    }
    QuietErrors(const QuietErrors&) = delete;
    QuietErrors& operator=(const QuietErrors&) = delete;

private:
    int saved;
};

} // namespace

bool audioDeviceOpens() {
    // Lives until the function returns, so closing the device is silenced too.
    QuietErrors quiet;
    ALCdevice* device = alcOpenDevice(nullptr);
    if (!device)
        return false;
    alcCloseDevice(device);
    return true;
}
