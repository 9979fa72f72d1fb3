#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

// Writes lines to standard error on a thread of its own, so that a log
// whose reader stops reading never holds up the thread that logs. A line
// that finds the queue full, as the writer is held up, is dropped and
// counted; so is one the system would not write (a full disk, a pipe whose
// reader has gone). post() is safe from any thread.
class LogWriter
{
public:
    explicit LogWriter(std::size_t capacity);
    // Writes what is queued, then ends the thread.
    ~LogWriter();

    // Queues a whole line, its line break included; never waits for the writing.
    void post(std::string line);
    // Waits until every line queued before is written, or dropped.
    void drain();
    // Lines dropped, all told.
    std::uint64_t dropped() const { return m_dropped.load(std::memory_order_relaxed); }

private:
    void run();

    const std::size_t m_capacity;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;  // the writer has written all it took
    std::deque<std::string> m_lines; // under m_mutex
    bool m_ending = false;           // under m_mutex
    bool m_writing = false;          // under m_mutex: lines taken, not all written yet
    std::atomic<std::uint64_t> m_dropped = 0;
    std::thread m_thread; // last, so that it starts once the rest is set up
};
