/*
 * Quorvel sampling board: firmware for an ATmega328P at 16 MHz (Arduino Uno and
 * its clones), talking to the PC on USART0 at 38400 baud, 8 data bits, no parity,
 * one stop bit.
 *
 * The exchange: the PC sends one byte c. For c from 1 to 6 the board samples
 * analog input c - 1 (channel 1 is A0/PC0 ... channel 6 is A5/PC5) 501 times and
 * then sends the 501 results, one byte each, sample 0 first. Any other byte is
 * ignored. Nothing else is ever sent: no banner, no echo.
 *
 * Sampling: exactly 10 000 samples a second. Timer1 counts the 16 MHz clock in
 * CTC mode with a period of 1600 cycles (100 us); each compare match starts one
 * conversion, so sample i is taken (i + 1) x 100 us after the capture starts, and
 * the 501 samples span 50 ms. The ADC uses the AVcc reference (5 V on the Uno),
 * left-adjusted results of which only ADCH is kept (8 bits, 19.5 mV a step), and
 * a clock of 16 MHz / 64 = 250 kHz: a conversion takes 13 ADC clocks = 52 us, well
 * inside the sample period. The data sheet allows an ADC clock above 200 kHz when
 * less than 10 bits of resolution are needed, as here.
 *
 * Timing of one exchange: 50.1 ms of sampling, then 501 bytes at 38461.5 baud
 * (UBRR0 = 51 with U2X0, 0.16 % fast), 260 us a byte, 130.3 ms in all: the last
 * byte is out about 181 ms after the channel byte arrived. The PC waits 200 ms
 * before it starts reading, so by then the whole record is waiting in its buffer.
 *
 * A byte that arrives while a request is being sampled or sent is read and
 * discarded, so a request is never answered late or twice.
 *
 * Between requests, and while waiting for the timer, the ADC and the UART, the CPU
 * sleeps in idle mode.
 */

#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/sleep.h>
#include <avr/wdt.h>
#include <stdint.h>

/* The baud rate, the channel bytes and the record length the PC's programs use. */
#include "protocol/wire.h"

#define RECORD_LENGTH QUORVEL_RECORD_LENGTH
#define FIRST_CHANNEL QUORVEL_FIRST_CHANNEL
#define LAST_CHANNEL QUORVEL_LAST_CHANNEL

/* A channel for each of the Uno's analog inputs A0 to A5, the six setup_adc names. */
#if LAST_CHANNEL - FIRST_CHANNEL + 1 != 6
#error "the firmware samples A0 to A5: one analog input for each of six channels"
#endif

/* The nearest divisor with U2X0: 16 MHz / (8 x (51 + 1)) = 38461.5 baud. */
#define UBRR_VALUE ((F_CPU + 4UL * QUORVEL_BAUD) / (8UL * QUORVEL_BAUD) - 1)
/* 16 MHz / 1600 = 10 kHz sample rate. */
#define SAMPLE_PERIOD_CYCLES 1600

static uint8_t samples[RECORD_LENGTH];
/* Conversions started, results stored and bytes handed to the UART in this request. */
static volatile uint16_t started;
static volatile uint16_t converted;
static volatile uint16_t sent;
/* The channel byte accepted and not yet served, 0 when none. */
static volatile uint8_t request;
/* Set when a request is accepted, cleared when its last byte is handed to the UART. */
static volatile uint8_t busy;

/* Some bootloaders leave the watchdog running after a watchdog reset; it must not
 * reset the board in the middle of an exchange. Runs before main, from .init3. */
void disable_watchdog(void) __attribute__((naked, used, section(".init3")));
void disable_watchdog(void)
{
    MCUSR = 0;
    wdt_disable();
}

ISR(USART_RX_vect)
{
    const uint8_t status = UCSR0A;
    const uint8_t byte = UDR0;
    /* A byte with a framing error is noise on the line, not a request. */
    if (status & _BV(FE0))
        return;
    if (!busy && byte >= FIRST_CHANNEL && byte <= LAST_CHANNEL) {
        request = byte;
        busy = 1;
    }
}

