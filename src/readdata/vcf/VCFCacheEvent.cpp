// VCFCacheEvent.cpp: splitting a VCF data line in place into columns, finding
// repeated lines, and walking its INFO pairs or one sample's FORMAT values.
#include <cstdlib>
#include <cstring>

#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/LineInput.h"
#include "readdata/vcf/VcfRecordCheck.h"

// Works left to right, writing a NUL over each tab it passes, so the text may already be changed
// when -1 comes back. Two tabs are required; columns after ID may be missing.
int VCFCache::Event::parse(Event* event, char* text) {
  char* tab = std::strchr(text, '\t');
  if (!tab) return -1;
  *tab = '\0';
  event->line = text;
  char* posText = tab + 1;
  tab = std::strchr(posText, '\t');
  if (!tab) return -1;
  *tab = '\0';
  event->pos = static_cast<std::int32_t>(std::strtol(posText, nullptr, 10)) - 1;
  event->idOffset = static_cast<std::uint32_t>(tab + 1 - text);
  // Measured from ID onward, because the NULs already written would stop a strlen that began at
  // the line's start.
  const auto lineEnd = static_cast<std::uint32_t>(std::strlen(tab + 1) + (tab + 1 - text));
  // REF, ALT, QUAL, FILTER, INFO and FORMAT each begin after the tab that
  // ends the column before; a missing one reads as the empty text at the end.
  std::uint32_t* offsets[] = {&event->refOffset,    &event->altOffset,  &event->qualOffset,
                              &event->filterOffset, &event->infoOffset, &event->formatOffset};
  char* column = text + event->idOffset;
  bool ended = false;
  // With 1, 100, rs1, A and G split by tabs, REF starts at 10, ALT at 12, and the other four get
  // lineEnd, 13. `ended` spares them a search that would fail again.
  for (std::uint32_t* offset : offsets) {
    tab = ended ? nullptr : std::strchr(column, '\t');
    if (!tab) {
      ended = true;
      *offset = lineEnd;
      continue;
    }
    *tab = '\0';
    column = tab + 1;
    *offset = static_cast<std::uint32_t>(column - text);
  }
  tab = ended ? nullptr : std::strchr(column, '\t');
  if (tab) {
    *tab = '\0';
    event->sampleOffset = static_cast<std::uint32_t>(tab + 1 - text);
  } else {
    event->sampleOffset = lineEnd;
  }
  const char* info = text + event->infoOffset;
  event->end = static_cast<std::uint32_t>(event->pos) +
               static_cast<std::uint32_t>(std::strlen(text + event->refOffset));
  long endValue;
  // END is 1-based and inclusive, the same number as a 0-based exclusive end, so nothing is
  // subtracted: POS 100 with END=150 gives pos 99 and end 150.
  if (vcfline::infoEnd(info, std::strlen(info), endValue)) event->end = static_cast<std::uint32_t>(endValue);
  return 0;
}

// Relies on `c` describing this very buffer: its tab pointers must point into `line`, with at
// least seven of them, an eighth when FORMAT is present, and formatEnd null when no sample column
// follows.
void VCFCache::Event::place(Event* out, char* line, std::size_t length, const VcfLineColumns& c) {
  Event& event = *out;
  const auto offsetAfter = [line](const char* tab) { return static_cast<std::uint32_t>(tab + 1 - line); };
  const auto lineEnd = static_cast<std::uint32_t>(length);
  for (int i = 0; i < c.tabCount; ++i) line[c.tabs[i] - line] = '\0';
  event.line = line;
  event.pos = static_cast<std::int32_t>(c.pos) - 1;
  event.idOffset = offsetAfter(c.tabs[1]);
  event.refOffset = offsetAfter(c.tabs[2]);
  event.altOffset = offsetAfter(c.tabs[3]);
  event.qualOffset = offsetAfter(c.tabs[4]);
  event.filterOffset = offsetAfter(c.tabs[5]);
  event.infoOffset = offsetAfter(c.tabs[6]);
  event.formatOffset = c.tabCount == 8 ? offsetAfter(c.tabs[7]) : lineEnd;
  if (c.formatEnd) {
    line[c.formatEnd - line] = '\0';
    event.sampleOffset = offsetAfter(c.formatEnd);
  } else {
    event.sampleOffset = lineEnd;
  }
  // REF lies between the third and fourth tabs, so their distance less one is its length: tabs at
  // 9 and 13 mean three bases, and POS 100 then ends at 102.
  event.end = static_cast<std::uint32_t>(event.pos) + static_cast<std::uint32_t>(c.tabs[3] - c.tabs[2] - 1);
  if (c.end >= 0) event.end = static_cast<std::uint32_t>(c.end);
}

