// WalkerCache.cpp: the interface's out-of-line destructor.
#include "driver/WalkerCache.h"

WalkerCache::~WalkerCache() = default;
