// ReadFilter.h: the interface of read filters and the registry that makes them
// by name ("--read_filter Name,params").
#pragma once
#include <cstdio>
#include <map>
#include <memory>
#include <string>

// A filter the read cache applies to every read it delivers. The filters
// themselves come with the read cache.
class ReadFilter {
 public:
  ReadFilter() = default;
  virtual ~ReadFilter();
  ReadFilter(const ReadFilter&) = delete;
  ReadFilter& operator=(const ReadFilter&) = delete;
};

// A filter that may also rewrite the input headers; the read cache applies
// these while it merges the headers.
class ReadHeaderModifier : public ReadFilter {
 public:
  ~ReadHeaderModifier() override;
};

class ReadFilterBuilder {
 public:
  ReadFilterBuilder() = default;
  virtual ~ReadFilterBuilder();
  ReadFilterBuilder(const ReadFilterBuilder&) = delete;
  ReadFilterBuilder& operator=(const ReadFilterBuilder&) = delete;

  // `params` is the text after the first comma of the specification, or null
  // when there is none. Null when the parameters are rejected (after printing why).
  virtual std::unique_ptr<ReadFilter> create(const char* params) = 0;
};

// Name -> builder, filled by static initializers (no I/O there) and read
// afterwards. Builders are static objects and are not owned.
class ReadFilterRegistry {
 public:
  static ReadFilterRegistry& instance();
  void add(const std::string& name, ReadFilterBuilder* builder);
  ReadFilterBuilder* find(const std::string& name) const;  // null when unknown
  const std::map<std::string, ReadFilterBuilder*>& builders() const { return builders_; }

 private:
  std::map<std::string, ReadFilterBuilder*> builders_;
};