ISR(TIMER1_COMPA_vect)
{
    ADCSRA |= _BV(ADSC);
    if (++started == RECORD_LENGTH)
        TCCR1B = _BV(WGM12); /* the last conversion is under way: stop the sample clock */
}

ISR(ADC_vect)
{
    samples[converted] = ADCH;
    ++converted;
}

ISR(USART_UDRE_vect)
{
    UDR0 = samples[sent];
    if (++sent == RECORD_LENGTH)
        UCSR0B &= (uint8_t)~_BV(UDRIE0);
}

static void setup_uart(void)
{
    UBRR0H = (uint8_t)(UBRR_VALUE >> 8);
    UBRR0L = (uint8_t)UBRR_VALUE;
    UCSR0A = _BV(U2X0);
    UCSR0C = _BV(UCSZ01) | _BV(UCSZ00); /* asynchronous, 8 data bits, no parity, 1 stop bit */
    UCSR0B = _BV(RXCIE0) | _BV(RXEN0) | _BV(TXEN0);
}

static void setup_adc(void)
{
    /* The analog pins are read by the ADC only; their digital input buffers would
     * just draw current on mid-level voltages. */
    DIDR0 = _BV(ADC5D) | _BV(ADC4D) | _BV(ADC3D) | _BV(ADC2D) | _BV(ADC1D) | _BV(ADC0D);
    ADMUX = _BV(REFS0) | _BV(ADLAR);
    ADCSRA = _BV(ADEN) | _BV(ADPS2) | _BV(ADPS1); /* 16 MHz / 64 = 250 kHz */
    /* The first conversion after enabling takes 25 ADC clocks instead of 13, longer
     * than a sample period: do it now, so every sample of a record takes the same time. */
    ADCSRA |= _BV(ADSC);
    while (ADCSRA & _BV(ADSC))
        ;
    ADCSRA |= _BV(ADIF) | _BV(ADIE);
}

/* Timer1 in CTC mode on OCR1A, counting the CPU clock unscaled, stopped until a
 * capture starts it. The period is set while the clock runs, as simavr takes the
 * mode only from a running timer. */
static void setup_sample_clock(void)
{
    TCCR1A = 0;
    TCCR1B = _BV(WGM12) | _BV(CS10);
    OCR1A = SAMPLE_PERIOD_CYCLES - 1;
    TCCR1B = _BV(WGM12);
    TIMSK1 = _BV(OCIE1A);
}

/* Sleeps until the counter reaches the record length. Interrupts are off while the
 * counter is read, and the instruction after SEI always runs before a pending
 * interrupt, so a wake-up cannot slip in between the test and the SLEEP. */
static void sleep_until_done(volatile uint16_t *counter)
{
    cli();
    while (*counter < RECORD_LENGTH) {
        sleep_enable();
        sei();
        sleep_cpu();
        sleep_disable();
        cli();
    }
    sei();
}

static uint8_t wait_for_request(void)
{
    uint8_t channel;
    cli();
    while ((channel = request) == 0) {
        sleep_enable();
        sei();
        sleep_cpu();
        sleep_disable();
        cli();
    }
    request = 0;
    sei();
    return channel;
}

static void capture(uint8_t channel)
{
    ADMUX = _BV(REFS0) | _BV(ADLAR) | (uint8_t)(channel - FIRST_CHANNEL);
    started = 0;
    converted = 0;
    TCNT1 = 0;
    TIFR1 = _BV(OCF1A);
    TCCR1B = _BV(WGM12) | _BV(CS10); /* starts counting */
    sleep_until_done(&converted);
}

static void send_record(void)
{
    sent = 0;
    UCSR0B |= _BV(UDRIE0);
    sleep_until_done(&sent);
}

int main(void)
{
    setup_uart();
    setup_adc();
    setup_sample_clock();
    set_sleep_mode(SLEEP_MODE_IDLE);
    sei();
    for (;;) {
        capture(wait_for_request());
        send_record();
        busy = 0;
    }
}
