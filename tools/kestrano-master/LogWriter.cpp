#include "LogWriter.h"

namespace {

// How long the writer waits for a reader at a time before it looks again
// whether it is to end.
constexpr int WaitMs = 50;

} // namespace

LogWriter::LogWriter(std::size_t lines, std::size_t bytes)
    : m_lineCapacity(lines)
    , m_byteCapacity(bytes)
    , m_thread([this] { run(); })
{
}

LogWriter::~LogWriter()
{
    finish(LongestFinish);
}

void LogWriter::post(std::string line)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_ending || m_lines.size() >= m_lineCapacity || line.size() > m_byteCapacity - m_heldBytes) {
            m_dropped.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        m_heldBytes += line.size();
        m_lines.push_back(std::move(line));
    }
    m_wake.notify_one();
}

void LogWriter::finish(std::chrono::milliseconds limit)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_ending) {
            m_ending = true;
            m_deadline = Clock::now() + limit;
        }
    }
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

// The lock is held only to take the queued lines, never while they are written.
void LogWriter::run()
{
    std::deque<std::string> lines;
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_ending || !m_lines.empty(); });
            if (m_lines.empty())
                return; // ending, and all written
            lines.swap(m_lines);
        }
        std::size_t bytes = 0;
        for (const std::string &line : lines) {
            bytes += line.size();
            if (!write(line))
                m_dropped.fetch_add(1, std::memory_order_relaxed);
        }
        lines.clear();
        std::lock_guard lock(m_mutex);
        m_heldBytes -= bytes;
    }
}

// Writes the whole line; false when the system would not take it, or the
// time to finish ran out first (the line may then end cut: nothing follows).
bool LogWriter::write(const std::string &line)
{
    for (std::size_t done = 0; done < line.size();) {
        if (pastDeadline())
            return false;
        std::size_t written = 0;
        switch (m_output.write(std::string_view(line).substr(done), written)) {
        case LogOutput::Result::Written:
            done += written;
            break;
        case LogOutput::Result::NotNow:
            m_output.wait(WaitMs);
            break;
        case LogOutput::Result::Failed:
            return false;
        }
    }
    return true;
}

bool LogWriter::pastDeadline()
{
    std::lock_guard lock(m_mutex);
    return m_ending && Clock::now() >= m_deadline;
}
