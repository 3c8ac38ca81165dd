// `qxshred --check-report RECEIPT...`: receipts read back as one account, each file's phases
// checked against the module's own plan and pattern lines, and one verdict per file.
//
// What the check proves: the lines are well formed, each file's passes are exactly the plan's
// positions for its pass count (the first phase the plan's first, the rest in plan order), each
// pass wrote the first bytes of its pattern line over the whole file, the phases of one file (by
// device and inode, then by its path made normal) agree, and each summary repeats the lines above
// it; on the machine that shredded, no file with a deleted file's identity is at its path. What it
// cannot prove: that the lines were written by qxshred at all (anyone can write a receipt that
// passes; a signature shows only that the key's holder signed it, see receipt_chain.h), that the
// disk kept what was written (see the warnings), or anything about copies of the data elsewhere
// (backups, snapshots, swap, the file system's journal).
#ifndef QX_TOOLS_QXSHRED_RECEIPT_CHECK_H
#define QX_TOOLS_QXSHRED_RECEIPT_CHECK_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "receipt_chain.h"
#include "receipt_words.h"
#include "signing.h"

namespace qxshred {

// A receipt's line longer than this is a problem and is never held whole.
constexpr std::size_t kMaxReceiptLine = std::size_t{1024} * 1024;
// Problems shown for one receipt before "and N more".
constexpr std::size_t kMaxProblemsShown = 20;

// One receipt as read: a name for messages and its lines without their ends.
struct ReceiptText {
    std::string name;
    std::vector<std::string> lines;
    std::vector<std::size_t> overlong;  // numbers (from 1) of lines over kMaxReceiptLine, left out
};

// Reads `path` line by line, never holding a line over kMaxReceiptLine. False, with the reason
// in `error`, when it cannot be read or is no regular file.
bool readReceipt(const std::string& path, ReceiptText& receipt, std::string& error);
// The lines of `text` (tests and callers holding the text already).
ReceiptText receiptFromText(const std::string& name, const std::string& text);

// A receipt's lines one at a time, as the check reads them: once from the start, and again from
// where a run begins only when its runs must be taken in another order than they were read.
class ReceiptLines {
  public:
    virtual ~ReceiptLines() = default;
    virtual const std::string& name() const = 0;
    // The next line without its end in `line`; `overlong` (and `line` empty) for a line over
    // kMaxReceiptLine. False after the last line, or when the receipt cannot be read (error()).
    virtual bool next(std::string& line, bool& overlong) = 0;
    // Where the next line begins, for seek().
    virtual std::uint64_t position() const = 0;
    // Reads on from `position`; false, with error() set, when it cannot.
    virtual bool seek(std::uint64_t position) = 0;
    // "" while every line could be read; else why not, and the check is void.
    virtual std::string error() const = 0;
    // The check found that the lines read again are not the ones read first.
    virtual void changed() = 0;
};

// Lines held in memory already.
class ReceiptTextLines : public ReceiptLines {
  public:
    explicit ReceiptTextLines(const ReceiptText& text) : m_text(text) {}
    const std::string& name() const override { return m_text.name; }
    bool next(std::string& line, bool& overlong) override;
    std::uint64_t position() const override { return m_next; }
    bool seek(std::uint64_t position) override;
    std::string error() const override { return m_error; }
    void changed() override { m_error = "changed while it was read"; }

  private:
    const ReceiptText& m_text;
    std::size_t m_next = 0;  // the index of the next line
    std::string m_error;
};

// A receipt read from its file in pieces, never whole: a file is opened when it is read, and
// closed once read to its end.
class ReceiptFileLines : public ReceiptLines {
  public:
    explicit ReceiptFileLines(std::string path) : m_path(std::move(path)) {}
    ~ReceiptFileLines() override { close(); }
    ReceiptFileLines(const ReceiptFileLines&) = delete;
    ReceiptFileLines& operator=(const ReceiptFileLines&) = delete;

