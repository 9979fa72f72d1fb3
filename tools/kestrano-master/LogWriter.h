#pragma once

#include "LogOutput.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

// The one way the master's lines reach standard error, from every thread:
// written on a thread of its own, without waiting for the reader
// (LogOutput), so that a log whose reader stops reading holds up no other
// thread. A line that finds the queue full, in lines or in bytes (a line
// being written counts until it is), as the writer is held up, is dropped
// and counted; so is one the system would not write (a full disk, a
// pipe whose reader has gone). post() is safe from any thread and never
// waits for the writing.
class LogWriter
{
public:
    // Holds at most `lines` lines and `bytes` bytes at once.
    LogWriter(std::size_t lines, std::size_t bytes);
    // Finishes as finish() does, with the longest wait it takes.
    ~LogWriter();

    // Queues a whole line, its line break included.
    void post(std::string line);
    // Writes what is queued, for limit at most, drops the rest, and ends the
    // writer's thread: it returns within limit and a little more, whatever
    // the reader does. What is posted after it is dropped.
    void finish(std::chrono::milliseconds limit);
    // Lines dropped, all told.
    std::uint64_t dropped() const { return m_dropped.load(std::memory_order_relaxed); }

    // The longest finish() waits for a reader: a master asked to end does so
    // within a second, whatever its log does.
    static constexpr std::chrono::milliseconds LongestFinish{500};

private:
    using Clock = std::chrono::steady_clock;

    void run();
    bool write(const std::string &line);
    bool pastDeadline();

    const std::size_t m_lineCapacity;
    const std::size_t m_byteCapacity;
    LogOutput m_output; // used on the writer's thread only
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::string> m_lines;    // under m_mutex
    std::size_t m_heldBytes = 0;        // under m_mutex: queued, or taken and not yet written
    bool m_ending = false;              // under m_mutex
    Clock::time_point m_deadline;       // under m_mutex, once ending
    std::atomic<std::uint64_t> m_dropped = 0;
    std::thread m_thread; // last, so that it starts once the rest is set up
};
