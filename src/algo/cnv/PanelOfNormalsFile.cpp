// PanelOfNormalsFile.cpp: the HDF5 layout of the panel of normals, its writer
// and its checked reader. The only user of HDF5 in the layer, through the C
// library opened at first use (Hdf5Library.h).
#include "algo/cnv/PanelOfNormalsFile.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include "algo/cnv/ContigNames.h"
#include "algo/cnv/Hdf5Library.h"
#include "algo/cnv/PanelOfNormals.h"
#include "algo/cnv/Transpose.h"
#include "base/ErrorFormatCatalog.h"

namespace cnv {

namespace {

// Saves a panel of normals to one HDF5 file and loads it back, checking on the way in that lists,
// names and matrices agree in size. Both public functions fetch the library first and run inside a
// try block that turns failed HDF5 calls into messages with a cause. One file object per save or
// load owns the open file and a block buffer, and every other HDF5 id sits in a self-closing
// holder. Matrices held as targets by samples are stored transposed, so each direction moves
// blocks of whole dataset rows and rearranges them. Loading fixes the expected shapes from the
// text lists before it reads any matrix values.
constexpr double kFileVersion = 6.0;

// A 1-D double dataset as read: its dimensions and its values.
struct Doubles {
  // The lengths as the file gives them, in HDF5's own size type; readDoubles refuses a dataset
  // whose number of dimensions differs from the rank its caller asked for.
  std::vector<hsize_t> dims;
  std::vector<double> values;
};

// A failed HDF5 call: "<function> failed", the detail the messages have always
// carried.
struct Hdf5Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// `result` when it is not negative; Hdf5Failure naming `function` otherwise.
template <class T>
T check(T result, const char* function) {
  // HDF5 reports failure as a negative value in ids, status codes, yes/no answers and type classes
  // alike, so one test serves them all. Calls that report failure as 0, such as H5Tget_size, need
  // their own test.
  if (result < 0) throw Hdf5Failure(std::string(function) + " failed");
  return result;
}

// An HDF5 id that closes itself, on every path, with its kind's close function.
class Id {
 public:
  Id() = default;
  // A negative id throws from check before the object exists, so no destructor runs and nothing is
  // closed. A constructed Id thus holds a valid id together with the function that closes it.
  Id(hid_t id, herr_t (*close)(hid_t), const char* function) : id_(check(id, function)), close_(close) {}
  Id(Id&& other) noexcept : id_(std::exchange(other.id_, -1)), close_(other.close_) {}
  // The id already held is closed before the new one is taken over, and the source is left at -1
  // so that only one object closes it. This is how file_ and MatrixData::ds, which start empty,
  // receive their ids.
  Id& operator=(Id&& other) noexcept {
    reset();
    id_ = std::exchange(other.id_, -1);
    close_ = other.close_;
    return *this;
  }
  ~Id() { reset(); }

  hid_t get() const { return id_; }
  // Gives up ownership: the caller must close the returned id, and the destructor then finds -1
  // and does nothing.
  hid_t release() { return std::exchange(id_, -1); }
  void reset() {
    // The close result is dropped because this runs in destructors, possibly while another
    // exception is on its way. Where a failed close matters, as for the file itself,
    // PanelOfNormalsFile::close checks it.
    if (id_ >= 0) close_(id_);
    id_ = -1;
  }

 private:
  hid_t id_ = -1;
  herr_t (*close_)(hid_t) = nullptr;
};

// An open 2-D double dataset, read later a block of rows at a time.
struct MatrixData {
  // Keeps the dataset open between openMatrix and the later read, so the caller can compare rows
  // and cols with the name lists before allocating or reading anything.
  Id ds;
  std::size_t rows = 0;
  std::size_t cols = 0;
};

// One open file for one save or one load; closed on every path.
class PanelOfNormalsFile {
 public:
  PanelOfNormalsFile(const Hdf5Library& h5, const std::string& path, unsigned flags)
      : h5_(h5), path_(path) {
    // The library's own report of a failure goes nowhere: every failure here
    // is reported once, as an exception.
    h5_.Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    // The truncate bit alone decides between creating and opening. Creating empties a file already
    // at that path, so a save never merges with older contents, while a load passes the read-only
    // flag and takes the other branch.
    const hid_t id = (flags & H5F_ACC_TRUNC) != 0
                         ? h5_.Fcreate(path.c_str(), flags, H5P_DEFAULT, H5P_DEFAULT)
                         : h5_.Fopen(path.c_str(), flags, H5P_DEFAULT);
    // Tested before the id goes into its holder, so that a file that cannot be opened gives
    // std::invalid_argument. The holder's own check would throw Hdf5Failure, which the public
    // functions turn into std::runtime_error.
    if (id < 0) throw std::invalid_argument("Failed to open Panel of Normals input file.");
    file_ = Id(id, h5_.Fclose, "H5Fopen");
  }
  PanelOfNormalsFile(const PanelOfNormalsFile&) = delete;
  PanelOfNormalsFile& operator=(const PanelOfNormalsFile&) = delete;

  // Releasing the id first means the destructor will not close it a second time, even when check
  // throws. Calling this explicitly at the end matters because buffered data may reach the disk
  // only at the close, and the destructor would lose that error. No other method may be used
  // afterwards.
  void close() { check(h5_.Fclose(file_.release()), "H5Fclose"); }
  const std::string& path() const { return path_; }

