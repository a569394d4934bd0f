// An alternate stack for signal handlers, so that a thread that overflows its own stack can still report it.
//
// Thread-safety: `prepare_fatal_signal_stack` acts on the calling thread only; any thread may call it, any
// number of times.
#pragma once

namespace quibra {

// Gives the calling thread an alternate signal stack (64 KiB and a guard page) unless it has one already; the
// stack is freed when the thread ends. A handler installed with SA_ONSTACK then runs on it, also after a stack
// overflow. Call it first thing on every thread the program starts; a failure leaves the thread without one.
void prepare_fatal_signal_stack();

}  // namespace quibra
