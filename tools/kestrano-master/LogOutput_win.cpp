#include "LogOutput.h"

#include <cstdio>

// Here the log is written as it comes: a console that stops taking it holds
// up the writer's thread only, and the lines behind it are dropped.
LogOutput::LogOutput() = default;

LogOutput::~LogOutput() = default;

LogOutput::Result LogOutput::write(std::string_view data, std::size_t &written)
{
    written = std::fwrite(data.data(), 1, data.size(), stderr);
    std::fflush(stderr);
    if (written == data.size())
        return Result::Written;
    std::clearerr(stderr);
    return Result::Failed;
}

void LogOutput::wait(int)
{
}
