// PanelOfNormalsFile.cpp: the HDF5 layout of the panel of normals, its writer
// and its checked reader. The only user of HDF5 in the layer, through the C
// library opened at first use (Hdf5Library.h).
//
// The HDF5 library trusts what it reads: a damaged file can crash it or make
// it loop. So the writer makes damage detectable where the format allows it
// without changing what readers see: metadata in the 1.8 format, whose object
// headers, superblock and link indexes carry checksums; numbers in datasets
// with the Fletcher32 checksum filter (or, when small, inside their
// checksummed object header). The reader checks every dataset's type, rank,
// shape and stored size before reading it, the global heap that names and
// target lists point into (Hdf5FileCheck.h), and that every number is finite.
#include "algo/cnv/panel/PanelOfNormalsFile.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "algo/cnv/counts/ContigNames.h"
#include "algo/cnv/math/Transpose.h"
#include "algo/cnv/panel/Hdf5FileCheck.h"
#include "algo/cnv/panel/Hdf5Library.h"
#include "algo/cnv/panel/PanelOfNormals.h"
#include "base/errors/ErrorFormatCatalog.h"
#include "base/files/RunFiles.h"
#include "base/text/FieldParse.h"

namespace cnv {

namespace {

constexpr double kFileVersion = 6.0;
// Longer names or numbers than this in a string dataset mean damage.
constexpr std::uint64_t kMaxStringBytes = 1 << 16;
// Number datasets of at most this many bytes are stored inside their object
// header (compact); larger ones in chunks of about this many values, each
// chunk with its checksum.
constexpr std::size_t kCompactBytes = 8192;
constexpr std::size_t kChunkValues = std::size_t{1} << 17;

// A failed HDF5 call: "<function> failed", the detail the messages have always
// carried.
struct Hdf5Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// `result` when it is not negative; Hdf5Failure naming `function` otherwise.
template <class T>
T check(T result, const char* function) {
  if (result < 0) throw Hdf5Failure(std::string(function) + " failed");
  return result;
}

// An HDF5 id that closes itself, on every path, with its kind's close function.
class Id {
 public:
  Id() = default;
  Id(hid_t id, herr_t (*close)(hid_t), const char* function) : id_(check(id, function)), close_(close) {}
  Id(Id&& other) noexcept : id_(std::exchange(other.id_, -1)), close_(other.close_) {}
  Id& operator=(Id&& other) noexcept {
    reset();
    id_ = std::exchange(other.id_, -1);
    close_ = other.close_;
    return *this;
  }
  ~Id() { reset(); }

  hid_t get() const { return id_; }
  hid_t release() { return std::exchange(id_, -1); }
  void reset() {
    if (id_ >= 0) close_(id_);
    id_ = -1;
  }

