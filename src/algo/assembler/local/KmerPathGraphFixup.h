// KmerPathGraphFixup.h: the k-mer path graph of a pruned de Bruijn graph, and
// its growth by one k-mer size, reconnecting each old node only where the
// reference or a read runs through it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "algo/assembler/local/AssemblyGraph.h"

class KMerFactory;
struct HaplotypeInfo;

namespace GRAPH {

class KmerPathGraph;
class ReadSequenceKmerGraphBuilder;

// Fills `pathGraph` (reset to the graph's k) from the k-mer graph the builder
// made over the factory's k-mers: its branch k-mers and reference ends become
// nodes with their occurrences in the reference and in the reads, the
// stretches between them edges. std::runtime_error when the graph has no
// branch k-mer or lacks a reference end.
void convertKmerGraphToKmerPathGraph(const KMerFactory& factory, const SeqKmerGraph& kmerGraph,
                                     KmerPathGraph& pathGraph, const ReadSequenceKmerGraphBuilder& builder);

// Rebuilds `next` as the (k+1) graph of `current`. `late` lets isolated
// records become candidate haplotypes (appended to `haplotypes`); `debug`
// writes the stages to standard error; `clean` allows links through a node
// with a single in- or out-edge without evidence. `reference` is not read.
// std::runtime_error when the reference's occurrences contradict the graph.
void fixupKmerPathGraph(const KmerPathGraph& current, KmerPathGraph& next, std::vector<HaplotypeInfo>& haplotypes,
                        const std::string& reference, bool late, bool debug, bool clean);

// The k-mer size at which the graph's topology next changes, at most `limit`:
// its own k when some node has both in- and out-edges.
int32_t nextTopologyChange(const KmerPathGraph& g, int32_t limit);

}  // namespace GRAPH
