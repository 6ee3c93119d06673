// Interrupts: Ctrl-C at the console, the console's window being closed, a hang-up of the
// terminal or a request to terminate. By default each ends a program at once, which would leave
// a driver's temporary folders behind; a program that catches them is told instead and cleans
// up before it ends with kInterruptedStatus.
#pragma once

namespace kelpa::platform {

// The exit status of a program that ended because it was interrupted: 128 + SIGINT, as a shell
// reports it.
inline constexpr int kInterruptedStatus = 130;

// From now on an interrupt is noted instead of ending the caller. While `run` waits for a
// program, the interrupt is passed on to that program (on Windows the console gives it to every
// program attached to it), so that the program ends and `run` returns. When the console is
// closed on Windows, the caller has a few seconds to clean up and end before the system ends it.
void catch_interrupts();

// Whether an interrupt came since catch_interrupts or the last clear_interrupt.
bool interrupted();

// Whether one of those interrupts asks the program to end rather than only to stop what it
// does: a hang-up or a termination request, or the console's close on Windows; not Ctrl-C.
bool must_end();

// Forgets the interrupts that came so far (the REPL carries on after one).
void clear_interrupt();

}  // namespace kelpa::platform
