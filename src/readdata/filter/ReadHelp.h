// ReadHelp.h: the help topics of the aligned-read options (read filters, read
// flag masks, CRAM options). Each prints to stderr.
#pragma once

// argv[0] is the topic word; further words are filter option strings whose
// help is printed. An unknown name, or params the filter rejects, ends the
// process with status 1. Defined with the filter registry.
void printReadFilterHelp(int argc, char** argv);
// The drop/pass language of read_flag_mask values; arguments are ignored.
// Defined with the flag filter.
void printReadFlagMaskHelp(int argc, char** argv);
// Arguments are ignored; `forWriting` selects the write options.
void printCramOptionsHelp(int argc, char** argv, bool forWriting);
