#pragma once

#include <bitset>

// What a tool asks of its standard descriptors (0 input, 1 output, 2
// errors) that differs between systems; the build picks the file.
namespace StandardStreams {

// Opens the null device on each of descriptors 0 to 2 that is closed, and
// returns which were. Call it before anything else opens a file: the first
// file opened after would take the lowest free descriptor, and output would
// be written into it.
std::bitset<3> openClosed();

// Has a write to a pipe whose reader has gone fail (EPIPE), not end the
// program (SIGPIPE): for a program that goes on without its log.
void ignoreBrokenPipes();

// Whether descriptor is a terminal.
bool isTerminal(int descriptor);

// Whether the terminal on descriptor takes the escape sequences that move
// its cursor and clear its lines; a Windows console is asked to take them.
bool takesEscapes(int descriptor);

// Whether descriptor writes into a pipe or a socket: into another program,
// which may write to the same terminal at any moment.
bool isPipe(int descriptor);

} // namespace StandardStreams