 private:
  hid_t id_ = -1;
  herr_t (*close_)(hid_t) = nullptr;
};

// An open number dataset of rank 1 or 2, checked but not yet read: its rows
// and columns (one row of `cols` values for rank 1).
struct Numbers {
  Id ds;
  std::string name;
  std::size_t rows = 0;
  std::size_t cols = 0;
  std::size_t count() const { return rows * cols; }
};

// Rows of a number dataset per chunk: whole rows, between half and all of
// about kChunkValues values, chosen so that the last chunk, which is stored
// whole, overhangs the dataset by the fewest rows.
std::size_t chunkRows(std::size_t rows, std::size_t cols) {
  const std::size_t most = std::clamp<std::size_t>(kChunkValues / cols, 1, rows);
  std::size_t best = most, overhang = rows;
  for (std::size_t c = most; c > 0 && 2 * c >= most; --c) {
    const std::size_t extra = (rows + c - 1) / c * c - rows;
    if (extra < overhang) {
      best = c;
      overhang = extra;
    }
  }
  return best;
}

// One open file for one save or one load; closed on every path.
class PanelOfNormalsFile {
 public:
  PanelOfNormalsFile(const Hdf5Library& h5, const std::string& path, unsigned flags)
      : h5_(h5), path_(path) {
    // The library's own report of a failure goes nowhere: every failure here
    // is reported once, as an exception.
    h5_.Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    if ((flags & H5F_ACC_TRUNC) != 0) {
      // Objects in the 1.8 format: their headers carry checksums.
      Id access(h5_.Pcreate(h5_.fileAccess), h5_.Pclose, "H5Pcreate");
      check(h5_.Pset_libver_bounds(access.get(), H5F_LIBVER_V18, H5F_LIBVER_V18), "H5Pset_libver_bounds");
      errno = 0;
      const hid_t id = h5_.Fcreate(runFiles().nameToWrite(path).c_str(), flags, H5P_DEFAULT, access.get());
      // Creating writes the file's first blocks: a full disk fails it here,
      // a failure to write, not to open.
      if (id < 0 && (errno == ENOSPC || errno == EDQUOT || errno == EFBIG || errno == EIO))
        throw std::runtime_error(formatErrorMessage("%s: Failed to write to file %s: %s\n", "CNV", path.c_str(),
                                                    std::strerror(errno)));
      if (id < 0) throw std::invalid_argument("Failed to open Panel of Normals input file.");
      file_ = Id(id, h5_.Fclose, "H5Fcreate");
      return;
    }
    bytes_ = std::make_unique<Hdf5FileCheck>(path);
    if (!bytes_->problem().empty())
      throw std::invalid_argument("Failed to open Panel of Normals input file " + path + ": " + bytes_->problem() +
                                  ".");
    const hid_t id = h5_.Fopen(runFiles().nameOf(path).c_str(), flags, H5P_DEFAULT);
    if (id < 0)
      throw std::invalid_argument("Failed to open Panel of Normals input file " + path +
                                  ": the HDF5 library cannot read it (a damaged file).");
    file_ = Id(id, h5_.Fclose, "H5Fopen");
  }
  PanelOfNormalsFile(const PanelOfNormalsFile&) = delete;
  PanelOfNormalsFile& operator=(const PanelOfNormalsFile&) = delete;

  void close() { check(h5_.Fclose(file_.release()), "H5Fclose"); }
  const std::string& path() const { return path_; }

  // Writers. A dataset that exists already is left as it is (the one that two
  // writers share, "/num_target_cols/values", is thus written once); an empty
  // one is left out, and its group with it.
  void writeDoubles(const std::string& group, const std::string& dataset, const double* values,
                    std::vector<hsize_t> dims) {
    for (hsize_t d : dims)
      if (d == 0) return;
    if (!prepare(group, dataset)) return;
    Id space = newSpace(static_cast<int>(dims.size()), dims.data());
    Id ds = createNumbers(dataset, space, dims);
    check(h5_.Dwrite(ds.get(), h5_.nativeDouble, H5S_ALL, H5S_ALL, H5P_DEFAULT, values), "H5Dwrite");
  }

  void writeStrings(const std::string& group, const std::string& dataset,
                    const std::vector<std::string>& strings) {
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
    Id ds = createDataset(dataset, type.get(), space, H5P_DEFAULT);
    check(h5_.Dwrite(ds.get(), type.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, strings.data()), "H5Dwrite");
  }