  // Writers. A dataset that exists already is left as it is (the one that two
  // writers share, "/num_target_cols/values", is thus written once); an empty
  // one is left out, and its group with it.
  void writeDoubles(const std::string& group, const std::string& dataset, const double* values,
                    std::vector<hsize_t> dims) {
    // A single zero dimension makes the dataset empty. Returning before prepare is what keeps an
    // unused group from being created.
    for (hsize_t d : dims)
      if (d == 0) return;
    // The group has to exist before createDataset runs, since a dataset is created with default
    // link properties and HDF5 does not then make the missing groups of its path.
    if (!prepare(group, dataset)) return;
    Id space = newSpace(static_cast<int>(dims.size()), dims.data());
    Id ds = createDataset(dataset, h5_.nativeDouble, space);
    check(h5_.Dwrite(ds.get(), h5_.nativeDouble, H5S_ALL, H5S_ALL, H5P_DEFAULT, values), "H5Dwrite");
  }

  void writeStrings(const std::string& group, const std::string& dataset,
                    const std::vector<std::string>& strings) {
    // The pointers borrow the text of the caller's strings, which stays in place for the length of
    // this call, so only the pointer array is allocated.
    std::vector<const char*> pointers;
    pointers.reserve(strings.size());
    for (const std::string& s : strings) pointers.push_back(s.c_str());
    writeStrings(group, dataset, pointers);
  }

  // The texts are written where they stand: no copies of a large target list.
  void writeStrings(const std::string& group, const std::string& dataset,
                    const std::vector<const char*>& strings) {
    if (strings.empty() || !prepare(group, dataset)) return;
    const hsize_t n = strings.size();
    Id space = newSpace(1, &n);
    Id type = variableString();
    Id ds = createDataset(dataset, type.get(), space);
    // For a variable-length string type HDF5 expects an array of char pointers and follows each to
    // its terminating null, which is why the pointer array itself is passed as the data.
    check(h5_.Dwrite(ds.get(), type.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, strings.data()), "H5Dwrite");
  }

  // Matrices go out a block of dataset rows at a time through one reused
  // buffer: a whole-matrix copy of a large panel would cost more in fresh
  // pages than the copying itself.
  void writeMatrix(const std::string& group, const std::string& dataset, const Matrix* m) {
    // A matrix the panel does not have is skipped without an error, and neither its group nor its
    // dataset is created.
    if (m == nullptr) return;
    const std::size_t rows = m->rows(), cols = m->cols();
    // Row-major storage already has the order of an HDF5 dataset, so it goes out in one call with
    // no buffer. The other kinds have to be rearranged and go through writeRows.
    if (const auto* rowMajor = dynamic_cast<const RowMajorMatrix*>(m)) {
      writeDoubles(group, dataset, rowMajor->data().data(), {rows, cols});
      return;
    }
    const auto* columnMajor = dynamic_cast<const ColumnMajorMatrix*>(m);
    writeRows(group, dataset, rows, cols, [&](std::size_t r0, std::size_t n, double* out) {
      if (columnMajor != nullptr) {
        // Tiles of columns: the reads of one tile and its writes stay in cache.
        const double* data = columnMajor->data().data();
        for (std::size_t c0 = 0; c0 < cols; c0 += kTransposeTile) {
          const std::size_t c1 = std::min(cols, c0 + kTransposeTile);
          // The source index steps by whole columns while the target index steps by whole rows.
          // With rows = 100, cols = 8, r0 = 20, r = 3 and c = 2, out[26] receives data[223], the
          // element of row 23 and column 2.
          for (std::size_t r = 0; r < n; ++r)
            for (std::size_t c = c0; c < c1; ++c) out[r * cols + c] = data[c * rows + r0 + r];
        }
      } else {
        // Any other kind of matrix is read element by element through get, which needs no
        // knowledge of its storage. Here r counts within the block, so r0 has to be added to name
        // the matrix row.
        for (std::size_t r = 0; r < n; ++r)
          for (std::size_t c = 0; c < cols; ++c)
            out[r * cols + c] = m->get(static_cast<int>(r0 + r), static_cast<int>(c));
      }
    });
  }

  void writeMatrixTransposed(const std::string& group, const std::string& dataset,
                             const Matrix* m) {
    if (m == nullptr) return;
    // These are the matrix's own dimensions; they are swapped in the writeRows call below, so a
    // matrix of 1000 targets by 40 samples becomes a dataset of shape [40, 1000].
    const std::size_t rows = m->rows(), cols = m->cols();
    const auto* columnMajor = dynamic_cast<const ColumnMajorMatrix*>(m);
    const auto* perRow = dynamic_cast<const TargetWeightMatrix*>(m);
    // Dataset row c is the matrix's column c.
    writeRows(group, dataset, cols, rows, [&](std::size_t c0, std::size_t n, double* out) {
      if (columnMajor != nullptr) {
        // Consecutive columns lie next to each other in column-major storage and are exactly the
        // dataset rows wanted, so one copy does the transposition. With rows = 4, c0 = 2 and n = 3
        // it copies 12 values starting at index 8.
        std::copy_n(columnMajor->data().data() + c0 * rows, n * rows, out);
      } else if (perRow != nullptr) {
        // Each matrix row is a separate array here, so the rows are taken in tiles: every output
        // row of the block is filled for one group of matrix rows before the next group is
        // touched.
        for (std::size_t t0 = 0; t0 < rows; t0 += kTransposeTile) {
          const std::size_t t1 = std::min(rows, t0 + kTransposeTile);
          for (std::size_t c = 0; c < n; ++c)
            for (std::size_t r = t0; r < t1; ++r)
              out[c * rows + r] = perRow->row(static_cast<int>(r))[c0 + c];
        }
      } else {
        for (std::size_t c = 0; c < n; ++c)
          for (std::size_t r = 0; r < rows; ++r)
            out[c * rows + r] = m->get(static_cast<int>(r), static_cast<int>(c0 + c));
      }
    });
  }

