// LapackLibrary.cpp: binds the LAPACK and BLAS routines by the sonames the
// build found (KESTROVA_LAPACK_SONAME, KESTROVA_BLAS_SONAME).
#include "base/libraries/LapackLibrary.h"

#include "base/libraries/RuntimeLibrary.h"

namespace lapack {

namespace {

// Loads LAPACK and BLAS together on the first call to one of the five wrappers below, then
// forwards each call through a table of function pointers. Each wrapper goes through routines(),
// which fills the table in one step, so even a lone dgemm call needs both libraries and all five
// symbols to be present.
struct Routines {
  // The pointer types are taken from the header's declarations, so a pointer and its wrapper
  // cannot differ in signature.
  decltype(&dgesvd) gesvd = nullptr;
  decltype(&dgemm) gemm = nullptr;
  decltype(&dpotrf) potrf = nullptr;
  decltype(&dpotri) potri = nullptr;
  decltype(&dgetrf) getrf = nullptr;
};

template <class F>
void bind(void* handle, const char* soname, const char* name, F& function) {
  function = reinterpret_cast<F>(runtimeSymbol(handle, "linear algebra", soname, name));
}

Routines bindAll() {
  void* lapack = openRuntimeLibrary("linear algebra", KESTROVA_LAPACK_SONAME);
  void* blas = openRuntimeLibrary("linear algebra", KESTROVA_BLAS_SONAME);
  Routines r;
  // The trailing underscore is part of the symbol name that gfortran gives an external routine, so
  // the lookup needs it.
  bind(lapack, KESTROVA_LAPACK_SONAME, "dgesvd_", r.gesvd);
  bind(lapack, KESTROVA_LAPACK_SONAME, "dpotrf_", r.potrf);
  bind(lapack, KESTROVA_LAPACK_SONAME, "dpotri_", r.potri);
  bind(lapack, KESTROVA_LAPACK_SONAME, "dgetrf_", r.getrf);
  // dgemm is a BLAS routine, hence the other handle and soname.
  bind(blas, KESTROVA_BLAS_SONAME, "dgemm_", r.gemm);
  return r;
}

// Bound once; a failed load throws here and is tried again on the next call.
const Routines& routines() {
  static const Routines bound = bindAll();
  return bound;
}

}  // namespace

void dgesvd(const char* jobu, const char* jobvt, const int* m, const int* n, double* a, const int* lda,
            double* s, double* u, const int* ldu, double* vt, const int* ldvt, double* work,
            const int* lwork, int* info) {
  routines().gesvd(jobu, jobvt, m, n, a, lda, s, u, ldu, vt, ldvt, work, lwork, info);
}

void dgemm(const char* transa, const char* transb, const int* m, const int* n, const int* k,
           const double* alpha, const double* a, const int* lda, const double* b, const int* ldb,
           const double* beta, double* c, const int* ldc) {
  routines().gemm(transa, transb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

void dpotrf(const char* uplo, const int* n, double* a, const int* lda, int* info, std::size_t uploLen) {
  routines().potrf(uplo, n, a, lda, info, uploLen);
}

// Expects `a` to hold the Cholesky factor that dpotrf left there, computed with the same `uplo`.
void dpotri(const char* uplo, const int* n, double* a, const int* lda, int* info, std::size_t uploLen) {
  routines().potri(uplo, n, a, lda, info, uploLen);
}

void dgetrf(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info) {
  routines().getrf(m, n, a, lda, ipiv, info);
}

}  // namespace lapack
