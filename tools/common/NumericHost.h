#pragma once

#include <QString>

// Whether host is a number written other than as a dotted quad: "27010",
// "10.1", "0x7f000001". The system's address parsers read such numbers as
// addresses ("27010" is 0.0.105.130, "0" every interface), so that a port
// given alone, or a slip of the keyboard, names an address no one meant. A
// numeric host must be a.b.c.d; every interface is 0.0.0.0.
bool isShorthandNumber(const QString &host);
