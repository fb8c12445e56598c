// ReadNameFilter.h: keeps, drops or marks reads by name, from name lists given
// inline, in text files or in LMDB name databases (".db" files).
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "readdata/filter/ReadFilter.h"

class StringSetBase;

// Not registered: made in code, e.g. by duplicate marking with
// "read_name_file=a.db|b.db,exclude=true". Filled by setOptions on one thread
// before use; apply only reads the filter and the sets it owns.
class ReadNameFilter : public ReadFilter {
 public:
  ReadNameFilter();
  ~ReadNameFilter() override;

  // Groups separated by ";", each of ","-separated key=value items:
  //   include=true|false, exclude=true|false  which side the group's names go to
  //                                           (include by default; include decides
  //                                           when a group has both)
  //   mark_dup=...        excluded reads are flagged duplicates (0x400), not dropped
  //   read_name=A|B|...   names
  //   read_name_file=F|G  name files: ".db" files are LMDB name sets, others text
  //                       files with one name a line
  // Groups of one side share one in-memory set. Every problem is printed and
  // makes the result false; the sets made up to then stay. A ".db" file that
  // cannot be opened throws std::runtime_error.
  bool setOptions(const char* text) override;
  // Null when an exclude set has the name (or a flagged copy with mark_dup), or
  // when there are include sets and none has it; otherwise the read.
  std::unique_ptr<Read> apply(std::unique_ptr<Read> read) const override;

  const std::vector<std::unique_ptr<StringSetBase>>& includeSets() const { return includeSets_; }
  const std::vector<std::unique_ptr<StringSetBase>>& excludeSets() const { return excludeSets_; }
  std::uint32_t markFlags() const { return markFlags_; }

 private:
  std::vector<std::unique_ptr<StringSetBase>> includeSets_;
  std::vector<std::unique_ptr<StringSetBase>> excludeSets_;
  std::uint32_t markFlags_ = 0;
};