  void writeTargets(const std::string& group, const std::string& dataset,
                    const std::vector<NamedInterval>& targets) {
    // Returning here also leaves out the shared column count, which is thus present only if at
    // least one target list was written.
    if (targets.empty()) return;
    // The numbers of all targets in one arena, each null-terminated, then
    // pointers to them beside the contig texts.
    std::vector<char> numbers(targets.size() * 2 * 11);
    // Each target adds three entries, contig, start and end, and buildTargets relies on that
    // grouping. A target on contig "1" with start 100 and end 200 becomes "1", "101", "200": the
    // stored start counts from 1, the one in memory from 0.
    std::vector<const char*> strings;
    strings.reserve(3 * targets.size());
    char* at = numbers.data();
    for (const NamedInterval& t : targets) {
      strings.push_back(t.contig);
      for (std::uint32_t v : {t.start + 1u, t.end}) {
        // The pointer is taken before the digits are written, so it marks the start of this
        // number. It stays valid because the arena has its full size from the outset and never
        // grows.
        strings.push_back(at);
        // The largest 32-bit value, 4294967295, has ten digits, so the conversion fits in the ten
        // bytes offered and the eleventh reserved for each number takes the null.
        at = std::to_chars(at, at + 10, v).ptr;
        *at++ = '\0';
      }
    }
    // The number of strings per target, stored as a double like the file's other numbers. Each
    // target list asks for it to be written, and prepare lets only the first request through.
    const double cols = 3.0;
    writeDoubles("/num_target_cols", "/num_target_cols/values", &cols, {1});
    writeStrings(group, dataset, strings);
  }

  void writeTargetNames(const std::string& group, const std::string& dataset,
                        const std::vector<NamedInterval>& targets) {
    // The name pointers borrow from the targets, in the same order as the target list written
    // beside them; the reader pairs names and targets by position alone.
    std::vector<const char*> names;
    names.reserve(targets.size());
    for (const NamedInterval& t : targets) names.push_back(t.name.c_str());
    writeStrings(group, dataset, names);
  }

  // Readers: false when the dataset is not there; a dataset of the wrong kind
  // or rank throws std::runtime_error naming it.
  bool readStrings(const std::string& dataset, std::vector<std::string>& out) {
    // A missing dataset is only noted on stderr here; the caller decides whether it is an error.
    // That differs from a dataset that is present but empty, which returns true with an empty
    // list.
    if (!exists(dataset)) {
      std::fprintf(stderr, "Dataset at %s is not found.\n", dataset.c_str());
      return false;
    }
    Id ds = openDataset(dataset);
    Id fileType = typeOf(ds);
    if (check(h5_.Tget_class(fileType.get()), "H5Tget_class") != H5T_STRING)
      fail(dataset, "does not hold strings");
    Id space = spaceOf(ds);
    const std::vector<hsize_t> dims = dimensions(space);
    if (dims.size() != 1) fail(dataset, "is not a list");
    const hsize_t n = dims[0];
    out.clear();
    out.reserve(n);
    if (n == 0) return true;
    Id memSpace = newSpace(1, &n);
    if (check(h5_.Tis_variable_str(fileType.get()), "H5Tis_variable_str") > 0) {
      Id memType = variableString();
      // Reading with the character set that the file declares avoids asking HDF5 to convert
      // between sets, so names marked as UTF-8 come through as their stored bytes.
      check(h5_.Tset_cset(memType.get(), check(h5_.Tget_cset(fileType.get()), "H5Tget_cset")),
            "H5Tset_cset");
      // H5Dread allocates each string and puts its address here. The texts are copied into `out`
      // first and then handed back to the library by H5Dvlen_reclaim; swapping those steps would
      // copy freed memory. An entry left null becomes an empty string, which keeps the positions
      // aligned with other lists.
      std::vector<char*> buffer(n, nullptr);
      check(h5_.Dread(ds.get(), memType.get(), memSpace.get(), space.get(), H5P_DEFAULT, buffer.data()),
            "H5Dread");
      for (char* s : buffer) out.emplace_back(s != nullptr ? s : "");
      check(h5_.Dvlen_reclaim(memType.get(), memSpace.get(), H5P_DEFAULT, buffer.data()),
            "H5Dvlen_reclaim");
    } else {
      // Fixed-size strings, as some writers of this layout store names.
      const std::size_t size = h5_.Tget_size(fileType.get());
      // This call signals failure with 0 rather than a negative value, so check cannot be used. A
      // zero size would also leave the buffer without any room.
      if (size == 0) throw Hdf5Failure("H5Tget_size failed");
      std::vector<char> buffer(n * size);
      check(h5_.Dread(ds.get(), fileType.get(), memSpace.get(), space.get(), H5P_DEFAULT, buffer.data()),
            "H5Dread");
      for (hsize_t i = 0; i < n; ++i) {
        const char* s = buffer.data() + i * size;
        // A fixed-size field need not end in a null when its text fills it. With a size of 8,
        // "chr1" followed by four nulls gives 4 characters, and a full 8-character name gives all
        // 8 without reading into the next field.
        out.emplace_back(s, strnlen(s, size));
      }
    }
    return true;
  }

