// The words a receipt writes for a phase, what became of its file, how it ended and where its
// passes were read back from: each an enum with its one text, as the receipt writes it and its
// reader takes it.
#ifndef QX_TOOLS_QXSHRED_RECEIPT_WORDS_H
#define QX_TOOLS_QXSHRED_RECEIPT_WORDS_H

#include <optional>
#include <string>

namespace qxshred {

// "first", "remaining"
enum class ReceiptPhase { First, Remaining };
// "deleted", "kept", "untouched"
enum class FileState { Deleted, Kept, Untouched };
// How a phase ended: "KIVO_RESULT_OK", "skipped" (not run), "refused" (not given to the module),
// "cut short" (the run ended in its middle), or any other result of the module (Failed).
enum class PhaseResult { Ok, Skipped, Refused, CutShort, Failed };
// Where the passes were read back from: "disk", "cache", or "none" for a file not read back (a
// pass line then has no "readFrom").
enum class ReadBack { None, Cache, Disk };

const char* textOf(ReceiptPhase phase);
const char* textOf(FileState state);
// "" for Failed, whose text is the module's own.
const char* textOf(PhaseResult result);
const char* textOf(ReadBack from);

// The enum a word names; nothing for any other word.
std::optional<ReceiptPhase> receiptPhaseFrom(const std::string& text);
std::optional<FileState> fileStateFrom(const std::string& text);
// Any word but the four of their own is the module's result of a failure.
PhaseResult phaseResultFrom(const std::string& text);
// "disk" or "cache": a pass line names only where it was read from.
std::optional<ReadBack> readFromOfPass(const std::string& text);

}  // namespace qxshred

#endif  // QX_TOOLS_QXSHRED_RECEIPT_WORDS_H
