// How long a test waits for something that is bound to happen: a program to start
// or end when asked, a board to link its port, a lock to appear, a capture to come.
// Every such wait ends as soon as the event comes, so the deadline only decides when
// its absence counts as a failure. It is set to hold on CI's smallest machine: two
// cores busy with other work, the suite running two tests at a time, under the
// sanitizers (where a program takes ten times as long to start).
//
// Bounds that are the behaviour under test ("ends within 1 s of the signal") are not
// these: each test states its own.
#pragma once

// A program started, linked, locked or ended when asked; an answer on its way.
constexpr int kEventWaitMs = 60'000;
