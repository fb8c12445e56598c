// ChrIndex.cpp: the contig index base of .idx files.
#include "readdata/index/ChrIndex.h"

ChrIndex::~ChrIndex() = default;
