/*
 * Turns the receipt's enums into words and back. The writing direction is the four textOf
 * overloads; the reading functions have no table of their own but try textOf on the values they
 * list, so a word changed there changes for both directions.
 */
#include "receipt_words.h"

namespace qxshred {

namespace {

// The enum type picks the textOf overload, and the array holds the values a caller accepts; a
// value left out of it can't be read back.
template <typename Enum, std::size_t N>
std::optional<Enum> fromText(const std::string& text, const Enum (&values)[N]) {
    for (Enum value : values)
        if (text == textOf(value)) return value;
    return std::nullopt;
}

}  // namespace

const char* textOf(ReceiptPhase phase) {
    return phase == ReceiptPhase::First ? "first" : "remaining";
}

const char* textOf(FileState state) {
    switch (state) {
        case FileState::Deleted:
            return "deleted";
        case FileState::Kept:
            return "kept";
        case FileState::Untouched:
            break;
    }
    return "untouched";
}

const char* textOf(PhaseResult result) {
    switch (result) {
        case PhaseResult::Ok:
            return "KIVO_RESULT_OK";
        case PhaseResult::Skipped:
            return "skipped";
        case PhaseResult::Refused:
            return "refused";
        case PhaseResult::CutShort:
            return "cut short";
        case PhaseResult::Failed:
            break;
    }
    // Never compared in phaseResultFrom, which leaves Failed out of its list.
    return "";
}

const char* textOf(ReadBack from) {
    switch (from) {
        case ReadBack::Disk:
            return "disk";
        case ReadBack::Cache:
            return "cache";
        case ReadBack::None:
            break;
    }
    return "none";
}

std::optional<ReceiptPhase> receiptPhaseFrom(const std::string& text) {
    return fromText(text, {ReceiptPhase::First, ReceiptPhase::Remaining});
}

std::optional<FileState> fileStateFrom(const std::string& text) {
    return fromText(text, {FileState::Deleted, FileState::Kept, FileState::Untouched});
}

// An empty word or a module's own error text matches none of the four and so ends as Failed.
PhaseResult phaseResultFrom(const std::string& text) {
    return fromText(text, {PhaseResult::Ok, PhaseResult::Skipped, PhaseResult::Refused,
                           PhaseResult::CutShort})
        .value_or(PhaseResult::Failed);
}

// ReadBack::None is left out, so the word "none" gives nothing here although textOf can write it.
std::optional<ReadBack> readFromOfPass(const std::string& text) {
    return fromText(text, {ReadBack::Disk, ReadBack::Cache});
}

}  // namespace qxshred
