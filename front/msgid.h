// MSGID serials: the clock they come from, and serials that stay unique
// between vantop processes running at once and between runs.
#ifndef VANTO_MSGID_H
#define VANTO_MSGID_H

#include <cstdint>
#include <string>

// The clock the MSGID serials come from, this build's (OsSerialClock):
// calendar seconds since 1970 on Linux and DOS, hundredths of the day plus
// a weighted day count on OS/2.
uint32_t SerialClockNow();

// Waits until the serial clock shows another value and returns it. It
// sleeps until the clock's next tick (OsSleepSerialTick) and reads the
// clock again, so the wait costs no processor time.
uint32_t WaitNextSecond();

// The serial file's name when the configuration names none: "Vanto.Ser" in
// the directory of the configuration file config_path.
std::string DefaultSerialFile(const char *config_path);

// Keeps this process's serials in the serial file at path (serialfile.h).
// True; false when the file cannot be used (SerialFailure says why).
bool UseSerialFile(const char *path);

// For a dry run: serials are shown as the serial file at path would give
// them now, reading it but never making, changing or locking it; with path
// null (no serial file) as the clock gives them, claiming nothing. False
// when the file cannot be read (SerialFailure says why).
bool PreviewSerials(const char *path);

// Keeps no serial file: serials are claimed machine-wide instead, as names
// in space; every vantop on a machine shares the default. Tests give their
// own so that they never meet a real run. Null or empty turns every guard
// off.
void SetSerialClaimSpace(const char *space);

// The serial of one part: at or above candidate, which the caller makes the
// larger of the clock's reading now and its own running serial. False when
// the serial file or the claims cannot give one (SerialFailure says why);
// nothing is then handed out.
bool TakeSerial(uint32_t candidate, uint32_t now, uint32_t *serial);

// What the last failed UseSerialFile or TakeSerial could not use (the
// serial file's path, or the claims) and why.
std::string SerialFailure();

// Claims the first serial at or above candidate that no other running
// process holds. now is the serial clock's reading: claims it has passed
// are given up. A claim lasts until the clock has passed it. False when
// every one of the next few serials is held elsewhere.
bool ClaimSerial(uint32_t candidate, uint32_t now, uint32_t *serial);

// Waits until the serial clock has passed every serial this process claimed,
// so that no process started later can be handed one of them, then gives the
// claims up. Does not wait once the clock has been seen going back, nor
// when the serials came from the serial file.
void WaitClaimsPassed();

#endif  // VANTO_MSGID_H
