/* VELDOX serial-port library: one port open at a time, byte-wise exchange.
 * C linkage, so it can be loaded by name like any closed serial library. */
#ifndef VELDOX_H
#define VELDOX_H

#include <stdint.h>

#if defined(_WIN32)
#  if defined(VELDOX_BUILDING)
#    define VELDOX_API __declspec(dllexport)
#  else
#    define VELDOX_API __declspec(dllimport)
#  endif
#else
#  define VELDOX_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Opens "COMn:baud,parity,data,stop", closing any open port first. 1 on success, 0 on failure.
 * A port whose folder entry is a link to rfc2217://HOST:PORT is opened over the
 * network, and its line set by RFC 2217 from the settings; one to tcp://HOST:PORT
 * carries the bytes as they are (the server sets the line). */
VELDOX_API int16_t OPENCOM(const char *settings);
/* Closes the open port; harmless when none is open. */
VELDOX_API void CLOSECOM(void);
/* Starts an exchange: restarts the time base, drops unread input, clears the time-out state. */
VELDOX_API void TIMEINIT(void);
/* Sends the low 8 bits of value as one byte; nothing when no port is open. */
VELDOX_API void SENDBYTE(int32_t value);
/* Sleeps for the given number of milliseconds; zero, negative or NaN means no pause. */
VELDOX_API void DELAY(double milliseconds);
/* The next received byte (0-255), or -1 on time-out, no open port or a failed device. */
VELDOX_API int16_t READBYTE(void);
/* Sets the read time-out in milliseconds (default 100). */
VELDOX_API void TIMEOUTS(int32_t milliseconds);
/* The reason of the library's last failure since the last successful OPENCOM: why
 * OPENCOM failed (the text its stderr line gives after "cannot open COMn (device): "),
 * or why the library closed an open port (the device hung up or went away). Copied
 * into buffer as a NUL-terminated UTF-8 string of at most size-1 bytes, never cutting
 * a character in two; returns the reason's full length in bytes, 0 (and an empty
 * string) when there was no failure. buffer may be NULL when size is 0. */
VELDOX_API int32_t LASTERROR(char *buffer, int32_t size);
/* 1 while a port is open, 0 when none is: never opened, closed, or closed by the
 * library because the device failed or went away. */
VELDOX_API int16_t PORTOPEN(void);
/* Whether the library prints its one line on stderr when OPENCOM fails ("veldox:
 * cannot open ..."): on by default; 0 turns it off, any other value on again. The
 * reason is kept for LASTERROR either way. */
VELDOX_API void MESSAGES(int32_t on);
/* A descriptor that becomes readable when the caller is to stop, such as the read end
 * of the pipe its stop-signal handler writes to: once it is readable, DELAY and the
 * waits of a network port (connecting, setting it up, sending, reading) end at once;
 * an OPENCOM cut short so fails, and the reads of the exchange under way return -1
 * for what has not come. The library only watches it and never reads it. -1 (the
 * default) for none. */
VELDOX_API void STOPPIPE(int32_t fd);

#ifdef __cplusplus
}
#endif

#endif
