// What the library says: its one line on stderr (unless turned off with MESSAGES),
// a notice when a port's data changes meaning, and the reason of its last failure,
// kept for LASTERROR.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <string>

namespace veldox::internal {

// The text for the stderr line, in the locale's encoding, control characters replaced.
std::string Printable(const QString &text);

// Keeps reason as the last failure's, for LASTERROR.
void KeepError(const QString &reason);

// Prints "veldox: " and line on stderr, unless the caller turned messages off.
void Report(const std::string &line);
// Prints "veldox: " and line on stderr whatever MESSAGES said: a port that goes on
// in a way that changes what its data means, which no LASTERROR would tell.
void Notice(const std::string &line);

// LASTERROR and MESSAGES, run where the port lives.
int32_t LastError(char *buffer, int32_t size);
void SetMessages(int32_t on);

} // namespace veldox::internal