    // Opens it to read from its start: false, with the reason in error(), when it cannot be
    // opened or is no regular file.
    bool open();
    void close();
    const std::string& name() const override { return m_path; }
    bool next(std::string& line, bool& overlong) override;
    std::uint64_t position() const override { return m_position; }
    bool seek(std::uint64_t position) override;
    std::string error() const override { return m_error; }
    void changed() override { m_error = "changed while it was read"; }

  private:
    bool fill();

    const std::string m_path;
    std::FILE* m_file = nullptr;
    std::vector<char> m_chunk;
    std::size_t m_at = 0, m_got = 0;  // what of m_chunk is read, and what it holds
    std::uint64_t m_position = 0;     // of the next line, from the file's start
    bool m_ended = false;
    std::string m_error;
};

// The receipts a command names, each read from its file as it is checked.
class ReceiptFiles {
  public:
    // Each must be a regular file that can be opened; false with the first that is not, and why,
    // in `error`.
    bool open(const std::vector<std::string>& paths, std::string& error);
    // One more, as open() takes each.
    bool add(const std::string& path, std::string& error);
    std::vector<ReceiptLines*> lines() const;
    // After the check: false, with why in `error`, when a receipt could not be read whole (the
    // check is then void).
    bool readWhole(std::string& error) const;

  private:
    std::vector<std::unique_ptr<ReceiptFileLines>> m_files;
};

enum class Verdict {
    ReadBack,     // shredded as planned, every pass read back from the disk and matched
    NotReadBack,  // shredded as planned, not read back (no --verify) or only from the cache
    Warned,       // shredded as planned, with warnings on what the overwrite may not reach
    Failed,       // not shredded as planned
};

struct FileVerdict {
    std::string path;  // printable
    Verdict verdict = Verdict::Failed;
    unsigned passCount = 0;
    ReadBack readBack = ReadBack::None;
    std::string why;                    // for Failed
    std::vector<std::string> warnings;  // printable
    // What its passes tell of it ("" and 0 when none came): the identity and the size.
    std::string device;  // printable
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    // The media its file line names ("ext4 on /dev/sda1, disk MODEL, serial S"), "" when none.
    std::string media;  // printable

    // The line shown for the file.
    std::string line() const;
};

// The files' verdicts in a few dozen bytes each: a path once, and each text that many files
// share (a device, a media, warnings, a reason) once for them all. A FileVerdict is made when one
// is looked at, so that the files can be counted, listed and looked at as a list of FileVerdict.
class FileVerdicts {
  public:
    using Id = std::uint32_t;  // of a text held once; 0 is ""

    // One file as held. `raw`: its path, device, media and warnings are the receipt's own bytes,
    // shown (printablePath) when it is looked at; else they are shown already.
    struct Held {
        std::uint64_t pathAt = 0;  // in m_paths
        std::uint32_t pathLength = 0;
        Id device = 0, media = 0, warnings = 0, why = 0;
        std::uint64_t inode = 0;
        std::uint64_t size = 0;
        std::uint8_t passCount = 0;
        Verdict verdict = Verdict::Failed;
        ReadBack readBack = ReadBack::None;
        bool raw = false;
    };

    FileVerdicts();
    FileVerdicts(const FileVerdicts& other);
    FileVerdicts& operator=(const FileVerdicts& other);
    FileVerdicts(FileVerdicts&&) = default;
    FileVerdicts& operator=(FileVerdicts&&) = default;

    void push_back(const FileVerdict& file);
    std::size_t size() const { return m_held.size(); }
    bool empty() const { return m_held.empty(); }
    FileVerdict operator[](std::size_t index) const;

    class const_iterator {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = FileVerdict;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = FileVerdict;
        const_iterator(const FileVerdicts* all, std::size_t index) : m_all(all), m_index(index) {}
        FileVerdict operator*() const { return (*m_all)[m_index]; }
        const_iterator& operator++() {
            ++m_index;
            return *this;
        }
        bool operator==(const const_iterator& other) const { return m_index == other.m_index; }
        bool operator!=(const const_iterator& other) const { return m_index != other.m_index; }

