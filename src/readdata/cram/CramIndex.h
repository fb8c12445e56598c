// CramIndex.h: the index of a CRAM input, from its .crai or from a .bai whose
// virtual offsets are container offset << 16 | slice number.
#pragma once
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "readdata/bam/BamIndex.h"

#include "readdata/cram/CraiIndex.h"

// The names a CRAM's .crai is looked for under, in order, as samtools looks:
// "x.cram.crai", then the name without its extension, "x.crai".
std::vector<std::string> craiCandidates(const std::string& cramPath);

// Read-only once loaded; shared by the clones of its input.
class CramIndex : public BamIndexBase {
 public:
  struct IndexQueryResult : BamIndexBase::IndexQueryResult {
    CraiEntry* entry = nullptr;           // .crai form: where reading starts; not owned
    std::vector<BamIndex::Chunk> chunks;  // .bai form
  };

  // Where a read of a region starts. An index that lost a line (or a bin)
  // leads past the slices it no longer lists; a read never depends on it:
  // it starts just after the indexed slice that precedes, in the file, the
  // one the index answers (or at the first container when none does), unless
  // the index shows that nothing lies between the two. A slice of several
  // references may have lost the line of one and kept the others', leaving
  // no gap: when the slice before lies in a container of several references
  // and is listed for earlier references only (while the one the index
  // answers lists none before the region's), the read starts on it, and the
  // next reference's first slice in such a container is read rather than
  // taken to hold none of the region's reads. The slices a read starts
  // from are checked against their containers' headers: a slice the header
  // does not have, the answer listed for a reference its container does not
  // hold, a slice before it listed for a later reference, or listed for
  // references its container does not hold where that container holds a
  // later one's, is an index that cannot be trusted for the region; a slice
  // before listed so where its container holds the region's reference is
  // read.
  struct ReadStart {
    enum Kind {
      kNothing,    // no slice holds such reads
      kSlice,      // the slice (container, slice) the index answers
      kAfter,      // the slice after (container, slice): the index may lack what follows it
      kWalk,       // the containers from byte `container` on
      kUntrusted,  // the index names (container, slice) wrongly: `listedRef`, `heldRef`
    };
    Kind kind = kNothing;
    int64_t container = 0;
    int32_t slice = 0;        // .crai: its offset in the container; .bai: its number
    bool byLandmark = false;  // how `slice` names it
    // kAfter: where the index's answer lies, and whether it may hold the
    // region's reads (else it begins the next reference's in a container of
    // that reference alone, or is the end of the data, -1 when unknown: only
    // a slice between is read).
    int64_t answerContainer = -1;
    bool answerHolds = false;
    // kUntrusted: the reference the index lists the slice for, and the one
    // its container holds alone (kNoSuchSlice: the container has no slice
    // there).
    int32_t listedRef = 0, heldRef = 0;
    bool listedAfter = false;  // heldRef: a later contig the index lists a slice before this one for
  };
  static constexpr int32_t kNoSuchSlice = INT32_MIN;

  // What the header of a container says: the reference its reads are of
  // (-2: several, -1: none placed) and where its slices lie.
  struct ContainerFacts {
    int32_t ref = 0;
    std::vector<int32_t> landmarks;
  };

  // Loads the .crai (first, unless cram_index_crai_first is 0; the names of
  // craiCandidates in order) or cramPath + ".bai", checking the .crai's lines
  // against what the CRAM holds (`bounds`). Throws std::invalid_argument when
  // neither is there, std::runtime_error when the .crai is damaged, or is
  // empty while the CRAM holds records (`cramHasRecords`, asked only then).
  CramIndex(const std::string& cramPath, const CraiBounds& bounds, const std::function<bool()>& cramHasRecords);
  // An index of .crai lines already loaded (crai_load), which it owns.
  CramIndex(const std::string& cramPath, CraiEntry* entries, int count);
  ~CramIndex() override;

  void save() override;
  // 0, or 1 when the .crai has no entry for the contig.
  int query(int32_t tid, uint32_t beg, uint32_t end, BamIndexBase::IndexQueryResult* result) override;
  // Where a read of [beg, end) of tid (-1: the reads without a contig)
  // starts. `firstContainer`: where the containers begin, after the SAM
  // header; `dataEnd`: where they end (the end-of-file container; -1 when
  // unknown); `headerGap`: the fewest bytes that a container header and a
  // slice the index lost take together (0: the gap between two slices is
  // never taken to be a header alone); `containerAt`: the header of the
  // container at a byte the index names (it throws when none is there).
  ReadStart readStart(int32_t tid, uint32_t beg, uint32_t end, int64_t firstContainer, int64_t dataEnd,
                      int64_t headerGap, const std::function<const ContainerFacts&(int64_t)>& containerAt) const;
  // The first indexed slice of placed reads in the file (named as readStart
  // names slices); false when the index lists none.
  bool firstPlacedSlice(int64_t* container, int32_t* slice) const;

  int craiCount = 0;
  CraiEntry* craiEntries = nullptr;  // owned
  std::unique_ptr<BamIndex> baiIndex;
  std::string file;  // the index file loaded, as messages name it

 private:
  // An indexed slice.
  struct Slice {
    int64_t container;
    int32_t slice;  // .crai: its offset in the container; .bai: its number there
    int64_t end;    // .crai: where it ends, as its line says, from where `slice` counts; .bai: its chunk's end
    // The first and last of the references it is listed for, in the order
    // of a sorted file (sortKey).
    int32_t firstRef, lastRef;
    // Whether it is listed for more than one.
    bool several() const { return firstRef != lastRef; }
  };
  // Where a reference's reads lie in a sorted file: by reference id, the
  // reads without a contig (-1) last.
  static int32_t sortKey(int32_t ref) { return ref < 0 ? INT32_MAX : ref; }
  struct RefStart {
    int32_t ref;
    int64_t container;
    int32_t slice;
  };
  void listSlices();
  // The indexed slice before (container, slice) in the file, or null.
  const Slice* sliceBefore(int64_t container, int32_t slice) const;
  // The indexed slice at (container, slice); null when none is.
  const Slice* sliceAt(int64_t container, int32_t slice) const;
  // Whether the container has the slice (named as readStart names slices).
  bool hasSlice(const ContainerFacts& facts, int32_t slice) const;
  // Makes `r` say that the index names (container, slice) wrongly.
  static void untrusted(ReadStart& r, int64_t container, int32_t slice, int32_t listedRef, int32_t heldRef);
  // Whether the index shows that `p` is followed in the file by the slice at
  // (container, slice), with nothing between.
  bool followsDirectly(const Slice& p, int64_t container, int32_t slice, int64_t headerGap) const;

  std::vector<Slice> slices_;         // in file order
  std::vector<RefStart> refStarts_;   // .crai: each reference's first line, by reference (-1 last)
};
