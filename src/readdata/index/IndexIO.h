// IndexIO.h: little-endian integers and NUL-terminated strings read from
// streams and gathered for writing, shared by the index file formats.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

class IOHandle;

namespace indexio {

// Each read is true only when every byte arrived.
bool readBytes(IOHandle& in, void* dst, std::size_t n);
bool readInt32(IOHandle& in, std::int32_t& value);
bool readUInt32(IOHandle& in, std::uint32_t& value);
bool readInt64(IOHandle& in, std::int64_t& value);
// Reads bytes one at a time up to a NUL (not stored); false when the stream
// ends or fails first.
bool readCString(IOHandle& in, std::string& value);

// What to do about an index whose offsets lie past the end of its data file,
// appended to the message that says so.
inline constexpr char kStaleIndexRemedy[] =
    ": the data file is cut, or the index was made for another file or an earlier version of it; index it again";

// Why `name` cannot be a contig name of an index file (it is empty, or
// holds a control byte), or the empty text.
std::string contigNameFault(const std::string& name);

// Why the first record at or after `offset` of `data` (a position its seek
// takes; lines starting with `meta` are passed over, 0: none) cannot be of
// contig `name`, its contig being column `column` (1-based) of a
// tab-separated line, or the empty text. Data that cannot be read there tell
// nothing: their reader reports them.
std::string recordContigFault(IOHandle& data, std::int64_t offset, int column, char meta, const std::string& name);

// Appenders to an in-memory image that is written in one piece.
void putInt32(std::string& out, std::int32_t value);
void putInt64(std::string& out, std::int64_t value);
void putCString(std::string& out, const std::string& value);
// True when the stream took all of `data`.
bool writeAll(IOHandle& out, const std::string& data);

// The text for a failed read or write: the stream's error text when it has
// recorded an error, else "file truncated" (it ended early).
std::string failureText(IOHandle& stream);

}  // namespace indexio
