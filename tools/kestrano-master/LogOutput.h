#pragma once

#include <cstddef>
#include <string_view>

// Standard error as the log writes it: written without waiting where the
// system allows it (a pipe, a terminal, a socket such as the journal's),
// and on a descriptor of its own where one is needed for that, so that no
// other program that shares the descriptor finds it changed. The platform's
// part of LogWriter, one file each (LogOutput_unix.cpp, _win.cpp).
class LogOutput
{
public:
    LogOutput();
    ~LogOutput();
    LogOutput(const LogOutput &) = delete;
    LogOutput &operator=(const LogOutput &) = delete;

    enum class Result {
        Written, // some or all of it, as `written` says
        NotNow,  // the reader is not taking more yet
        Failed,  // it never will (a full disk, a pipe whose reader has gone)
    };
    // Writes the start of data, as much as is taken at once.
    Result write(std::string_view data, std::size_t &written);
    // Waits until a write may take more, for ms at most.
    void wait(int ms);

private:
    int m_descriptor = 2;
    bool m_own = false;    // opened here, closed here
    bool m_socket = false; // written with send(), which takes its own flag for not waiting
    bool m_mayWait = false; // standard error itself, a pipe or terminal that would wait
};
