// DriverMain.h: the kestrova driver from the command line to the exit status.
#pragma once

// Splits the command line into the driver's options and one segment per
// --algo, sets the run up, runs its phases and returns the exit status: 0 after
// a run, help, usage or version output; 1 for a start-up error. A task that
// fails during the run ends the process with status -1 without returning.
int driverMain(int argc, char** argv);
