// RunFiles.h: the one owner of every file a run writes.
//
// An output is written in a hidden folder of the run's own beside the file
// it replaces, and takes that file's name only when the run succeeds (the
// commit); a failing or stopped run leaves what was there as it was. The
// files a run makes for itself (shard parts, intermediates) are made in such
// a folder, or in the temporary folder. At the end the folders go whole, so a
// thread still writing finds no folder; only a run killed outright (SIGKILL)
// leaves them, named ".kestrova-unfinished-XXXXXX", to be deleted.
//
// Nothing outside this object opens, renames or removes a file the run
// writes: writers ask it for the name to write (nameToWrite) and remove only
// through it. Once the run is prepared, a name the run neither declared nor
// made is refused, so a writer reaching for a user's file fails loudly.
#pragma once
#include <memory>
#include <string>

class RunFiles {
 public:
  // The indexes a reader opens beside an output.
  enum class Index { kNone, kReads, kVariants };
  struct Output {
    std::string owner;  // who writes it, for messages: an algorithm's name
    std::string what;   // how messages call it: "output file", "--bam_output file"
    std::string path;
    Index index = Index::kNone;
    // Put in place only when it was opened for writing (a table some runs
    // do not write), else what was there stays.
    bool ifWritten = false;
    // "-" is standard output rather than a file named "-".
    bool dashIsStandardOutput = false;
    // Declared while its algorithm is built, to be written before the run
    // is prepared; the algorithm declares it again among its files.
    bool early = false;
  };

  // The process's one instance; never destroyed.
  static RunFiles& instance();

  // --- Start-up, one thread. ---
  // A file the run reads, with every index a reader may open beside it: no
  // output may be one of them.
  void declareInput(const std::string& path);
  // An output, with the indexes its kind puts beside it; the file it is
  // written under is made at once, so that it may be written before
  // prepare(). A declaration alike (owner, what and path) an early one
  // confirms it and gives it its place in the order prepare() checks; any
  // other path declared twice is one file for two outputs, which prepare()
  // refuses. False (with errno) when it cannot be made: prepare() reports it.
  bool declareOutput(const Output& output);
  // The stem of the run's temporary folder (--temp_dir and the job): prepare()
  // makes the folder as the stem with "_" and six random characters, under a
  // name no folder had, so that no other run's folder is taken (another
  // user's, or that of a run of the same process id in another PID
  // namespace sharing the mount), with the run's own folder inside; own files
  // made in it go in that folder, which goes whole at the end, the folder
  // after it.
  void setTemporaryFolder(const std::string& stem);
  // The folder prepare() made from that stem: the path to hand to makeFile;
  // empty before, or without a stem.
  std::string temporaryFolder() const;
  // Refuses an output that reaches an input or another output, or lies
  // where a reader would look for another output's index
  // (std::invalid_argument naming both); one that cannot be written or made,
  // or whose old index a reader may open for the new file and the run may
  // neither remove nor, where a new index takes its name, write over (a
  // folder, an input's index, another user's file in a sticky folder, a
  // mount point) (std::runtime_error naming it and why). Makes the temporary
  // folder, and guards the run from then on.
  void prepare();

  // --- During the run, any thread. ---
  // The name to open `path` under for writing: a declared output's file in
  // the run's folder, an own file, a stream as it is. Once prepared, any
  // other path gives "" with errno EPERM and a line on standard error, and an
  // output whose file someone removed gives "" with ENOENT.
  std::string nameToWrite(const std::string& path);
  // Where `path` holds what was written of it so far: its file in the run's
  // folder for a declared output, `path` itself otherwise.
  std::string nameOf(const std::string& path) const;
  // `message` with each own file made for a declared output (a part of it,
  // which the user never named) named as that output; as it is while
  // another thread holds the run's files.
  std::string withOutputNames(std::string message) const;
  // Whether writing `path` writes a file (indexed, removable), not a stream.
  bool writesToFile(const std::string& path) const;
  // A new empty file of the run's own, made exclusively: named after the
  // last component of `near` with "_" and six random characters before its
  // last `suffixLength` characters; in the run's folder inside `folder`, or
  // with an empty `folder` in the run's folder beside the file `near` is
  // named after (the longest declared output it begins with, else the file
  // `near` names itself), the current folder's for a stream. "" with errno
  // when it cannot be.
  std::string makeFile(const std::string& folder, const std::string& near, int suffixLength);
  // `made` + `suffix`, made exclusively beside `made`, an own file: for a
  // companion found by name. "" with errno when it cannot be.
  std::string makeCompanion(const std::string& made, const std::string& suffix);
  // Takes `made`, an own file, out of the run's hands for the user: as
  // `name` when nothing has that name, else under a hidden name of its own
  // beside the run's folder, its name cut to fit. Returns where it is kept,
  // or "" with errno when it cannot leave the run's folder (it then goes
  // with it).
  std::string keep(const std::string& made, const std::string& name);
  bool isOwnFile(const std::string& path) const;
  // Removes `path` when it is an own file; anything else stays.
  void removeOwnFile(const std::string& path);
  // The writer of output `path` has no result for it (it failed, or had
  // nothing to keep): what it wrote goes; at the commit the file it would
  // have replaced goes too. Outside a prepared run a writer used on its own
  // removes `path` when it is a regular file.
  void discardOutput(const std::string& path);

  // --- The end. ---
  // A successful run: each output's data and its indexes' reach the disk,
  // its old indexes that a reader (htslib's or htsjdk's) may open for the
  // new file are set aside (one that keeps its name but a new index takes
  // is copied aside and emptied, then written over), and it replaces its
  // file, its indexes beside it, and beside each name of a link to it where
  // an index stood, a link to its new index; one whose old index must stay
  // (see prepare) is not put in place. Then the folders' new names reach the
  // disk and the run's folders go. Failures are written on standard error,
  // one line each saying what became of the file and of the result, and the
  // rest are tried. False when any failed.
  bool commit();
  // A failing or stopped run: the run's folders go whole, nothing is
  // replaced, and nothing is made or written through this object after. An
  // end in the middle of the commit (a crash signal) leaves the output
  // being put in place its old file with its old indexes, or its new file
  // with its new ones. Bounded; safe from a signal handler.
  static void abandon() noexcept;

  // For a process that is no run (a test): forgets every declaration and
  // removes the run's folders, as if nothing had been declared.
  void reset();

 private:
  RunFiles();
  ~RunFiles();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// RunFiles::instance(), for short.
inline RunFiles& runFiles() { return RunFiles::instance(); }
