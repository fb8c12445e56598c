// ReadHelp.h: the help topics of the aligned-read options (read filters, read
// flag masks, CRAM options). Each prints to stderr.
#pragma once

// argv[0] is the topic word; further words name filters to describe.
void printReadFilterHelp(int argc, char** argv);
void printReadFlagMaskHelp(int argc, char** argv);
// Arguments are ignored; `forWriting` selects the write options.
void printCramOptionsHelp(int argc, char** argv, bool forWriting);
