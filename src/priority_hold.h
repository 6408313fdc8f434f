// The process-wide hold on real-time priority. The thread's scheduling is one thing shared by
// every soft real-time block with the priority switch at 1: the first to take a share saves what
// it finds, the last to give its share back restores exactly that, and those in between change
// nothing (restoring its own saved copy, a second block would hand back the first one's raised
// priority).
#pragma once

namespace vexa {

// Takes a share, raising the thread to the highest SCHED_RR priority unless a share holder
// already did, and reports the outcome on standard output. Every call is a share that
// release_priority must give back, whether the raise succeeded or not.
void acquire_priority();

// Gives one share back; the last one restores the saved scheduling, ends memory locking and
// reports the priority now in force.
void release_priority();

} // namespace vexa
