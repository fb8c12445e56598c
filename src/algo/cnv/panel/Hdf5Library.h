// Hdf5Library.h: the functions of the HDF5 C library that the panel-of-normals
// file uses, reached through the runtime library opened on first use, so that
// runs without a panel never load it. Include only where HDF5 is used: hdf5.h
// comes with it, for the declarations and types.
#pragma once
#include <hdf5.h>

// Some of the header's constants (the file-access flags H5F_ACC_*) are macros
// that also call H5check() and H5open(), which the program does not link:
// emptied here, those constants are plain numbers. The loader calls H5open;
// the version check is left to the soname.
#undef H5CHECK
#define H5CHECK
#undef H5OPEN
#define H5OPEN

namespace cnv {

// Each member is the HDF5 function of the same name with its "H5" prefix
// dropped: h5.Dwrite is H5Dwrite.
struct Hdf5Library {
  decltype(&H5open) open;
  decltype(&H5Eset_auto2) Eset_auto2;
  decltype(&H5Fcreate) Fcreate;
  decltype(&H5Fopen) Fopen;
  decltype(&H5Fclose) Fclose;
  decltype(&H5Gcreate2) Gcreate2;
  decltype(&H5Gclose) Gclose;
  decltype(&H5Lexists) Lexists;
  decltype(&H5Screate_simple) Screate_simple;
  decltype(&H5Sget_simple_extent_ndims) Sget_simple_extent_ndims;
  decltype(&H5Sget_simple_extent_dims) Sget_simple_extent_dims;
  decltype(&H5Sselect_hyperslab) Sselect_hyperslab;
  decltype(&H5Sclose) Sclose;
  decltype(&H5Dcreate2) Dcreate2;
  decltype(&H5Dopen2) Dopen2;
  decltype(&H5Dget_type) Dget_type;
  decltype(&H5Dget_space) Dget_space;
  decltype(&H5Dread) Dread;
  decltype(&H5Dwrite) Dwrite;
  decltype(&H5Dvlen_reclaim) Dvlen_reclaim;
  decltype(&H5Dclose) Dclose;
  decltype(&H5Dget_offset) Dget_offset;
  decltype(&H5Dget_storage_size) Dget_storage_size;
  decltype(&H5Pcreate) Pcreate;
  decltype(&H5Pclose) Pclose;
  decltype(&H5Pset_libver_bounds) Pset_libver_bounds;
  decltype(&H5Pset_chunk) Pset_chunk;
  decltype(&H5Pset_fletcher32) Pset_fletcher32;
  decltype(&H5Pset_layout) Pset_layout;
  decltype(&H5Tcopy) Tcopy;
  decltype(&H5Tset_size) Tset_size;
  decltype(&H5Tget_size) Tget_size;
  decltype(&H5Tget_class) Tget_class;
  decltype(&H5Tis_variable_str) Tis_variable_str;
  decltype(&H5Tget_cset) Tget_cset;
  decltype(&H5Tset_cset) Tset_cset;
  decltype(&H5Tclose) Tclose;
  // The library's own ids, read once it is open: the types H5T_NATIVE_DOUBLE
  // and H5T_C_S1, and the property list classes H5P_FILE_ACCESS and
  // H5P_DATASET_CREATE.
  hid_t nativeDouble;
  hid_t cString;
  hid_t fileAccess;
  hid_t datasetCreate;
};

// The library, opened and bound on the first call from any thread; never
// closed. Null when it cannot be opened or lacks a function, with the reason
// (naming the library) in hdf5LibraryError(). HDF5 itself is not to be used
// from two threads at once.
const Hdf5Library* hdf5Library();
const char* hdf5LibraryError();

}  // namespace cnv
