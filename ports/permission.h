// What keeps this user from a device they may not open, in words they act on. The
// library's open, quorvel-cli's ports and its flash say it the same way, after their
// own "permission denied".
#pragma once

#include <QString>

#include <sys/stat.h>

namespace quorvel::ports {

// ": join the dialout group (sudo usermod -aG dialout ann), then log in again" when
// the device's group may use it and this user is not in that group;
// ": you are in the dialout group, but this login started before you joined it; log in
// again" when the user is in it but this session is not; otherwise who may use it:
// " (owner root, group root, mode 0600)".
QString PermissionAdvice(const struct stat &info);

// The same for the device at path (followed through links); empty when it cannot be
// looked at.
QString PermissionAdvice(const QString &device);

} // namespace quorvel::ports
