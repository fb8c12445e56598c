// BamIndexBaseHelper.cpp: the index builder interface's destructor.
#include "readdata/BamIndexBaseHelper.h"

BamIndexBaseHelper::~BamIndexBaseHelper() = default;
