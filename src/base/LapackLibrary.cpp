// LapackLibrary.cpp: binds the LAPACK and BLAS routines by the sonames the
// build found (KESTROVA_LAPACK_SONAME, KESTROVA_BLAS_SONAME).
#include "base/LapackLibrary.h"

#include <dlfcn.h>

#include <mutex>
#include <stdexcept>
#include <string>

namespace lapack {

namespace {

// Each pointer takes its type from the routine's declaration, so a wrapper's call is checked
// against it. An empty `error` after loading means that every pointer is bound.
struct Routines {
  decltype(&dgesvd) gesvd = nullptr;
  decltype(&dgemm) gemm = nullptr;
  decltype(&dpotrf) potrf = nullptr;
  decltype(&dpotri) potri = nullptr;
  decltype(&dgetrf) getrf = nullptr;
  std::string error;
};

void* open(const char* soname, std::string& error) {
  // Local: the libraries' symbols serve only the pointers bound here.
  void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  // Only the first failure is kept, so a later one cannot hide its cause.
  if (handle == nullptr && error.empty()) {
    const char* reason = dlerror();
    error = std::string("the linear algebra library ") + soname + " cannot be loaded: " +
            (reason != nullptr ? reason : "unknown reason");
  }
  return handle;
}

template <class F>
void bind(void* handle, const char* soname, const char* name, F& function, std::string& error) {
  // The failed open already left its message. On glibc a null handle is RTLD_DEFAULT, so dlsym
  // would search the global scope instead of failing.
  if (handle == nullptr) return;
  function = reinterpret_cast<F>(dlsym(handle, name));
  if (function == nullptr && error.empty())
    error = std::string("the linear algebra library ") + soname + " has no " + name;
}

// The first call of any wrapper loads both libraries, and concurrent callers wait in call_once. A
// failure is stored and thrown outside the lambda: an exception leaving it would keep the flag
// unset and repeat the loading, whereas now each later call throws the same message.
const Routines& routines() {
  static Routines loaded;
  static std::once_flag once;
  std::call_once(once, [] {
    // The handles are never closed, so the bound pointers stay valid until the process exits.
    void* lapack = open(KESTROVA_LAPACK_SONAME, loaded.error);
    void* blas = open(KESTROVA_BLAS_SONAME, loaded.error);
    bind(lapack, KESTROVA_LAPACK_SONAME, "dgesvd_", loaded.gesvd, loaded.error);
    bind(lapack, KESTROVA_LAPACK_SONAME, "dpotrf_", loaded.potrf, loaded.error);
    bind(lapack, KESTROVA_LAPACK_SONAME, "dpotri_", loaded.potri, loaded.error);
    bind(lapack, KESTROVA_LAPACK_SONAME, "dgetrf_", loaded.getrf, loaded.error);
    bind(blas, KESTROVA_BLAS_SONAME, "dgemm_", loaded.gemm, loaded.error);
  });
  if (!loaded.error.empty()) throw std::runtime_error(loaded.error);
  return loaded;
}

}  // namespace

void dgesvd(const char* jobu, const char* jobvt, const int* m, const int* n, double* a, const int* lda,
            double* s, double* u, const int* ldu, double* vt, const int* ldvt, double* work,
            const int* lwork, int* info) {
  // A failed load throws here before the routine runs, leaving `info` unwritten.
  routines().gesvd(jobu, jobvt, m, n, a, lda, s, u, ldu, vt, ldvt, work, lwork, info);
}

void dgemm(const char* transa, const char* transb, const int* m, const int* n, const int* k,
           const double* alpha, const double* a, const int* lda, const double* b, const int* ldb,
           const double* beta, double* c, const int* ldc) {
  routines().gemm(transa, transb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

// `uploLen` is the hidden length Fortran compilers append, by value, for a character argument.
void dpotrf(const char* uplo, const int* n, double* a, const int* lda, int* info, std::size_t uploLen) {
  routines().potrf(uplo, n, a, lda, info, uploLen);
}

void dpotri(const char* uplo, const int* n, double* a, const int* lda, int* info, std::size_t uploLen) {
  routines().potri(uplo, n, a, lda, info, uploLen);
}

// Pivot rows in `ipiv` count from 1, as in Fortran: 3 means the row at offset 2.
void dgetrf(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info) {
  routines().getrf(m, n, a, lda, ipiv, info);
}

}  // namespace lapack
