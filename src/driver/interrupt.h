// SIGINT, SIGTERM and SIGHUP end a run at a record boundary.
#pragma once

namespace brisalma {

// From here on, the first of these signals asks every worker to stop at its
// next xgram (the scan layer's stop request) and the run to end as
// interrupted; the same signal again within half a second is the same
// request (a delivery to the process and then to its group), and any later
// or other one ends the process at once.  A signal the caller
// ignores (nohup, background jobs) stays ignored.
void CatchInterrupts();

// The dump's descriptor (-1: none), which after the first signal is written
// without waiting when it is a FIFO or a device, as the console is.
void WatchDumpDescriptor(int fd);

// True once one of the signals came.
bool Interrupted();

// Waits until FD has something to read (bytes, its end or an error), or an
// interrupt comes; false on the interrupt.  A signal that comes just before
// the wait ends it as well, so a run waiting on a pipe, a FIFO or a terminal
// never misses its interrupt.
bool WaitForInput(int fd);

// Says that the run was interrupted and ends the process by the same signal,
// its default action restored, so that the caller sees how it ended (a shell
// stops its script, and reports 128 + the signal's number).
[[noreturn]] void EndInterrupted();

}  // namespace brisalma
