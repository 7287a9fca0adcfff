// The clock and the sleep the whole program goes through, gathered in one
// table so that tests script time in one place: a clock that reads what it
// is told and a sleep that only records, and nothing really waits.
#ifndef FERROL_OSCLOCK_H
#define FERROL_OSCLOCK_H

#include <ctime>

struct OSCLOCK {
  // Calendar seconds: the date and time stamps, the MSGID serials and every
  // deadline of a wait are read from it.
  time_t (*now)();
  // Gives up the processor for about ms milliseconds, never spinning; a
  // signal does not cut the sleep short. Every pause between tries sleeps
  // through it: the wait for a busy area, for the JAM lock byte, the DOS and
  // OS/2 lock retries and the OS/2 scan pauses.
  void (*sleepMs)(unsigned ms);
};

// The table in force; starts as the system's.
extern OSCLOCK osclock;

// The system's clock and sleep, for restoring the table. Its clock reads the
// real-time clock itself, not time(): that reads a coarser copy which turns
// to the next second a few milliseconds late.
extern const OSCLOCK kSystemClock;

// True while the clock in force is the system's: only then does the real
// time below a second (a sleep to the next second, the OS/2 hundredths) say
// anything about the clock's next reading.
bool OsClockIsSystem();

// Sleeps until the clock may show its next whole second: the rest of the
// current calendar second, measured on the real-time clock and slept on the
// monotonic one, so that a clock set back meanwhile cannot stretch the
// sleep. Under any clock but the system's (tests script whole seconds) it
// returns at once: the real second says nothing of the scripted one. Never
// spins; may return early on a signal.
void OsSleepNextSecond();

#endif  // FERROL_OSCLOCK_H
