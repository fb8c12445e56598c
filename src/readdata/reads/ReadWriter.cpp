// ReadWriter.cpp: the single-file read writer base and the per-file data base.
#include "readdata/reads/ReadWriter.h"

WriterDataImpl::~WriterDataImpl() = default;

ReadWriter::ReadWriter(std::string path, Options options, int compressionLevel)
    : path_(std::move(path)), compressionLevel_(compressionLevel), options_(std::move(options)) {}

ReadWriter::~ReadWriter() = default;

void ReadWriter::open(const char* path, BamHeader* header, int writeHeader, int buildIndex) {
  buildIndex_ = buildIndex;
}