      private:
        const FileVerdicts* m_all;
        std::size_t m_index;
    };
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, m_held.size()); }

    // For the check, which fills each file in as its phases come.
    std::size_t add(const std::string& path, bool raw);
    Held& held(std::size_t index) { return m_held[index]; }
    const Held& held(std::size_t index) const { return m_held[index]; }
    std::string path(const Held& file) const;
    Id keep(const std::string& text);
    const std::string& text(Id id) const { return *m_texts[id]; }
    // A list of texts as one.
    Id keep(const std::vector<std::string>& list);
    std::vector<std::string> list(Id id) const;

  private:
    void rebuildIds();

    // Deques grow without copying what they hold, and without room kept for more.
    std::deque<Held> m_held;
    std::deque<char> m_paths;
    std::unordered_map<std::string, Id> m_ids;  // its nodes stay where they are
    std::vector<const std::string*> m_texts;    // by id: the keys of m_ids
};

// A verdict of Caveats: with warnings, or not read back from the disk.
inline bool isCaveat(Verdict verdict) {
    return verdict == Verdict::Warned || verdict == Verdict::NotReadBack;
}

struct CheckSettings {
    // The name of this machine: a deleted file of a receipt made here is looked for at its path.
    // "" never looks.
    std::string host;
    // With a key (--key), every line must be covered by a valid signature of it.
    const PublicKey* key = nullptr;
};

// What the receipts say of the shredding, apart from whether their chain and signatures hold.
enum class Headline {
    ReadBack,      // every file shredded as planned and read back from the disk
    Caveats,       // every file shredded as planned, some with warnings or not read back
    NotAsPlanned,  // a file not shredded as planned, or a line that says nothing sound
};

// What a summary line says of its run, as far as it says it, for a page that names the runs.
struct RunFacts {
    std::string receipt;
    std::string tool;
    std::string host;
    std::string user;  // with its id, when the receipt records them
    std::string started;
    std::optional<double> seconds;
};

// The facts of `line` when it is a summary, whatever else is wrong with it; nullopt otherwise.
std::optional<RunFacts> runFactsOf(const std::string& receipt, const nlohmann::json& line);

struct ReceiptCheck {
    FileVerdicts files;
    std::vector<RunFacts> summaries;    // every summary line, receipt by receipt
    std::vector<std::string> problems;  // printable, each naming the receipt and line
    std::vector<RunChain> runs;         // every run's chain, receipt by receipt
    std::vector<ReceiptSeal> seals;     // receipt by receipt
    // How many of the problems are of what the lines say, not of their chain or signatures.
    std::size_t lineProblems = 0;

    Headline headline() const;
    // How many files are of Caveats (caveatFiles().size()).
    std::size_t caveatCount() const;
    // The files of Caveats: with warnings, or not read back from the disk (printable).
    std::vector<std::string> caveatFiles() const;
    // Every receipt's chain and signatures hold.
    bool sealed() const;
    // Every file shredded as planned, every seal holds and no problem; `strict` also fails on
    // warnings and on passes not read back from the disk.
    bool passed(bool strict) const;
};

// The last line of the check: the headline in words (without the list of files), whether the
// seals hold, and whether --strict fails it.
std::string verdictLine(const ReceiptCheck& check, bool strict);

ReceiptCheck checkReceipts(const std::vector<ReceiptText>& receipts,
                           const CheckSettings& settings = {});
// The same, each receipt read as it is checked. When a receipt's error() is set after it, the
// check is void.
ReceiptCheck checkReceipts(const std::vector<ReceiptLines*>& receipts,
                           const CheckSettings& settings = {});

class Console;

// The public key that --key names, read for --check-report and --certificate alike: nothing for
// an empty `keyPath`; false, said on `console`, when it cannot be read.
bool readKeyOption(const std::string& keyPath, Console& console, std::optional<PublicKey>& key);

// The whole of --check-report: reads, checks, prints; the exit status. `keyPath`: the public key
// of --key, or "".
int checkReportsCommand(const std::vector<std::string>& paths, bool strict,
                        const std::string& keyPath = "");

}  // namespace qxshred

#endif  // QX_TOOLS_QXSHRED_RECEIPT_CHECK_H
