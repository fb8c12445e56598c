// BamIndexBaseHelper.cpp: the index builder interface's destructor.
#include "readdata/bam/BamIndexBaseHelper.h"

BamIndexBaseHelper::~BamIndexBaseHelper() = default;
