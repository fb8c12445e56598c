// ReadPairs.h: pulling the two reads of each pair, found by name, out of a read
// list. Each moves a pair's earlier read, then its later read, to the end of
// `out`; reads left unpaired stay in `reads` in their order. The lists own nothing.
#pragma once
#include <cstdint>
#include <list>

class Read;

// Pairs among the paired reads (flag 0x1) whose mask word shares no bit with
// `mask`; a third read of a name stays.
void extractPairs(std::list<Read*>& reads, std::list<Read*>& out, uint32_t mask);
// Pairs of paired reads where the later one starts before the earlier one ends;
// a later read that does not becomes the one its name pairs with next.
void extractOverlappingPairs(std::list<Read*>& reads, std::list<Read*>& out);
// Pairs of reads, whatever their flags, whose mate starts before their end.
void extractMateOverlapPairs(std::list<Read*>& reads, std::list<Read*>& out);
