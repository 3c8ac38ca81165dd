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

}  // namespace qxshred