std::string_view VCFCache::Event::text() const {
  // The sample columns keep their tabs and end the line.
  return {line, sampleOffset + std::strlen(line + sampleOffset)};
}

bool repeatsEarlierRecord(const std::vector<const VCFCache::Event*>& events, std::size_t i) {
  const VCFCache::Event& e = *events[i];
  const std::string_view text = e.text();
  // Walks back only while the position stays equal, which finds all candidates because file order
  // keeps equal positions together. For i = 0 the loop ends at once.
  for (std::size_t j = i; j-- > 0 && events[j]->pos == e.pos;)
    if (events[j]->text() == text) return true;
  return false;
}

void EventFieldIterator::init(EventFieldIterator* it, const VCFCache::Event* event, int sample) {
  it->event = event;
  it->sample = sample;
  it->keyLength = it->valueLength = 0;
  if (sample < 0) {
    // Zero lengths at the start of INFO make next begin with the first pair; an empty INFO leaves
    // the iterator exhausted straight away.
    it->key = it->value = event->line + event->infoOffset;
    it->sampleEnd = nullptr;
    it->ordinal = 0;
    next(it);
    return;
  }
  it->key = event->line + event->formatOffset;
  const char* column = event->line + event->sampleOffset;
  for (int i = 0;; ++i) {
    const char* end = column + std::strcspn(column, "\t");
    if (i == sample) {
      it->value = column;
      it->sampleEnd = end;
      break;
    }
    // The line has fewer sample columns than asked for, so the iterator starts out exhausted.
    if (*end != '\t') {
      it->value = nullptr;
      it->sampleEnd = nullptr;
      it->ordinal = -1;
      return;
    }
    column = end + 1;
  }
  it->ordinal = 0;
  next(it);
}

void EventFieldIterator::next(EventFieldIterator* it) {
  if (it->ordinal < 0) return;
  if (it->sample < 0) {
    // Resumes after the previous item; a flag has no value, so its key's end is used. DP=10;DB
    // gives DP with 10, then DB with a null value.
    const char* p = it->value ? it->value + it->valueLength : it->key + it->keyLength;
    if (*p == '\0' || *p == '\t') {
      it->ordinal = -1;
      return;
    }
    if (*p == ';') ++p;
    const char* pairEnd = p + std::strcspn(p, ";\t");
    const char* eq = static_cast<const char*>(std::memchr(p, '=', static_cast<std::size_t>(pairEnd - p)));
    it->key = p;
    if (eq) {
      it->keyLength = static_cast<int>(eq - p);
      it->value = eq + 1;
      it->valueLength = static_cast<int>(pairEnd - eq - 1);
    } else {
      it->keyLength = static_cast<int>(pairEnd - p);
      it->value = nullptr;
      it->valueLength = 0;
    }
    ++it->ordinal;
    return;
  }
  // The FORMAT keys decide how many items there are. Keys GT:DP:GQ over 0/1:12 still give three,
  // the last with an empty value at sampleEnd.
  const char* p = it->key + it->keyLength;
  if (*p == '\0' || *p == '\t') {
    it->ordinal = -1;
    return;
  }
  // Before the first item there is no separator to step over, so a leading colon then means an
  // empty key.
  if (it->ordinal > 0 && *p == ':') ++p;
  it->key = p;
  it->keyLength = static_cast<int>(std::strcspn(p, ":\t"));
  const char* v = it->value + it->valueLength;
  if (it->ordinal > 0 && v < it->sampleEnd && *v == ':') ++v;
  const char* stop = v;
  while (stop < it->sampleEnd && *stop != ':') ++stop;
  it->value = v;
  it->valueLength = static_cast<int>(stop - v);
  ++it->ordinal;
}
