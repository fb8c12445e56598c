// CramHeader.h: the CRAM codec's parsed SAM header (SAM spec 1.3): lines by
// record type with their tags, and tables of references, read groups and
// programs. Reference counted; used by one thread at a time.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

class CramHeader {
 public:
  struct Line {
    char type[2];
    int order;                      // number within its type, in order of addition
    std::vector<std::string> tags;  // "XX:value" (@CO: the whole comment)
  };
  struct Ref {
    std::string name;
    int64_t length = 0;
    int line = -1;
  };
  struct Group {
    std::string name;
    int line = -1;
  };
  struct Program {
    std::string name;
    int line = -1;
    int prev = -1;  // index of the program named by PP, -1 when none or unknown
  };

  std::string text;
  std::vector<Line> lines;  // in order of addition
  std::vector<Ref> refs;
  std::vector<Group> readGroups;
  std::vector<Program> programs;
  std::unordered_map<std::string, int> refIndex, groupIndex, programIndex;  // a later name wins
  int refCount = 1;
};

CramHeader* cram_header_create();
// Parses `length` bytes of text (0: up to its NUL). Null after a parse error,
// which is printed as "%s at line %d: \"%.*s\"\n".
CramHeader* cram_header_from_text(const char* text, std::size_t length);
// Appends text and parses its lines; 0, or -1 (lines before the error stay).
int cram_header_add_text(CramHeader* h, const char* text, std::size_t length);
// Index of the first line of `type` (with tag key = value when key is given), or -1.
int cram_header_find_line(const CramHeader* h, const char* type, const char* key, const char* value);
// The value of the line's first tag `key`, or null.
const std::string* cram_header_find_tag(const CramHeader* h, int line, const char* key);
int cram_header_find_read_group(const CramHeader* h, const std::string& name);  // index or -1
// Sets key:value on a line (appending missing tags); the text is stale until
// cram_header_rebuild_text.
int cram_header_set_tag(CramHeader* h, int line, const char* key, const std::string& value);
int cram_header_rebuild_text(CramHeader* h);
void cram_header_release(CramHeader* h);  // drops one reference; null is ignored
