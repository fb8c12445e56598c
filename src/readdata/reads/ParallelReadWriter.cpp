// ParallelReadWriter.cpp: the sharded read writer base and its shard result.
#include "readdata/reads/ParallelReadWriter.h"

ParallelReadWriter::Result::~Result() = default;

ParallelReadWriter::ParallelReadWriter(std::string path, Options options, int compressionLevel)
    : path_(std::move(path)), compressionLevel_(compressionLevel), options_(std::move(options)) {}

ParallelReadWriter::~ParallelReadWriter() = default;
