/*
 * Formats sizes, durations and UTC times as text, with no use of the time zone. utcText splits
 * nanoseconds into days, time of day and fraction, and has civilDate turn the days into a date;
 * the two timestamp functions feed it the system clock.
 */
#include "text_format.h"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace qxshred {

namespace {

// The civil date of a day counted from 1970-01-01, in the proleptic Gregorian calendar, without
// the C library's broken-down time (whose thread-safe form differs by system).
void civilDate(std::int64_t days, long long& year, unsigned& month, unsigned& day) {
    // Traced for day 0: 719468 is day 135080 of era 4, year 369 of it, day 306 of a year that
    // starts in March; that is shifted month 10, day 1, so 1970-01-01.
    days += 719468;  // from 0000-03-01, so that a leap day ends its year
    // An era is 400 years, 146097 days. The subtraction makes the division round down for negative
    // days too, so dayOfEra stays from 0 to 146096.
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    // Takes out the leap days before dividing by 365, so that the last day of a leap year doesn't
    // count as a new year.
    const unsigned yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;  // 0 for March
    day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    // January and February belong to the March-based year before, hence the added 1.
    year = static_cast<long long>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
}

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

std::string formatBytes(std::uint64_t bytes) {
    static const char* const kUnits[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
    if (bytes < 1000) return std::to_string(bytes) + " B";
    double value = static_cast<double>(bytes) / 1000;
    std::size_t unit = 0;
    // 999.96 kB shows as "1.0 MB", not "1000.0 kB".
    while (value >= 999.95 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
        // The largest 64-bit count is about 18.4 EB, so the last unit is enough.
        value /= 1000;
        ++unit;
    }
    char text[32];  // "999.9 TB" at the most
    (void)std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    return text;
}

std::string formatSeconds(double seconds) {
    char text[48];
    // snprintf cuts a text too long for the buffer and ends it: nothing can fail here.
    if (seconds < 59.95) {
        (void)std::snprintf(text, sizeof text, seconds < 9.95 ? "%.1f s" : "%.0f s", seconds);
        return text;
    }
    // Rounded before it is split, so 3599.6 gives 3600 and "1:00:00", never "59:60". 3725 gives
    // "1:02:05".
    const long long whole = std::llround(seconds);
    if (whole < 3600)
        (void)std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    else
        (void)std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60,
                            whole % 60);
    return text;
}

std::string utcText(std::int64_t ns, unsigned fractionDigits) {
    constexpr std::int64_t kPerSecond = 1000000000;
    constexpr std::int64_t kPerDay = 86400;
    std::int64_t seconds = ns / kPerSecond;
    std::int64_t fraction = ns % kPerSecond;
    // Division truncates toward zero, so a time before 1970 must borrow: -1 ns becomes second -1
    // with fraction 999999999, then day -1 with second 86399, or 1969-12-31T23:59:59.
    if (fraction < 0) {
        fraction += kPerSecond;
        --seconds;
    }
    std::int64_t days = seconds / kPerDay;
    std::int64_t ofDay = seconds % kPerDay;
    if (ofDay < 0) {
        ofDay += kPerDay;
        --days;
    }
    long long year = 0;
    unsigned month = 0;
    unsigned day = 0;
    civilDate(days, year, month, day);
    char text[64];
    int length =
        std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02u:%02u:%02u", year, month, day,
                      static_cast<unsigned>(ofDay / 3600), static_cast<unsigned>(ofDay / 60 % 60),
                      static_cast<unsigned>(ofDay % 60));
    if (fractionDigits > 9) fractionDigits = 9;
    if (fractionDigits > 0) {
        char digits[16];
        (void)std::snprintf(digits, sizeof digits, "%09lld", static_cast<long long>(fraction));
        // Takes the leading digits of the nine, padded with zeros: 5000000 ns with three digits
        // gives ".005". The rest is cut off, not rounded, so the second never has to carry.
        length += std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length),
                                ".%.*s", static_cast<int>(fractionDigits), digits);
    }
    (void)std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length), "Z");
    return text;
}

std::string utcTimestamp() { return utcText(nowNs(), 0); }

std::string utcTimestampMillis() { return utcText(nowNs(), 3); }

}  // namespace qxshred
