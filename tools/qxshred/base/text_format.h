// How qxshred writes sizes, durations and times, in result lines, receipts and journals alike.
#ifndef QX_TOOLS_QXSHRED_TEXT_FORMAT_H
#define QX_TOOLS_QXSHRED_TEXT_FORMAT_H

#include <cstdint>
#include <string>

namespace qxshred {

// "4.2 s" below ten seconds, "41 s" below a minute, then "m:ss" and "h:mm:ss".
std::string formatSeconds(double seconds);
// Decimal units: "512 B", "1.0 kB", "9.4 GB".
std::string formatBytes(std::uint64_t bytes);

// `ns` nanoseconds since 1970 in UTC, RFC 3339 with `fractionDigits` (0 to 9) digits of the
// second: "2026-12-23T23:13:41Z", "2026-12-24T08:20:05.123Z". Times before 1970 count back.
std::string utcText(std::int64_t ns, unsigned fractionDigits);
// Now, as utcText to the second ("2026-12-23T23:13:41Z").
std::string utcTimestamp();
// Now, as utcText to the millisecond ("2026-12-24T08:20:05.123Z"). Runs of one file are put in
// order by it.
std::string utcTimestampMillis();

}  // namespace qxshred

#endif  // QX_TOOLS_QXSHRED_TEXT_FORMAT_H
