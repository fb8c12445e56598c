// LapackLibrary.h: the LAPACK and BLAS routines the program calls, reached
// through the runtime libraries opened on first use, so that runs doing no
// linear algebra never load them (nor the Fortran runtime they pull in).
#pragma once
#include <cstddef>

// Fortran calling convention: every argument by address; where a caller
// passes the length of a character argument, it comes last, as gfortran
// expects. Each throws std::runtime_error naming the library when it cannot
// be loaded.
namespace lapack {

void dgesvd(const char* jobu, const char* jobvt, const int* m, const int* n, double* a, const int* lda,
            double* s, double* u, const int* ldu, double* vt, const int* ldvt, double* work,
            const int* lwork, int* info);
void dgemm(const char* transa, const char* transb, const int* m, const int* n, const int* k,
           const double* alpha, const double* a, const int* lda, const double* b, const int* ldb,
           const double* beta, double* c, const int* ldc);
void dpotrf(const char* uplo, const int* n, double* a, const int* lda, int* info, std::size_t uploLen);
void dpotri(const char* uplo, const int* n, double* a, const int* lda, int* info, std::size_t uploLen);
void dgetrf(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);

}  // namespace lapack
