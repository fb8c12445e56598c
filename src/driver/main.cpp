// main.cpp: the kestrova executable's entry point.
#include "driver/DriverMain.h"

int main(int argc, char** argv) { return driverMain(argc, argv); }