  // `quiet` silences only the note about a missing dataset; a wrong type or rank still throws.
  // Integers are accepted as well as floating-point numbers, since H5Dread converts them to the
  // double type it is given.
  bool readDoubles(const std::string& dataset, std::size_t rank, Doubles& out, bool quiet) {
    if (!exists(dataset)) {
      if (!quiet) std::fprintf(stderr, "Dataset at %s is not found.\n", dataset.c_str());
      return false;
    }
    Id ds = openDataset(dataset);
    const H5T_class_t kind = typeClass(ds);
    if (kind != H5T_FLOAT && kind != H5T_INTEGER) fail(dataset, "does not hold numbers");
    Id space = spaceOf(ds);
    out.dims = dimensions(space);
    if (out.dims.size() != rank)
      fail(dataset, rank == 1 ? "is not a list of numbers" : "is not a matrix");
    // The product of all dimensions is the number of values, so a zero anywhere gives an empty
    // vector and the read is skipped.
    std::size_t count = 1;
    for (hsize_t d : out.dims) count *= d;
    out.values.assign(count, 0.0);
    if (count > 0)
      check(h5_.Dread(ds.get(), h5_.nativeDouble, space.get(), space.get(), H5P_DEFAULT,
                      out.values.data()),
            "H5Dread");
    return true;
  }

  bool openMatrix(const std::string& dataset, MatrixData& out) {
    if (!exists(dataset)) {
      std::fprintf(stderr, "Dataset at %s is not found.\n", dataset.c_str());
      return false;
    }
    // The dataset is opened and stays open, but no values are read; readRows or readAll fetches
    // them once the caller has accepted the shape.
    out.ds = openDataset(dataset);
    const H5T_class_t kind = typeClass(out.ds);
    if (kind != H5T_FLOAT && kind != H5T_INTEGER) fail(dataset, "does not hold numbers");
    const std::vector<hsize_t> dims = dimensions(spaceOf(out.ds));
    if (dims.size() != 2) fail(dataset, "is not a matrix");
    out.rows = dims[0];
    out.cols = dims[1];
    return true;
  }

  // Hands the dataset's rows to use(row0, n, values) a block at a time, the
  // values of rows row0..row0+n-1 row by row.
  template <class Use>
  void readRows(const MatrixData& m, Use use) {
    if (m.rows == 0 || m.cols == 0) return;
    Id fileSpace = spaceOf(m.ds);
    // The block is as many whole rows as fit in kBlockValues, and at least one however wide the
    // matrix is. With 200000 columns that is 4194304 / 200000 = 20 rows, so 50 rows are read as
    // 20, 20 and 10.
    const std::size_t block = std::max<std::size_t>(1, kBlockValues / m.cols);
    buffer_.resize(std::min(m.rows, block) * m.cols);
    for (std::size_t r0 = 0; r0 < m.rows; r0 += block) {
      const std::size_t n = std::min(block, m.rows - r0);
      const hsize_t offset[2] = {r0, 0};
      const hsize_t count[2] = {n, m.cols};
      select(fileSpace, offset, count);
      // The memory side describes just this block, so values land from the start of buffer_
      // whatever r0 is. Its size follows n because the last block may be shorter than the others.
      Id memSpace = newSpace(2, count);
      check(h5_.Dread(m.ds.get(), h5_.nativeDouble, memSpace.get(), fileSpace.get(), H5P_DEFAULT,
                      buffer_.data()),
            "H5Dread");
      // The pointer is valid only during the callback, as the next block overwrites the same
      // buffer. The callback must not start another readRows or writeRows on this object, which
      // would reuse or move it.
      use(r0, n, static_cast<const double*>(buffer_.data()));
    }
  }

  // The whole dataset, row by row, straight into `out`.
  void readAll(const MatrixData& m, double* out) {
    // No bounds are known here: the caller must provide room for rows * cols doubles, and its
    // storage order must equal the dataset's for the result to make sense.
    if (m.rows > 0 && m.cols > 0)
      check(h5_.Dread(m.ds.get(), h5_.nativeDouble, H5S_ALL, H5S_ALL, H5P_DEFAULT, out), "H5Dread");
  }

  // Throws a plain std::runtime_error, not Hdf5Failure, so the message naming file and dataset
  // passes unchanged through the catch clauses of the public functions.
  [[noreturn]] void fail(const std::string& dataset, const std::string& what) const {
    throw std::runtime_error("Panel of Normals input file " + path_ + ": dataset " + dataset +
                             " " + what + ".");
  }

 private:
  bool exists(const std::string& path) {
    // Every dataset sits in a group of the root: look for the group first, as
    // the link test fails on a missing intermediate group.
    const std::size_t slash = path.rfind('/');
    // For "/version/values" this tests "/version" first. A name directly below the root has its
    // only slash at position 0 and needs no such test. An error from the link test counts as
    // missing, just like a plain no.
    if (slash != 0 && slash != std::string::npos &&
        h5_.Lexists(file_.get(), path.substr(0, slash).c_str(), H5P_DEFAULT) <= 0)
      return false;
    return h5_.Lexists(file_.get(), path.c_str(), H5P_DEFAULT) > 0;
  }

