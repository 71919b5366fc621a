/* What the board and the PC agree on over the serial line, as plain C macros so that
 * the board's firmware (C, avr-gcc) and the PC's programs (protocol/protocol.h) read
 * the same numbers. The PC side uses the typed constants of protocol/protocol.h. */
#ifndef QUORVEL_PROTOCOL_WIRE_H
#define QUORVEL_PROTOCOL_WIRE_H

/* The line: 38400 baud, 8 data bits, no parity, 1 stop bit. */
#define QUORVEL_BAUD 38400

/* The channel byte that asks for a record: 1 to 6, one per analog input. */
#define QUORVEL_FIRST_CHANNEL 1
#define QUORVEL_LAST_CHANNEL 6

/* The board answers a channel byte with this many samples, one byte each, sample 0 first. */
#define QUORVEL_RECORD_LENGTH 501

#endif
