// Placeholder run: replaced by the program driver.
#include "front/driver.h"

int VantoMain(int, char **) { return 1; }