  // A 2-D double dataset of rows x cols written in blocks of whole rows:
  // fill(row0, n, out) puts rows row0..row0+n-1 into out, row by row.
  template <class Fill>
  void writeRows(const std::string& group, const std::string& dataset, std::size_t rows,
                 std::size_t cols, Fill fill) {
    // The emptiness test comes first so that no group is created for an empty matrix, and it also
    // rules out a division by zero when the block size is worked out below.
    if (rows == 0 || cols == 0 || !prepare(group, dataset)) return;
    const hsize_t dims[2] = {rows, cols};
    Id fileSpace = newSpace(2, dims);
    Id ds = createDataset(dataset, h5_.nativeDouble, fileSpace);
    const std::size_t block = std::max<std::size_t>(1, kBlockValues / cols);
    buffer_.resize(std::min(rows, block) * cols);
    for (std::size_t r0 = 0; r0 < rows; r0 += block) {
      const std::size_t n = std::min(block, rows - r0);
      // The buffer is overwritten for every block, so fill must set all n * cols values; any it
      // left out would go to the file with the previous block's numbers.
      fill(r0, n, buffer_.data());
      const hsize_t offset[2] = {r0, 0};
      const hsize_t count[2] = {n, cols};
      select(fileSpace, offset, count);
      Id memSpace = newSpace(2, count);
      check(h5_.Dwrite(ds.get(), h5_.nativeDouble, memSpace.get(), fileSpace.get(), H5P_DEFAULT,
                       buffer_.data()),
            "H5Dwrite");
    }
  }

