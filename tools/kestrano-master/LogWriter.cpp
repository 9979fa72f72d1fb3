/*
 * Moves lines from the threads that log to one writer thread, through a bounded queue under
 * m_mutex. post() queues a line and signals m_wake; run() swaps the whole queue out and writes it
 * with the lock released; drain() sleeps on m_idle until the queue is empty and no batch is in
 * hand. Once m_ending is set, run() still writes what is queued before it returns.
 */
#include "LogWriter.h"

#include <cstdio>

LogWriter::LogWriter(std::size_t capacity)
    : m_capacity(capacity)
    , m_thread([this] { run(); })
{
}

LogWriter::~LogWriter()
{
    {
        std::lock_guard lock(m_mutex);
        m_ending = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void LogWriter::post(std::string line)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_lines.size() >= m_capacity) {
            m_dropped.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        m_lines.push_back(std::move(line));
    }
    m_wake.notify_one();
}

void LogWriter::drain()
{
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return m_lines.empty() && !m_writing; });
}

// The lock is held only to take the queued lines, never while they are written.
void LogWriter::run()
{
    std::deque<std::string> lines;
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            // Cleared before m_idle is signalled, so that a drain() woken here finds both halves
            // of its condition true.
            m_writing = false;
            if (m_lines.empty())
                m_idle.notify_all();
            m_wake.wait(lock, [this] { return m_ending || !m_lines.empty(); });
            if (m_lines.empty())
                return; // ending, and all written
            lines.swap(m_lines);
            m_writing = true;
        }
        for (const std::string &line : lines) {
            if (std::fwrite(line.data(), 1, line.size(), stderr) != line.size()) {
                m_dropped.fetch_add(1, std::memory_order_relaxed);
                std::clearerr(stderr); // the next line is tried anew
            }
        }
        lines.clear();
    }
}
