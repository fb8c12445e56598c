// ChrIndex.cpp: the contig index base of .idx files.
#include "readdata/ChrIndex.h"

ChrIndex::~ChrIndex() = default;
