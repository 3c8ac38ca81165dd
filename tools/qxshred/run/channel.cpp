#include "channel.h"

#include "os.h"

namespace qxshred {

bool TestChannel::open(bool shared, std::string& error) {
    if (!shared) return os::openPrivateChannel(error);
    os::boundWindowSends(kSharedSendTimeoutMs);
    return true;
}

std::function<bool()> TestChannel::windowThreadSetUp() const {
    return [] { return os::joinPrivateChannel(); };
}

void TestChannel::close() { os::closePrivateChannel(); }

void closeTestChannels() { os::closePrivateChannel(); }

bool descriptorsSuffice(const Options& options, std::string& error) {
    return os::descriptorsAvailable(descriptorsNeeded(options), error);
}

unsigned descriptorsNeeded(const Options& options) {
    // The module's handle on the file, the guard's, and the read-back of the guard's checks.
    unsigned count = 3;
    // Every run has its own window (for the passes on the progress line), but for one whose records
    // go to the user's window.
    const bool ownWindow = options.verify || !options.receipt.empty() || !options.testWindow;
    // qxshred's window: its socket, its thread's wake-up pipe, the connection it accepts, and
    // --verify's read-back; a window anywhere: the module's connection to it.
    if (ownWindow) count += 5;
    if (ownWindow || options.testWindow) count += 1;
    if (!options.receipt.empty()) count += 1;
    if (!options.journal.empty() || !options.resume.empty()) count += 2;  // it and its new copy
    if (options.trace) count += 1;                                        // the module's log
    if (options.remove != "unlink") count += 1;  // the folder held while the name is wiped
    // And some to spare for what the libraries open on their own (a locale, the time zone).
    return count + 2;
}

}  // namespace qxshred
