// Posting loop: built with the *.MSG driver.
// Until then no area can be opened, so the driver never reaches this call.
#include "front/posting.h"

int PostNamesList(POSTCONFIG &, MSGAREA *) { return 0; }
