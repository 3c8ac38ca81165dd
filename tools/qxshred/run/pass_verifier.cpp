#include "pass_verifier.h"

#include <utility>

#include "os.h"
#include "tester_window.h"

namespace qxshred {

namespace {

// The module cuts a long path to fit the record's field; such a record still belongs to the file.
bool isRecordOf(const kivo_tester::PassRecord& record, const std::string& path) {
    if (record.path == path) return true;
    const std::size_t kept = kivo_tester::kPathFieldSize - 1;
    return path.size() > kept && record.path == path.substr(0, kept);
}

}  // namespace

PassVerifier::PassVerifier(Console& console, bool readBack, PassListener listener)
    : m_console(console), m_readBack(readBack), m_listener(std::move(listener)) {}

PassVerifier::~PassVerifier() { stop(); }

bool PassVerifier::start(std::string& error, std::function<bool()> setUp) {
    // The window itself reads nothing back: it knows only the path of the record, which may be cut
    // short, while the file's whole path is known here.
    kivo_tester::TesterWindow::Options options;
    options.verify = false;
    options.alone = true;
    options.beforeCreate = std::move(setUp);
    // The run's channel is private to the user, not to this process: any program of the user's
    // may find the window and send it records.
    options.onlyFrom = kivo_tester::SenderThread::current();
    m_window = std::make_unique<kivo_tester::TesterWindow>(
        options, [this](const kivo_tester::PassReport& report) { onPass(report); },
        kivo_tester::TesterWindow::ReadyHandler{},
        [this](const kivo_tester::RejectedMessage& message) {
            if (!message.foreign) return;
            std::lock_guard<std::mutex> lock(m_mutex);
            const std::string what = "a record from another thread or process than the module's";
            if (m_inPhase) {
                m_check.unexpected.push_back(what);
                return;
            }
            // One that comes between two phases fails the next one.
            m_console.message("test window: refused " + what);
            m_betweenPhases.push_back(what);
        });
    if (m_window->start()) return true;
    const DWORD code = m_window->join().createError;
    m_window.reset();
    m_titleTaken = code == ERROR_ALREADY_EXISTS;
    const std::string why = os::windowFailure();
    const std::string failed = "qxshred's own test window cannot be created";
    if (!why.empty()) {
        error = failed + ": " + why + " (error " + std::to_string(code) + ")";
        return false;
    }
    error = m_titleTaken ? std::string("another test window titled \"") +
                               kivo_tester::kWindowTitle + "\" is open"
                         : failed + " (error " + std::to_string(code) + ")";
    return false;
}

void PassVerifier::beginPhase(const ProgressPlace& place, unsigned passCount,
                              const std::vector<unsigned>& positions) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_inPhase = true;
    m_place = place;
    m_passCount = passCount;
    m_positions = positions;
    m_check = PhaseCheck{};
    m_check.unexpected.swap(m_betweenPhases);
    const auto expectedPasses = static_cast<unsigned>(positions.size());
    m_check.expected = expectedPasses;
    m_passStarted = std::chrono::steady_clock::now();
    if (expectedPasses > 0) showPassLocked(1, "");
}

void PassVerifier::showPassLocked(unsigned pass, const char* doing) {
    m_console.setProgress(
        m_place.index, m_place.count, m_place.shown.empty() ? m_place.path : m_place.shown,
        m_place.filePasses == 0 ? m_place.phase + ", pass " + std::to_string(pass) + "/" +
                                      std::to_string(m_check.expected) + doing
                                : "pass " + std::to_string(m_place.firstPass + pass - 1) + "/" +
                                      std::to_string(m_place.filePasses) + doing,
        m_place.since);
}

PhaseCheck PassVerifier::endPhase() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_inPhase = false;
    return m_check;
}

void PassVerifier::stop() {
    if (!m_window) return;
    m_window->stop();
    m_window->join();
    m_window.reset();
}

std::string PassVerifier::unexpectedLocked(const kivo_tester::PassRecord& record) const {
    const std::string pass = "a record of the pass at position " + std::to_string(record.passIndex);
    if (!isRecordOf(record, m_place.path))
        return "a record of another file arrived: " + printablePath(record.path);
    if (record.passCount != m_passCount)
        return pass + " arrived for " + std::to_string(record.passCount) + " passes, not " +
               std::to_string(m_passCount);
    if (m_check.received >= m_positions.size())
        return pass + " arrived after the phase's " + std::to_string(m_positions.size()) +
               (m_positions.size() == 1 ? " pass" : " passes");
    const unsigned next = m_positions[m_check.received];
    if (record.passIndex != next)
        return pass + " arrived where the plan writes position " + std::to_string(next);
    return "";
}

// On the window's thread, while the module waits for the answer.
void PassVerifier::onPass(const kivo_tester::PassReport& report) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const kivo_tester::PassRecord& record = report.record;
    if (!m_inPhase) {
        m_console.message("test window: refused a record outside a phase: " +
                          printablePath(record.path));
        m_betweenPhases.push_back("a record outside a phase");
        return;
    }
    const std::string unexpected = unexpectedLocked(record);
    if (!unexpected.empty()) {
        m_check.unexpected.push_back(unexpected);
        return;
    }
    ++m_check.received;
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - m_passStarted;
    std::optional<bool> verified;
    std::string readFrom;
    if (m_readBack) {
        showPassLocked(m_check.received, ", reading back");
        const kivo_tester::Verification verification =
            kivo_tester::verifyFile(m_place.path, record.patternLine.data(), record.fileSize);
        const std::string pass = "pass at position " + std::to_string(record.passIndex);
        verified = verification.state == kivo_tester::Verification::State::Match;
        readFrom = kivo_tester::readFromName(verification.readFrom);
        if (verification.state == kivo_tester::Verification::State::Mismatch) {
            m_check.problems.push_back(pass + " does not match the file at offset " +
                                       std::to_string(verification.mismatchOffset.value_or(0)));
        } else if (verification.state != kivo_tester::Verification::State::Match) {
            m_check.problems.push_back(pass + " cannot be read back: " + verification.error);
        }
    }
    if (m_listener) m_listener(record, verified, readFrom, took.count());
    if (m_check.received < m_check.expected) showPassLocked(m_check.received + 1, "");
    // The next pass begins once this one has been answered.
    m_passStarted = std::chrono::steady_clock::now();
}

}  // namespace qxshred
