#pragma once

#include <QString>

// Whether the service could read the list that a check run as root passed:
// the service runs as a user of its own (systemd's DynamicUser), which is
// neither the file's owner nor in its group, so it reads only what others
// may. Root reads any file, and would not notice. Platform code, in a file
// each: only Unix has such modes.
namespace ListAccess {

// A warning that others may not read fileName, or not reach it through its
// folders, with the command that lets them; empty when they may, when the check does not run as root, or where
// the file cannot be looked at (its load reports why).
QString othersCannotRead(const QString &fileName);

} // namespace ListAccess
