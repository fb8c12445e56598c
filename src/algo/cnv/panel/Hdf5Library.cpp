// Hdf5Library.cpp: opens the HDF5 runtime library by the soname the build found
// (KESTROVA_HDF5_SONAME) and binds the functions the panel file uses.
#include "algo/cnv/panel/Hdf5Library.h"

#include <mutex>
#include <stdexcept>
#include <string>

#include "base/libraries/RuntimeLibrary.h"

namespace cnv {

namespace {

// Opens the HDF5 library at run time and hands out either a complete table of its functions or an
// error text. Both public functions go through loadOnce, which keeps the table, the success flag
// and the message in one static object. The flag is set as the very last step, so a partly bound
// table is never handed out. A failure that load catches is final: later calls report it again
// without another try.
struct Loaded {
  Hdf5Library library{};
  bool ok = false;
  std::string error;
};

// Binds every function and the two type ids; throws at the first that is
// missing, with the message hdf5LibraryError() gives.
void loadOrThrow(Loaded& loaded, const char* soname) {
  void* handle = openRuntimeLibrary("HDF5", soname);
  auto find = [&](const char* name) { return runtimeSymbol(handle, "HDF5", soname, name); };
  // The cast takes its type from the member, so the compiler cannot tell when the name belongs to
  // another function. Member and name have to be matched by hand.
  auto bind = [&]<class F>(F& function, const char* name) {
    function = reinterpret_cast<F>(find(name));
  };
  Hdf5Library& h5 = loaded.library;
  // Every function member needs a line here. One left out would stay null from the
  // value-initialised table while ok is still set.
  bind(h5.open, "H5open");
  bind(h5.Eset_auto2, "H5Eset_auto2");
  bind(h5.Fcreate, "H5Fcreate");
  bind(h5.Fopen, "H5Fopen");
  bind(h5.Fclose, "H5Fclose");
  bind(h5.Gcreate2, "H5Gcreate2");
  bind(h5.Gclose, "H5Gclose");
  bind(h5.Lexists, "H5Lexists");
  bind(h5.Screate_simple, "H5Screate_simple");
  bind(h5.Sget_simple_extent_ndims, "H5Sget_simple_extent_ndims");
  bind(h5.Sget_simple_extent_dims, "H5Sget_simple_extent_dims");
  bind(h5.Sselect_hyperslab, "H5Sselect_hyperslab");
  bind(h5.Sclose, "H5Sclose");
  bind(h5.Dcreate2, "H5Dcreate2");
  bind(h5.Dopen2, "H5Dopen2");
  bind(h5.Dget_type, "H5Dget_type");
  bind(h5.Dget_space, "H5Dget_space");
  bind(h5.Dread, "H5Dread");
  bind(h5.Dwrite, "H5Dwrite");
  bind(h5.Dvlen_reclaim, "H5Dvlen_reclaim");
  bind(h5.Dclose, "H5Dclose");
  bind(h5.Dget_offset, "H5Dget_offset");
  bind(h5.Dget_storage_size, "H5Dget_storage_size");
  bind(h5.Pcreate, "H5Pcreate");
  bind(h5.Pclose, "H5Pclose");
  bind(h5.Pset_libver_bounds, "H5Pset_libver_bounds");
  bind(h5.Pset_chunk, "H5Pset_chunk");
  bind(h5.Pset_fletcher32, "H5Pset_fletcher32");
  bind(h5.Pset_layout, "H5Pset_layout");
  bind(h5.Tcopy, "H5Tcopy");
  bind(h5.Tset_size, "H5Tset_size");
  bind(h5.Tget_size, "H5Tget_size");
  bind(h5.Tget_class, "H5Tget_class");
  bind(h5.Tis_variable_str, "H5Tis_variable_str");
  bind(h5.Tget_cset, "H5Tget_cset");
  bind(h5.Tset_cset, "H5Tset_cset");
  bind(h5.Tclose, "H5Tclose");
  // The predefined ids are variables that H5open fills in: the header's
  // H5T_NATIVE_DOUBLE is H5open() followed by a read of H5T_NATIVE_DOUBLE_g.
  if (h5.open() < 0) {
    loaded.error = std::string("the HDF5 library ") + soname + " failed to initialise";
    return;
  }
  // For a variable the lookup gives its address, so each id is read through a pointer.
  const auto* nativeDouble = static_cast<const hid_t*>(find("H5T_NATIVE_DOUBLE_g"));
  const auto* cString = static_cast<const hid_t*>(find("H5T_C_S1_g"));
  const auto* fileAccess = static_cast<const hid_t*>(find("H5P_CLS_FILE_ACCESS_ID_g"));
  const auto* datasetCreate = static_cast<const hid_t*>(find("H5P_CLS_DATASET_CREATE_ID_g"));
  h5.nativeDouble = *nativeDouble;
  h5.cString = *cString;
  h5.fileAccess = *fileAccess;
  h5.datasetCreate = *datasetCreate;
  loaded.ok = true;
}

void load(Loaded& loaded) {
  const char* const soname = KESTROVA_HDF5_SONAME;
  try {
    loadOrThrow(loaded, soname);
  } catch (const std::runtime_error& e) {
    // Other exception types pass through std::call_once, which then counts as not done, and the
    // next caller tries again.
    loaded.error = e.what();
  }
}

Loaded& loadOnce() {
  static Loaded loaded;
  static std::once_flag once;
  // Threads that arrive during the first load wait here until it has finished, and afterwards the
  // object is only read.
  std::call_once(once, [] { load(loaded); });
  return loaded;
}

}  // namespace

const Hdf5Library* hdf5Library() {
  const Loaded& loaded = loadOnce();
  return loaded.ok ? &loaded.library : nullptr;
}

// May be the first call, in which case it loads the library too. The text is empty after a
// successful load, and the pointer stays valid because the string is static.
const char* hdf5LibraryError() { return loadOnce().error.c_str(); }

}  // namespace cnv
