// IndexIO.h: little-endian integers and NUL-terminated strings read from
// streams and gathered for writing, shared by the index file formats.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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
// tab-separated line and its start column `beginColumn`, or the empty text.
// Data that cannot be read there tell nothing: their reader reports them.
// A line whose start is no whole number is none an index lists (tabix leaves
// it out, and takes the lines it left out before a contig's first record
// into that contig's data): nothing is said of it, and `unlisted` gets its
// offset when that is below the one it holds (-1: none).
std::string recordContigFault(IOHandle& data, std::int64_t offset, int column, int beginColumn, char meta,
                              const std::string& name, std::int64_t& unlisted);
// The offset of the first line of `data` that starts in [from, to)
// (positions its seek takes; `from` a line's start), is no header line
// (`meta`) and whose start, column `beginColumn`, is no whole number: a line
// no index lists. -1 when there is none, or where the data cannot be read
// (their reader reports them).
std::int64_t firstUnlistedLineIn(IOHandle& data, std::int64_t from, std::int64_t to, int beginColumn, char meta);
// The first bytes of the line at the read position of `data`, up to 4096,
// without its newline; the rest of the line is passed over (contig names
// and positions are short). 1; 0 at the end of the data; -1 when it cannot
// be read.
int readLineHead(IOHandle& data, std::string& head);
// Field `column` (1-based) of the tab-separated text `line`, or null when it
// has fewer columns.
std::optional<std::string_view> fieldOf(std::string_view line, int column);
// Whether `text` is one or more decimal digits: a start that an index lists.
bool isListedStart(std::string_view text);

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
