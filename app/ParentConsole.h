#pragma once

// A windowed program has no console of its own: what it prints before its
// window opens (--help, --version, a wrong option) goes to the console of
// the program that started it, where there is one. Platform code, in a file
// each.
namespace ParentConsole {

// Writes standard output and errors that lead nowhere to the parent's
// console. Only for a run that ends before the window opens: a program
// attached to a console ends with it.
void attach();

} // namespace ParentConsole
