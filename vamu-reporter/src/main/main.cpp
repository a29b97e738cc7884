// The entry point of vamu-reporter: chooses the UI locale, reads the command line and runs
// monitor mode (--monitor) or window mode (--show, --context). A mode's error ends the
// process with status 1 and its report on standard error.
#include "vamu-reporter/src/main/reporter_main.h"

int main(int argc, char** argv) { return vamu::reporter_main(argc, argv, {}); }
