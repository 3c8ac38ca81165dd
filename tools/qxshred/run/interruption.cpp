#include "interruption.h"

#include <cstdlib>
#include <utility>

namespace qxshred {

Interruption::Interruption(bool progressShown)
    : m_progressShown(progressShown),
      m_signals([this](qxtool::StopSignal signal) { onSignal(signal); }) {}

std::optional<qxtool::StopSignal> Interruption::requested() const {
    const int first = m_first.load();
    if (first == 0) return std::nullopt;
    return static_cast<qxtool::StopSignal>(first);
}

void Interruption::beginFile(const std::string& shownPath) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_current = shownPath;
}

void Interruption::endFile() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_current.clear();
}

void Interruption::atStopAtOnce(std::function<void()> cleanup) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cleanup = std::move(cleanup);
}

void Interruption::onSignal(qxtool::StopSignal signal) {
    // Said straight to the descriptor, past the console's lock, which the main thread may hold
    // while it waits on a slow standard error.
    std::string text = m_progressShown ? "\n" : "";
    text += std::string("qxshred: ") + qxtool::nameOf(signal);
    int expected = 0;
    if (m_first.compare_exchange_strong(expected, static_cast<int>(signal))) {
        std::lock_guard<std::mutex> lock(m_mutex);
        text += m_current.empty()
                    ? ": stopping; the files not yet begun are left untouched"
                    : ": finishing " + m_current +
                          " first; the files after it are left untouched (again to stop at once)";
        qxtool::writeToStandardError(text + "\n");
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        text += m_current.empty()
                    ? " again: stopped at once; no file was being shredded"
                    : " again: stopped at once; " + m_current + " is left partly overwritten";
        if (m_cleanup) m_cleanup();
    }
    qxtool::writeToStandardError(text + "\n");
    std::_Exit(qxtool::exitStatusFor(signal));
}

}  // namespace qxshred
