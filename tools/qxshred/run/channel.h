// Where the module looks for its test window. The module sends the path and size of every pass it
// writes to a window titled "kivo_tester" that it finds at start(); left to look where every
// program's windows are, any such window of the user's would see each file shredded, and one that
// does not answer would hang the run. So a run gets a place of its own (a private window folder on
// Linux, a private desktop on Windows), where the module finds qxshred's own window (--verify,
// --report) or none. --test-window keeps the user's windows in sight, for testers.
#ifndef QX_TOOLS_QXSHRED_CHANNEL_H
#define QX_TOOLS_QXSHRED_CHANNEL_H

#include <functional>
#include <string>

#include "user_options.h"

namespace qxshred {

// With --test-window, a window that does not answer a record within this long fails that send,
// where the system lets qxshred bound it (Linux): long enough for a kivo_tester to read back a
// pass of a large file.
constexpr unsigned kSharedSendTimeoutMs = 30000;

class TestChannel {
  public:
    TestChannel() = default;
    ~TestChannel() { close(); }
    TestChannel(const TestChannel&) = delete;
    TestChannel& operator=(const TestChannel&) = delete;

    // Before any window is looked for or made, on the thread that calls the module: a private
    // channel, or with `shared` the user's own with bounded sends. False with why when the private
    // one cannot be made.
    bool open(bool shared, std::string& error);
    // What the test window's thread runs before it makes its window: it joins the channel.
    std::function<bool()> windowThreadSetUp() const;
    // Removes the private channel; any thread, more than once.
    void close();
};

// Removes whatever private channel is open, from any thread: what a second stop signal does
// before the process ends at once.
void closeTestChannels();

// Descriptors a run of these options may hold open at once, beside those open already.
unsigned descriptorsNeeded(const Options& options);
// Whether a run of these options can open the descriptors it needs; false with why.
bool descriptorsSuffice(const Options& options, std::string& error);

}  // namespace qxshred

#endif  // QX_TOOLS_QXSHRED_CHANNEL_H
