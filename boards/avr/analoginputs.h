// The voltages the emulated board puts on the chip's six analog inputs, as functions
// of simulated time: seconds of the chip's 16 MHz clock since it came out of reset.
//
//   A0 (channel 1)  sine, 50 Hz, 2.5 V +/- 2 V: 2.5 V and rising at t = 0
//   A1 (channel 2)  constant 1.0 V
//   A2 (channel 3)  square wave, 100 Hz, 50 % duty: 5 V for the first half of each
//                   period (from t = 0), 0 V for the second
//   A3 (channel 4)  triangle, 25 Hz: 1 V at t = 0, rising to 4 V at mid-period and
//                   falling back to 1 V
//   A4 (channel 5)  constant 4.0 V
//   A5 (channel 6)  ramp, 50 Hz: 0 V at the start of each period, rising linearly
//                   towards 5 V, then back to 0 V
//
// The converter's reference is AVcc, 5 V.
#pragma once

namespace avrboard {

inline constexpr int kAnalogInputs = 6;
inline constexpr double kReferenceMillivolts = 5000.0;

// Millivolts on analog input `input` (0 for A0 ... 5 for A5) at `seconds`; 0 for any
// other input.
double InputMillivolts(int input, double seconds);

// The period of the input's signal in seconds, or 0 for a constant one.
double InputPeriod(int input);

// One line describing the input's signal, for --help.
const char *InputDescription(int input);

} // namespace avrboard