  // Matrices go out a block of dataset rows at a time through one reused
  // buffer: a whole-matrix copy of a large panel would cost more in fresh
  // pages than the copying itself.
  void writeMatrix(const std::string& group, const std::string& dataset, const Matrix* m) {
    if (m == nullptr) return;
    const std::size_t rows = m->rows(), cols = m->cols();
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
          for (std::size_t r = 0; r < n; ++r)
            for (std::size_t c = c0; c < c1; ++c) out[r * cols + c] = data[c * rows + r0 + r];
        }
      } else {
        for (std::size_t r = 0; r < n; ++r)
          for (std::size_t c = 0; c < cols; ++c)
            out[r * cols + c] = m->get(static_cast<int>(r0 + r), static_cast<int>(c));
      }
    });
  }

  void writeMatrixTransposed(const std::string& group, const std::string& dataset,
                             const Matrix* m) {
    if (m == nullptr) return;
    const std::size_t rows = m->rows(), cols = m->cols();
    const auto* columnMajor = dynamic_cast<const ColumnMajorMatrix*>(m);
    const auto* perRow = dynamic_cast<const TargetWeightMatrix*>(m);
    // Dataset row c is the matrix's column c.
    writeRows(group, dataset, cols, rows, [&](std::size_t c0, std::size_t n, double* out) {
      if (columnMajor != nullptr) {
        std::copy_n(columnMajor->data().data() + c0 * rows, n * rows, out);
      } else if (perRow != nullptr) {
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
    if (targets.empty()) return;
    // The numbers of all targets in one arena, each null-terminated, then
    // pointers to them beside the contig texts.
    std::vector<char> numbers(targets.size() * 2 * 11);
    std::vector<const char*> strings;
    strings.reserve(3 * targets.size());
    char* at = numbers.data();
    for (const NamedInterval& t : targets) {
      strings.push_back(t.contig);
      for (std::uint32_t v : {t.start + 1u, t.end}) {
        strings.push_back(at);
        at = std::to_chars(at, at + 10, v).ptr;
        *at++ = '\0';
      }
    }
    const double cols = 3.0;
    writeDoubles("/num_target_cols", "/num_target_cols/values", &cols, {1});
    writeStrings(group, dataset, strings);
  }

  void writeTargetNames(const std::string& group, const std::string& dataset,
                        const std::vector<NamedInterval>& targets) {
    std::vector<const char*> names;
    names.reserve(targets.size());
    for (const NamedInterval& t : targets) names.push_back(t.name.c_str());
    writeStrings(group, dataset, names);
  }

  // Readers: false when the dataset is not there; a dataset of the wrong kind,
  // rank or stored size, or one that cannot be read, throws std::runtime_error
  // naming it.
  bool readStrings(const std::string& dataset, std::vector<std::string>& out) {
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
    if (n == 0) return true;
    Id memSpace = newSpace(1, &n);
    if (check(h5_.Tis_variable_str(fileType.get()), "H5Tis_variable_str") > 0) {
      // The library follows each string into the global heap unchecked.
      const haddr_t at = h5_.Dget_offset(ds.get());
      if (at != HADDR_UNDEF) {
        const std::string wrong = bytes_->checkStrings(at, n, h5_.Dget_storage_size(ds.get()), kMaxStringBytes);
        if (!wrong.empty()) fail(dataset, "is damaged: " + wrong);
      }
      out.reserve(n);
      Id memType = variableString();
      check(h5_.Tset_cset(memType.get(), check(h5_.Tget_cset(fileType.get()), "H5Tget_cset")),
            "H5Tset_cset");
      std::vector<char*> buffer(n, nullptr);
      readOrFail(dataset, h5_.Dread(ds.get(), memType.get(), memSpace.get(), space.get(), H5P_DEFAULT, buffer.data()));
      for (char* s : buffer) out.emplace_back(s != nullptr ? s : "");
      check(h5_.Dvlen_reclaim(memType.get(), memSpace.get(), H5P_DEFAULT, buffer.data()),
            "H5Dvlen_reclaim");
    } else {
      // Fixed-size strings, as some writers of this layout store names.
      const std::size_t size = h5_.Tget_size(fileType.get());
      if (size == 0) throw Hdf5Failure("H5Tget_size failed");
      if (size > kMaxStringBytes) fail(dataset, "holds strings of " + std::to_string(size) + " bytes");
      checkStored(dataset, ds, n, size);
      out.reserve(n);
      std::vector<char> buffer(n * size);
      readOrFail(dataset,
                 h5_.Dread(ds.get(), fileType.get(), memSpace.get(), space.get(), H5P_DEFAULT, buffer.data()));
      for (hsize_t i = 0; i < n; ++i) {
        const char* s = buffer.data() + i * size;
        out.emplace_back(s, strnlen(s, size));
      }
    }
    // Names and positions reach text outputs (the tangent-normal file, the
    // segment file): a tab, line end or other control byte in one would
    // break their lines.
    for (std::size_t i = 0; i < out.size(); ++i)
      if (holdsControlByte(out[i]))
        fail(dataset, "holds a control byte in string " + std::to_string(i + 1) + " " + quotedField(out[i]));
    return true;
  }

  // Opens a number dataset of the given rank and checks its type and stored
  // size; its values are read by readAll or readRows once its shape is known
  // to be right.
  bool openNumbers(const std::string& dataset, std::size_t rank, Numbers& out, bool quiet) {
    if (!exists(dataset)) {
      if (!quiet) std::fprintf(stderr, "Dataset at %s is not found.\n", dataset.c_str());
      return false;
    }
    out.name = dataset;
    out.ds = openDataset(dataset);
    Id type = typeOf(out.ds);
    const H5T_class_t kind = check(h5_.Tget_class(type.get()), "H5Tget_class");
    const std::size_t size = h5_.Tget_size(type.get());
    if (!(kind == H5T_FLOAT && (size == 4 || size == 8)) && !(kind == H5T_INTEGER && size >= 1 && size <= 8))
      fail(dataset, "does not hold numbers");
    const std::vector<hsize_t> dims = dimensions(spaceOf(out.ds));
    if (dims.size() != rank) fail(dataset, rank == 1 ? "is not a list of numbers" : "is not a matrix");
    out.rows = rank == 1 ? 1 : dims[0];
    out.cols = dims[rank - 1];
    if (out.rows != 0 && out.cols > std::numeric_limits<std::size_t>::max() / out.rows)
      fail(dataset, "is too large");
    checkStored(dataset, out.ds, out.count(), size);
    return true;
  }

  // Hands the dataset's rows to use(row0, n, values) a block at a time, the
  // values of rows row0..row0+n-1 row by row.
  template <class Use>
  void readRows(const Numbers& m, Use use) {
    if (m.rows == 0 || m.cols == 0) return;
    Id fileSpace = spaceOf(m.ds);
    const std::size_t block = blockRows(m.rows, m.cols);
    buffer_.resize(std::min(m.rows, block) * m.cols);
    for (std::size_t r0 = 0; r0 < m.rows; r0 += block) {
      const std::size_t n = std::min(block, m.rows - r0);
      const hsize_t offset[2] = {r0, 0};
      const hsize_t count[2] = {n, m.cols};
      select(fileSpace, offset, count);
      Id memSpace = newSpace(2, count);
      readOrFail(m.name, h5_.Dread(m.ds.get(), h5_.nativeDouble, memSpace.get(), fileSpace.get(), H5P_DEFAULT,
                                   buffer_.data()));
      requireFinite(m.name, buffer_.data(), n * m.cols);
      use(r0, n, static_cast<const double*>(buffer_.data()));
    }
  }

  // The whole dataset, row by row, straight into `out`.
  void readAll(const Numbers& m, double* out) {
    if (m.count() == 0) return;
    readOrFail(m.name, h5_.Dread(m.ds.get(), h5_.nativeDouble, H5S_ALL, H5S_ALL, H5P_DEFAULT, out));
    requireFinite(m.name, out, m.count());
  }

  std::vector<double> readAll(const Numbers& m) {
    std::vector<double> values(m.count());
    readAll(m, values.data());
    return values;
  }

  [[noreturn]] void fail(const std::string& dataset, const std::string& what) const {
    throw std::runtime_error("Panel of Normals input file " + path_ + ": dataset " + dataset +
                             " " + what + ".");
  }

 private:
  bool exists(const std::string& path) {
    // Every dataset sits in a group of the root: look for the group first, as
    // the link test fails on a missing intermediate group. A failing test is
    // no absence: the links themselves cannot be read.
    auto linked = [&](const std::string& link) {
      const htri_t there = h5_.Lexists(file_.get(), link.c_str(), H5P_DEFAULT);
      if (there < 0) fail(path, "cannot be looked up: the file is damaged");
      return there > 0;
    };
    const std::size_t slash = path.rfind('/');
    if (slash != 0 && slash != std::string::npos && !linked(path.substr(0, slash))) return false;
    return linked(path);
  }

  // A dataset stored in one block (contiguous) takes exactly its values'
  // bytes inside the file; one stored otherwise at most the file's size.
  void checkStored(const std::string& dataset, const Id& ds, std::uint64_t count, std::uint64_t valueBytes) {
    const std::uint64_t stored = h5_.Dget_storage_size(ds.get());
    const haddr_t at = h5_.Dget_offset(ds.get());
    const std::uint64_t fileSize = bytes_->fileSize();
    const bool fits = at != HADDR_UNDEF
                          ? count <= fileSize / valueBytes && stored == count * valueBytes && at <= fileSize &&
                                stored <= fileSize - at
                          : stored <= fileSize;
    if (!fits) fail(dataset, "is damaged: its " + std::to_string(count) + " values do not fit where it is stored");
  }

  void readOrFail(const std::string& dataset, herr_t status) {
    if (status < 0) fail(dataset, "cannot be read: the file is damaged");
  }

  void requireFinite(const std::string& dataset, const double* values, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
      if (!std::isfinite(values[i])) fail(dataset, "holds " + std::to_string(values[i]) + ", not a finite number");
  }

  // Rows per block of a matrix moved through buffer_: about kBlockValues
  // values, in whole chunks of rows so that no chunk is written twice.
  static std::size_t blockRows(std::size_t rows, std::size_t cols) {
    const std::size_t chunk = chunkRows(rows, cols);
    return chunk * std::max<std::size_t>(1, kBlockValues / (chunk * cols));
  }

  // A 2-D double dataset of rows x cols written in blocks of whole rows:
  // fill(row0, n, out) puts rows row0..row0+n-1 into out, row by row.
  template <class Fill>
  void writeRows(const std::string& group, const std::string& dataset, std::size_t rows,
                 std::size_t cols, Fill fill) {
    if (rows == 0 || cols == 0 || !prepare(group, dataset)) return;
    const hsize_t dims[2] = {rows, cols};
    Id fileSpace = newSpace(2, dims);
    Id ds = createNumbers(dataset, fileSpace, {rows, cols});
    const std::size_t block = blockRows(rows, cols);
    buffer_.resize(std::min(rows, block) * cols);
    for (std::size_t r0 = 0; r0 < rows; r0 += block) {
      const std::size_t n = std::min(block, rows - r0);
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
    if (h5_.Lexists(file_.get(), group.c_str(), H5P_DEFAULT) <= 0)
      Id(h5_.Gcreate2(file_.get(), group.c_str(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT),
         h5_.Gclose, "H5Gcreate2");
    return h5_.Lexists(file_.get(), dataset.c_str(), H5P_DEFAULT) <= 0;
  }

  Id newSpace(int rank, const hsize_t* dims) {
    return Id(h5_.Screate_simple(rank, dims, nullptr), h5_.Sclose, "H5Screate_simple");
  }

  // The type of the names: variable-length null-terminated ASCII strings.
  Id variableString() {
    Id type(h5_.Tcopy(h5_.cString), h5_.Tclose, "H5Tcopy");
    check(h5_.Tset_size(type.get(), H5T_VARIABLE), "H5Tset_size");
    return type;
  }

  Id createDataset(const std::string& dataset, hid_t type, const Id& space, hid_t creation) {
    return Id(h5_.Dcreate2(file_.get(), dataset.c_str(), type, space.get(), H5P_DEFAULT, creation, H5P_DEFAULT),
              h5_.Dclose, "H5Dcreate2");
  }

  // A double dataset whose values carry a checksum: small ones inside their
  // object header, larger ones in chunks of whole rows with the Fletcher32
  // filter.
  Id createNumbers(const std::string& dataset, const Id& space, const std::vector<hsize_t>& dims) {
    Id creation(h5_.Pcreate(h5_.datasetCreate), h5_.Pclose, "H5Pcreate");
    std::size_t count = 1;
    for (hsize_t d : dims) count *= d;
    if (count * sizeof(double) <= kCompactBytes) {
      check(h5_.Pset_layout(creation.get(), H5D_COMPACT), "H5Pset_layout");
    } else {
      std::vector<hsize_t> chunk = dims;
      chunk[0] = dims.size() == 1 ? chunkRows(dims[0], 1) : chunkRows(dims[0], dims[1]);
      check(h5_.Pset_chunk(creation.get(), static_cast<int>(chunk.size()), chunk.data()), "H5Pset_chunk");
      check(h5_.Pset_fletcher32(creation.get()), "H5Pset_fletcher32");
    }
    return createDataset(dataset, h5_.nativeDouble, space, creation.get());
  }

  Id openDataset(const std::string& dataset) {
    const hid_t ds = h5_.Dopen2(file_.get(), dataset.c_str(), H5P_DEFAULT);
    if (ds < 0) fail(dataset, "cannot be opened: the file is damaged");
    return Id(ds, h5_.Dclose, "H5Dopen2");
  }

  Id spaceOf(const Id& ds) { return Id(h5_.Dget_space(ds.get()), h5_.Sclose, "H5Dget_space"); }

  Id typeOf(const Id& ds) { return Id(h5_.Dget_type(ds.get()), h5_.Tclose, "H5Dget_type"); }

  void select(const Id& space, const hsize_t* offset, const hsize_t* count) {
    check(h5_.Sselect_hyperslab(space.get(), H5S_SELECT_SET, offset, nullptr, count, nullptr),
          "H5Sselect_hyperslab");
  }

  std::vector<hsize_t> dimensions(const Id& space) {
    std::vector<hsize_t> dims(check(h5_.Sget_simple_extent_ndims(space.get()), "H5Sget_simple_extent_ndims"));
    if (!dims.empty())
      check(h5_.Sget_simple_extent_dims(space.get(), dims.data(), nullptr), "H5Sget_simple_extent_dims");
    return dims;
  }

  // Values per block of matrix rows moved through buffer_: 32 MiB, enough
  // rows of a large panel that scattering them into place stays cache-friendly.
  static constexpr std::size_t kBlockValues = std::size_t{1} << 22;

  const Hdf5Library& h5_;
  std::string path_;
  std::unique_ptr<Hdf5FileCheck> bytes_;  // when reading
  Id file_;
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
  const std::size_t numVariances =
      std::min(p.targetVariances.size(), static_cast<std::size_t>(std::max(p.numTargets, 0)));
  f.writeDoubles("/target_variances", "/target_variances/block0_values", p.targetVariances.data(),
                 {numVariances});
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
  const std::size_t numSingular = p.numSingularValues > 0
                                      ? std::min(p.singularValues.size(),
                                                 static_cast<std::size_t>(p.numSingularValues))
                                      : 0;
  f.writeDoubles("/log_normals_singular_values", "/log_normals_singular_values/block0_values",
                 p.singularValues.data(), {numSingular});
  f.close();
}

// A 1-based start or an end of the target list: a whole decimal number that
// fits a position; nullopt for anything else.
std::optional<std::uint64_t> position(const std::string& text) {
  std::uint64_t v = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, v);
  if (error != std::errc() || stop != end || v > 0xffffffffu) return std::nullopt;
  return v;
}

// Targets from a list of three strings per target and their names; strings
// that do not make a whole triple at the end are ignored.
std::vector<NamedInterval> buildTargets(PanelOfNormalsFile& f, const std::vector<std::string>& list,
                                        const std::string& listDataset, const std::vector<std::string>& names,
                                        const std::string& namesDataset) {
  const std::size_t n = list.size() / 3;
  if (names.size() != n)
    f.fail(namesDataset, "names " + std::to_string(names.size()) + " targets, but the target list has " +
                             std::to_string(n));
  std::vector<NamedInterval> targets(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::optional<std::uint64_t> start = position(list[3 * i + 1]), end = position(list[3 * i + 2]);
    if (!start || !end || *start == 0 || *end + 1 < *start)
      f.fail(listDataset, "gives target " + std::to_string(i + 1) + " the range \"" + list[3 * i + 1] + "\" to \"" +
                              list[3 * i + 2] + "\"");
    if (list[3 * i].empty()) f.fail(listDataset, "gives target " + std::to_string(i + 1) + " an empty contig name");
    if (names[i].empty()) f.fail(namesDataset, "gives target " + std::to_string(i + 1) + " an empty name");
    targets[i].contig = internContigName(list[3 * i]);
    targets[i].start = static_cast<std::uint32_t>(*start - 1);
    targets[i].end = static_cast<std::uint32_t>(*end);
    targets[i].name = names[i];
  }
  return targets;
}

void requireShape(PanelOfNormalsFile& f, const Numbers& d, std::size_t rows, std::size_t cols, const char* rowsAre,
                  const char* colsAre) {
  if (d.rows != rows || d.cols != cols)
    f.fail(d.name, "has shape [" + std::to_string(d.rows) + ", " + std::to_string(d.cols) + "] but the file has " +
                       std::to_string(rows) + " " + rowsAre + " and " + std::to_string(cols) + " " + colsAre);
}

void requireLength(PanelOfNormalsFile& f, const Numbers& d, std::size_t want, const char* what) {
  if (d.count() != want)
    f.fail(d.name, "holds " + std::to_string(d.count()) + " values for " + std::to_string(want) + " " + what);
}

// A file matrix [samples, targets] as a TargetWeightMatrix of targets x samples.
std::unique_ptr<TargetWeightMatrix> readTransposedCounts(PanelOfNormalsFile& f, const Numbers& d) {
  const std::size_t samples = d.rows, targets = d.cols;
  std::vector<std::vector<double>> rows(targets, std::vector<double>(samples));
  f.readRows(d, [&](std::size_t s0, std::size_t n, const double* values) {
    for (std::size_t t0 = 0; t0 < targets; t0 += kTransposeTile) {
      const std::size_t t1 = std::min(targets, t0 + kTransposeTile);
      for (std::size_t s = 0; s < n; ++s)
        for (std::size_t t = t0; t < t1; ++t) rows[t][s0 + s] = values[s * targets + t];
    }
  });
  return std::make_unique<TargetWeightMatrix>(static_cast<int>(targets), static_cast<int>(samples),
                                              std::move(rows));
}

// A file matrix in natural orientation as a RowMajorMatrix, read into place.
std::unique_ptr<RowMajorMatrix> readRowMajor(PanelOfNormalsFile& f, const Numbers& d) {
  auto m = std::make_unique<RowMajorMatrix>(static_cast<int>(d.rows), static_cast<int>(d.cols));
  f.readAll(d, m->data().data());
  return m;
}

// A file matrix in natural orientation as a ColumnMajorMatrix of the same shape.
std::unique_ptr<ColumnMajorMatrix> readNatural(PanelOfNormalsFile& f, const Numbers& d) {
  auto m = std::make_unique<ColumnMajorMatrix>(static_cast<int>(d.rows), static_cast<int>(d.cols));
  double* data = m->data().data();
  const std::size_t rows = d.rows, cols = d.cols;
  f.readRows(d, [&](std::size_t r0, std::size_t n, const double* values) {
    for (std::size_t c0 = 0; c0 < cols; c0 += kTransposeTile) {
      const std::size_t c1 = std::min(cols, c0 + kTransposeTile);
      for (std::size_t r = 0; r < n; ++r)
        for (std::size_t c = c0; c < c1; ++c) data[c * rows + r0 + r] = values[r * cols + c];
    }
  });
  return m;
}

std::unique_ptr<PanelOfNormals> readFile(const Hdf5Library& h5, const std::string& path) {
  PanelOfNormalsFile f(h5, path, H5F_ACC_RDONLY);
  auto p = std::make_unique<PanelOfNormals>();
  auto require = [](bool ok, const char* message) {
    if (!ok) throw std::runtime_error(message);
  };
  Numbers version;
  require(f.openNumbers("/version/values", 1, version, true) && version.count() > 0,
          "Failed to load version from Panel of Normals input file.\n");
  p->version = f.readAll(version)[0];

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

  Numbers factors, variances;
  require(f.openNumbers("/target_factors/values", 1, factors, true),
          "Failed to load target factors (raw target count medians values) from Panel of Normals "
          "input file.\n");
  require(f.openNumbers("/target_variances/block0_values", 1, variances, true),
          "Failed to load target variances from Panel of Normals input file.\n");

  std::vector<NamedInterval> controlTargets =
      buildTargets(f, controlList, "/targets/block0_values", controlNames, "/target_factors/index");
  Numbers control;
  require(f.openNumbers("/fnt_control_matrix/block0_values", 2, control, false),
          "Failed to load target normalized count from Panel of Normals input file.\n");
  requireShape(f, control, controlSamples.size(), controlTargets.size(), "samples", "targets");
  requireLength(f, factors, controlTargets.size(), "targets");
  p->targetFactors = f.readAll(factors);
  p->fntControlMatrix = readTransposedCounts(f, control);
  p->fntControlMatrix->setSampleNames(std::move(controlSamples));
  p->fntControlMatrix->setTargets(std::move(controlTargets));

  std::vector<NamedInterval> panelTargets =
      buildTargets(f, panelList, "/log_normals_targets/block0_values", panelNames, "/reduced_pon/axis1");
  Numbers logNormals;
  require(f.openNumbers("/log_normals/block0_values", 2, logNormals, false),
          "Failed to load target normalized count from Panel of Normals input file.\n");
  const std::size_t t = panelTargets.size();
  const std::size_t s = panelSamples.size();
  requireShape(f, logNormals, s, t, "samples", "targets");
  p->logNormals = readTransposedCounts(f, logNormals);
  p->logNormals->setSampleNames(std::move(panelSamples));
  p->logNormals->setTargets(std::move(panelTargets));

  p->rawTargets = buildTargets(f, rawList, "/raw_targets/block0_values", rawNames, "/raw_targets/index");

  Numbers pinv, reduced, reducedPinv;
  require(f.openNumbers("/log_normals_pinv/block0_values", 2, pinv, false),
          "Failed to load target count inverse matrix from Panel of Normals input file.\n");
  require(f.openNumbers("/reduced_pon/block0_values", 2, reduced, false),
          "Failed to load reduced target count matrix from Panel of Normals input file.\n");
  require(f.openNumbers("/reduced_pon_pinv/block0_values", 2, reducedPinv, false),
          "Failed to load inverse of reduced target count matrix from Panel of Normals input "
          "file.\n");
  requireShape(f, pinv, s, t, "samples", "targets");
  const std::size_t k = reduced.rows;
  requireShape(f, reduced, k, t, "eigen-samples", "targets");
  requireShape(f, reducedPinv, k, t, "eigen-samples", "targets");
  requireLength(f, variances, t, "targets");

  p->logNormalsPinv = readRowMajor(f, pinv);
  // The file's [K, T] rows are the reduced panel's columns: read row by row,
  // they are the T x K matrix's column-major storage.
  p->reducedPon = std::make_unique<ColumnMajorMatrix>(static_cast<int>(t), static_cast<int>(k));
  f.readAll(reduced, p->reducedPon->data().data());
  p->reducedPonPinv = readNatural(f, reducedPinv);
  p->numSamples = static_cast<int>(s);
  p->numTargets = static_cast<int>(t);
  p->numEigenSamples = static_cast<int>(k);
  p->targetVariances = f.readAll(variances);

  Numbers singular;
  if (f.openNumbers("/log_normals_singular_values/block0_values", 1, singular, true)) {
    requireLength(f, singular, std::min(s, t), "min(samples, targets)");
    p->singularValues = f.readAll(singular);
    p->numSingularValues = static_cast<int>(p->singularValues.size());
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
  if (h5 == nullptr)
    throw std::invalid_argument("Panel of Normals file " + path + ": " + hdf5LibraryError());
  return *h5;
}

}  // namespace

void savePanelOfNormals(const PanelOfNormals& panel, const std::string& path) {
  // Before errno is cleared: opening the library may leave it set.
  const Hdf5Library& h5 = libraryFor(path);
  errno = 0;
  try {
    writeFile(h5, panel, path);
  } catch (const Hdf5Failure& e) {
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
    if (errno != 0)
      throw std::runtime_error(formatErrorMessage("%s: Failed to load file %s: %s\n", "CNV",
                                                  path.c_str(), std::strerror(errno)));
    throw std::runtime_error(formatErrorMessage("%s: Failed to load file %s: %s\n", "CNV",
                                                path.c_str(), e.what()));
  }
}

}  // namespace cnv