  // Creates the group when it is missing; false when the dataset exists.
  bool prepare(const std::string& group, const std::string& dataset) {
    // The temporary Id closes the new group at once. The group remains in the file, and later
    // calls reach it by its full path instead of through an open handle.
    if (h5_.Lexists(file_.get(), group.c_str(), H5P_DEFAULT) <= 0)
      Id(h5_.Gcreate2(file_.get(), group.c_str(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT),
         h5_.Gclose, "H5Gcreate2");
    return h5_.Lexists(file_.get(), dataset.c_str(), H5P_DEFAULT) <= 0;
  }

  // Passing no maximum dimensions fixes the size: datasets made with this space cannot be extended
  // later.
  Id newSpace(int rank, const hsize_t* dims) {
    return Id(h5_.Screate_simple(rank, dims, nullptr), h5_.Sclose, "H5Screate_simple");
  }

  // The type of the names: variable-length null-terminated ASCII strings.
  Id variableString() {
    // The library's predefined string type may not be modified, so a copy is made and its size set
    // to variable; the returned Id closes that copy.
    Id type(h5_.Tcopy(h5_.cString), h5_.Tclose, "H5Tcopy");
    check(h5_.Tset_size(type.get(), H5T_VARIABLE), "H5Tset_size");
    return type;
  }

  Id createDataset(const std::string& dataset, hid_t type, const Id& space) {
    return Id(h5_.Dcreate2(file_.get(), dataset.c_str(), type, space.get(), H5P_DEFAULT,
                           H5P_DEFAULT, H5P_DEFAULT),
              h5_.Dclose, "H5Dcreate2");
  }

  Id openDataset(const std::string& dataset) {
    return Id(h5_.Dopen2(file_.get(), dataset.c_str(), H5P_DEFAULT), h5_.Dclose, "H5Dopen2");
  }

  Id spaceOf(const Id& ds) { return Id(h5_.Dget_space(ds.get()), h5_.Sclose, "H5Dget_space"); }

  Id typeOf(const Id& ds) { return Id(h5_.Dget_type(ds.get()), h5_.Tclose, "H5Dget_type"); }

  H5T_class_t typeClass(const Id& ds) { return check(h5_.Tget_class(typeOf(ds).get()), "H5Tget_class"); }

  void select(const Id& space, const hsize_t* offset, const hsize_t* count) {
    // H5S_SELECT_SET replaces any earlier selection, which lets one file space serve every block
    // of a matrix. An offset of {20, 0} with a count of {10, 8} selects rows 20 to 29 over eight
    // columns.
    check(h5_.Sselect_hyperslab(space.get(), H5S_SELECT_SET, offset, nullptr, count, nullptr),
          "H5Sselect_hyperslab");
  }

  std::vector<hsize_t> dimensions(const Id& space) {
    // check throws on a negative rank before it could be converted into an enormous vector size. A
    // scalar has rank 0 and gives an empty list, which the callers' rank tests then refuse.
    std::vector<hsize_t> dims(check(h5_.Sget_simple_extent_ndims(space.get()), "H5Sget_simple_extent_ndims"));
    if (!dims.empty())
      check(h5_.Sget_simple_extent_dims(space.get(), dims.data(), nullptr), "H5Sget_simple_extent_dims");
    return dims;
  }

  // Values per block of matrix rows moved through buffer_: 32 MiB, enough
  // rows of a large panel that scattering them into place stays cache-friendly.
  static constexpr std::size_t kBlockValues = std::size_t{1} << 22;

  // Held by reference, so the library table must outlive this object; the destructor still calls
  // close functions taken from it.
  const Hdf5Library& h5_;
  std::string path_;
  Id file_;
  // Shared by readRows and writeRows and kept between matrices, so its memory is reused. Its
  // contents mean nothing once a block has been handled.
  std::vector<double> buffer_;
};

void writeFile(const Hdf5Library& h5, const PanelOfNormals& p, const std::string& path) {
  PanelOfNormalsFile f(h5, path, H5F_ACC_TRUNC);
  static const std::vector<NamedInterval> kNone;
  const std::vector<NamedInterval>& controlTargets =
      p.fntControlMatrix ? p.fntControlMatrix->targets() : kNone;
  const std::vector<NamedInterval>& panelTargets = p.logNormals ? p.logNormals->targets() : kNone;
  f.writeDoubles("/version", "/version/values", &kFileVersion, {1});
  f.writeTargets("/targets", "/targets/block0_values", controlTargets);
  f.writeTargets("/raw_targets", "/raw_targets/block0_values", p.rawTargets);
  f.writeTargets("/log_normals_targets", "/log_normals_targets/block0_values", panelTargets);
  f.writeDoubles("/target_factors", "/target_factors/values", p.targetFactors.data(),
                 {p.targetFactors.size()});
  // Limits the count to what the vector really holds and treats a negative numTargets as 0. With
  // 500 variances and numTargets 480, the first 480 are written.
  const std::size_t numVariances =
      std::min(p.targetVariances.size(), static_cast<std::size_t>(std::max(p.numTargets, 0)));
  f.writeDoubles("/target_variances", "/target_variances/block0_values", p.targetVariances.data(),
                 {numVariances});
  // These three are transposed because the file keeps one row per sample or eigen-sample. The two
  // pseudo-inverses already have that orientation in memory and go out as they are.
  f.writeMatrixTransposed("/fnt_control_matrix", "/fnt_control_matrix/block0_values",
                          p.fntControlMatrix.get());
  f.writeMatrixTransposed("/log_normals", "/log_normals/block0_values", p.logNormals.get());
  f.writeMatrix("/log_normals_pinv", "/log_normals_pinv/block0_values", p.logNormalsPinv.get());
  f.writeMatrixTransposed("/reduced_pon", "/reduced_pon/block0_values", p.reducedPon.get());
  f.writeMatrix("/reduced_pon_pinv", "/reduced_pon_pinv/block0_values", p.reducedPonPinv.get());
  f.writeTargetNames("/target_factors", "/target_factors/index", controlTargets);
  f.writeTargetNames("/raw_targets", "/raw_targets/index", p.rawTargets);
  f.writeTargetNames("/reduced_pon", "/reduced_pon/axis1", panelTargets);
  if (p.fntControlMatrix)
    f.writeStrings("/fnt_control_matrix", "/fnt_control_matrix/axis0",
                   p.fntControlMatrix->sampleNames());
  if (p.logNormals)
    f.writeStrings("/log_normals", "/log_normals/block0_items", p.logNormals->sampleNames());
  // The loader sets numSingularValues to -1 when the file has no such dataset. That gives 0 here,
  // the dataset is left out again, and so the absence survives a load and a save.
  const std::size_t numSingular = p.numSingularValues > 0
                                      ? std::min(p.singularValues.size(),
                                                 static_cast<std::size_t>(p.numSingularValues))
                                      : 0;
  f.writeDoubles("/log_normals_singular_values", "/log_normals_singular_values/block0_values",
                 p.singularValues.data(), {numSingular});
  f.close();
}

// Targets from a list of three strings per target and their names; strings
// that do not make a whole triple at the end are ignored.
std::vector<NamedInterval> buildTargets(PanelOfNormalsFile& f, const std::vector<std::string>& list,
                                        const std::vector<std::string>& names,
                                        const std::string& namesDataset) {
  // Integer division drops an incomplete triple: seven strings make two targets. The number of
  // names is compared with this count, not with the length of the raw list.
  const std::size_t n = list.size() / 3;
  if (names.size() != n)
    f.fail(namesDataset, "names " + std::to_string(names.size()) + " targets, but the target list has " +
                             std::to_string(n));
  std::vector<NamedInterval> targets(n);
  for (std::size_t i = 0; i < n; ++i) {
    targets[i].contig = internContigName(list[3 * i]);
    // The file counts starts from 1 and memory from 0, while the end is the same number in both.
    // "101" and "200" become start 100 and end 200, which writeTargets turns back into the same
    // texts.
    targets[i].start = static_cast<std::uint32_t>(std::strtol(list[3 * i + 1].c_str(), nullptr, 10) - 1);
    targets[i].end = static_cast<std::uint32_t>(std::strtol(list[3 * i + 2].c_str(), nullptr, 10));
    targets[i].name = names[i];
  }
  return targets;
}

void requireShape(PanelOfNormalsFile& f, const std::string& dataset, const MatrixData& d,
                  std::size_t rows, std::size_t cols, const char* rowsAre, const char* colsAre) {
  if (d.rows != rows || d.cols != cols)
    f.fail(dataset, "has shape [" + std::to_string(d.rows) + ", " + std::to_string(d.cols) +
                        "] but the file has " + std::to_string(rows) + " " + rowsAre + " and " +
                        std::to_string(cols) + " " + colsAre);
}

void requireLength(PanelOfNormalsFile& f, const std::string& dataset, std::size_t have,
                   std::size_t want, const char* what) {
  if (have != want)
    f.fail(dataset, "holds " + std::to_string(have) + " values for " + std::to_string(want) + " " +
                        what);
}

// A file matrix [samples, targets] as a TargetWeightMatrix of targets x samples.
std::unique_ptr<TargetWeightMatrix> readTransposedCounts(PanelOfNormalsFile& f, const MatrixData& d) {
  const std::size_t samples = d.rows, targets = d.cols;
  // One vector per target, each sized for all samples in advance, so that the block callback can
  // store by index in any order; the whole set is then moved into the matrix.
  std::vector<std::vector<double>> rows(targets, std::vector<double>(samples));
  f.readRows(d, [&](std::size_t s0, std::size_t n, const double* values) {
    for (std::size_t t0 = 0; t0 < targets; t0 += kTransposeTile) {
      const std::size_t t1 = std::min(targets, t0 + kTransposeTile);
      // Here s counts within the block and s0 + s is the sample's place in the matrix. With 1000
      // targets, s0 = 20, s = 3 and t = 7, values[3007] goes to rows[7][23].
      for (std::size_t s = 0; s < n; ++s)
        for (std::size_t t = t0; t < t1; ++t) rows[t][s0 + s] = values[s * targets + t];
    }
  });
  return std::make_unique<TargetWeightMatrix>(static_cast<int>(targets), static_cast<int>(samples),
                                              std::move(rows));
}

// A file matrix in natural orientation as a RowMajorMatrix, read into place.
std::unique_ptr<RowMajorMatrix> readRowMajor(PanelOfNormalsFile& f, const MatrixData& d) {
  auto m = std::make_unique<RowMajorMatrix>(static_cast<int>(d.rows), static_cast<int>(d.cols));
  f.readAll(d, m->data().data());
  return m;
}

// A file matrix in natural orientation as a ColumnMajorMatrix of the same shape.
std::unique_ptr<ColumnMajorMatrix> readNatural(PanelOfNormalsFile& f, const MatrixData& d) {
  auto m = std::make_unique<ColumnMajorMatrix>(static_cast<int>(d.rows), static_cast<int>(d.cols));
  double* data = m->data().data();
  const std::size_t rows = d.rows, cols = d.cols;
  f.readRows(d, [&](std::size_t r0, std::size_t n, const double* values) {
    for (std::size_t c0 = 0; c0 < cols; c0 += kTransposeTile) {
      const std::size_t c1 = std::min(cols, c0 + kTransposeTile);
      // The reverse of the rearrangement in writeMatrix: with rows = 100, cols = 8, r0 = 20, r = 3
      // and c = 2, values[26] goes to data[223].
      for (std::size_t r = 0; r < n; ++r)
        for (std::size_t c = c0; c < c1; ++c) data[c * rows + r0 + r] = values[r * cols + c];
    }
  });
  return m;
}

std::unique_ptr<PanelOfNormals> readFile(const Hdf5Library& h5, const std::string& path) {
  PanelOfNormalsFile f(h5, path, H5F_ACC_RDONLY);
  auto p = std::make_unique<PanelOfNormals>();
  // Throws a plain std::runtime_error, so these messages reach the caller as written instead of
  // being wrapped like a failed HDF5 call.
  auto require = [](bool ok, const char* message) {
    if (!ok) throw std::runtime_error(message);
  };
  Doubles version;
  require(f.readDoubles("/version/values", 1, version, true) && !version.values.empty(),
          "Failed to load version from Panel of Normals input file.\n");
  // The number is kept in the panel but not compared with kFileVersion here, and a later save
  // writes kFileVersion whatever this field holds.
  p->version = version.values[0];

  std::vector<std::string> controlNames, rawNames, panelNames, controlList, rawList, panelList,
      controlSamples, panelSamples;
  require(f.readStrings("/target_factors/index", controlNames),
          "Failed to load target names from Panel of Normals input file.\n");
  require(f.readStrings("/raw_targets/index", rawNames),
          "Failed to load raw target names from Panel of Normals input file.\n");
  require(f.readStrings("/reduced_pon/axis1", panelNames),
          "Failed to load panel target names from Panel of Normals input file.\n");
  require(f.readStrings("/targets/block0_values", controlList),
          "Failed to load target list from Panel of Normals input file.\n");
  require(f.readStrings("/raw_targets/block0_values", rawList),
          "Failed to load raw target list from Panel of Normals input file.\n");
  require(f.readStrings("/log_normals_targets/block0_values", panelList),
          "Failed to load panel target list from Panel of Normals input file.\n");
  require(f.readStrings("/fnt_control_matrix/axis0", controlSamples),
          "Failed to load sample names from Panel of Normals input file.\n");
  require(f.readStrings("/log_normals/block0_items", panelSamples),
          "Failed to load panel sample names from Panel of Normals input file.\n");

  Doubles factors, variances;
  require(f.readDoubles("/target_factors/values", 1, factors, true),
          "Failed to load target factors (raw target count medians values) from Panel of Normals "
          "input file.\n");
  require(f.readDoubles("/target_variances/block0_values", 1, variances, true),
          "Failed to load target variances from Panel of Normals input file.\n");

  std::vector<NamedInterval> controlTargets =
      buildTargets(f, controlList, controlNames, "/target_factors/index");
  MatrixData control;
  require(f.openMatrix("/fnt_control_matrix/block0_values", control),
          "Failed to load target normalized count from Panel of Normals input file.\n");
  // The shape is compared with the sample and target lists before the values are read, so the
  // lists can be attached to the matrix below without a further length test.
  requireShape(f, "/fnt_control_matrix/block0_values", control, controlSamples.size(),
               controlTargets.size(), "samples", "targets");
  requireLength(f, "/target_factors/values", factors.values.size(), controlTargets.size(),
                "targets");
  p->targetFactors = std::move(factors.values);
  p->fntControlMatrix = readTransposedCounts(f, control);
  p->fntControlMatrix->setSampleNames(std::move(controlSamples));
  p->fntControlMatrix->setTargets(std::move(controlTargets));

  std::vector<NamedInterval> panelTargets =
      buildTargets(f, panelList, panelNames, "/reduced_pon/axis1");
  MatrixData logNormals;
  require(f.openMatrix("/log_normals/block0_values", logNormals),
          "Failed to load target normalized count from Panel of Normals input file.\n");
  // Both counts are taken now because the two lists are moved into the matrix a few lines further
  // down, while the checks and allocations that follow still need them.
  const std::size_t t = panelTargets.size();
  const std::size_t s = panelSamples.size();
  requireShape(f, "/log_normals/block0_values", logNormals, s, t, "samples", "targets");
  p->logNormals = readTransposedCounts(f, logNormals);
  p->logNormals->setSampleNames(std::move(panelSamples));
  p->logNormals->setTargets(std::move(panelTargets));

  p->rawTargets = buildTargets(f, rawList, rawNames, "/raw_targets/index");

  MatrixData pinv, reduced, reducedPinv;
  require(f.openMatrix("/log_normals_pinv/block0_values", pinv),
          "Failed to load target count inverse matrix from Panel of Normals input file.\n");
  require(f.openMatrix("/reduced_pon/block0_values", reduced),
          "Failed to load reduced target count matrix from Panel of Normals input file.\n");
  require(f.openMatrix("/reduced_pon_pinv/block0_values", reducedPinv),
          "Failed to load inverse of reduced target count matrix from Panel of Normals input "
          "file.\n");
  requireShape(f, "/log_normals_pinv/block0_values", pinv, s, t, "samples", "targets");
  // No list gives the number of eigen-samples, so it comes from this dataset. The next check can
  // therefore only fail on the target count, while the pseudo-inverse after it must match both
  // numbers.
  const std::size_t k = reduced.rows;
  requireShape(f, "/reduced_pon/block0_values", reduced, k, t, "eigen-samples", "targets");
  requireShape(f, "/reduced_pon_pinv/block0_values", reducedPinv, k, t, "eigen-samples",
               "targets");
  requireLength(f, "/target_variances/block0_values", variances.values.size(), t, "targets");

  p->logNormalsPinv = readRowMajor(f, pinv);
  // The file's [K, T] rows are the reduced panel's columns: read row by row,
  // they are the T x K matrix's column-major storage.
  p->reducedPon = std::make_unique<ColumnMajorMatrix>(static_cast<int>(t), static_cast<int>(k));
  f.readAll(reduced, p->reducedPon->data().data());
  p->reducedPonPinv = readNatural(f, reducedPinv);
  p->numSamples = static_cast<int>(s);
  p->numTargets = static_cast<int>(t);
  p->numEigenSamples = static_cast<int>(k);
  p->targetVariances = std::move(variances.values);

  Doubles singular;
  // The only dataset that may be missing. When present, it must hold one value for the smaller
  // dimension of the panel: 50 samples and 2000 targets need 50 values.
  if (f.readDoubles("/log_normals_singular_values/block0_values", 1, singular, true)) {
    requireLength(f, "/log_normals_singular_values/block0_values", singular.values.size(),
                  std::min(s, t), "min(samples, targets)");
    p->numSingularValues = static_cast<int>(singular.values.size());
    p->singularValues = std::move(singular.values);
  } else {
    p->numSingularValues = -1;
  }
  f.close();
  return p;
}

// The library, or std::invalid_argument naming it and the panel file: a panel
// that cannot be read or written for want of the library fails as an
// unreadable one does.
const Hdf5Library& libraryFor(const std::string& path) {
  const Hdf5Library* h5 = hdf5Library();
  // std::invalid_argument is also what a file that fails to open gives, so callers handle both
  // cases alike; the text adds the library's own reason.
  if (h5 == nullptr)
    throw std::invalid_argument("Panel of Normals file " + path + ": " + hdf5LibraryError());
  return *h5;
}

}  // namespace

void savePanelOfNormals(const PanelOfNormals& panel, const std::string& path) {
  // Before errno is cleared: opening the library may leave it set.
  const Hdf5Library& h5 = libraryFor(path);
  // Cleared so that a nonzero value in the handler comes from the work below and not from
  // something earlier. Only Hdf5Failure is caught; errors such as a file that cannot be opened go
  // straight to the caller.
  errno = 0;
  try {
    writeFile(h5, panel, path);
  } catch (const Hdf5Failure& e) {
    // With errno set, the system's reason is the more useful message. Otherwise the name of the
    // failed HDF5 function is all there is, and it is thrown again as std::runtime_error, since
    // Hdf5Failure is local to this source.
    if (errno != 0)
      throw std::runtime_error(formatErrorMessage("%s: Failed to write to file %s: %s\n", "CNV",
                                                  path.c_str(), std::strerror(errno)));
    throw std::runtime_error(e.what());
  }
}

std::unique_ptr<PanelOfNormals> loadPanelOfNormals(const std::string& path) {
  const Hdf5Library& h5 = libraryFor(path);
  errno = 0;
  try {
    return readFile(h5, path);
  } catch (const Hdf5Failure& e) {
    // As in saving, a system error takes precedence. Without one, the name of the failed HDF5
    // function fills the same message, so the path is reported in both cases.
    if (errno != 0)
      throw std::runtime_error(formatErrorMessage("%s: Failed to load file %s: %s\n", "CNV",
                                                  path.c_str(), std::strerror(errno)));
    throw std::runtime_error(formatErrorMessage("%s: Failed to load file %s: %s\n", "CNV",
                                                path.c_str(), e.what()));
  }
}

}  // namespace cnv
