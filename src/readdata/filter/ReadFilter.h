// ReadFilter.h: the interface of read filters, their builders and the registry
// that makes them by name ("--read_filter Name,params").
#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

class Read;
class ReadGroup;

// Looks at each read the read cache takes in and keeps, replaces or drops it.
// One set of filter objects serves every worker thread at once, so apply and
// wantsIndelQuals are const and must keep no per-call state in the filter.
// setOptions and printHelp run on the driver's thread before the workers start.
class ReadFilter {
 public:
  explicit ReadFilter(std::string name);
  virtual ~ReadFilter();
  ReadFilter(const ReadFilter&) = delete;
  ReadFilter& operator=(const ReadFilter&) = delete;

  // Returns the read itself (kept, possibly changed in place), a different read
  // (the replacement; the given one is destroyed with its pointer) or null
  // (dropped: no later filter sees the read).
  virtual std::unique_ptr<Read> apply(std::unique_ptr<Read> read) const = 0;
  // `text` is the params text after the first "," of the option, or null.
  // Prints one message per problem on stderr and returns false when any.
  virtual bool setOptions(const char* text);
  // True when reads of `group` (may be null) must carry BI/BD texts.
  virtual bool wantsIndelQuals(const ReadGroup* group) const;
  virtual void printHelp() const;  // on stderr; nothing by default

  // Every message a filter prints starts with its name.
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

// A filter that may also rewrite the input headers; the driver hands these to
// the read cache's constructor, which applies them while merging the headers.
class ReadHeaderModifier : public ReadFilter {
 public:
  using ReadFilter::ReadFilter;
  ~ReadHeaderModifier() override;
};

class ReadFilterBuilder {
 public:
  ReadFilterBuilder() = default;
  ReadFilterBuilder(const ReadFilterBuilder&) = delete;
  ReadFilterBuilder& operator=(const ReadFilterBuilder&) = delete;

  // `params` is the text after the first "," of the option, or null when there
  // is none. Null when the filter rejects them (it has printed why).
  virtual std::unique_ptr<ReadFilter> create(const char* params) = 0;
  // False hides the filter from the list of available filters; it stays usable.
  virtual bool isListed() const = 0;

 protected:
  // Builders are static objects, never deleted through this class: with a
  // trivial destructor the process's exit has nothing to run for them.
  ~ReadFilterBuilder() = default;
};

// Name -> builder, filled by static initializers (no I/O there) and only read
// afterwards. A function-local static, so it exists before the first builder
// registers whatever the link order. Builders are static objects, not owned.
class ReadFilterRegistry {
 public:
  static ReadFilterRegistry& instance();
  // A later registration under a known name replaces the earlier one and is
  // kept in duplicates(), so that the driver can refuse to start.
  void add(const std::string& name, ReadFilterBuilder* builder);
  ReadFilterBuilder* find(const std::string& name) const;  // null when unknown
  // In byte-wise name order.
  const std::map<std::string, ReadFilterBuilder*>& builders() const { return builders_; }
  const std::vector<std::string>& duplicates() const { return duplicates_; }

 private:
  std::map<std::string, ReadFilterBuilder*> builders_;
  std::vector<std::string> duplicates_;
};

// One static instance per registered filter class, in that class's .cpp:
//   static TemplateReadFilterBuilder<MapQualFilter> builder("MapQualFilter");
// T is default-constructible with its own defaults and name. A name beginning
// with "_" hides the filter from the help list. The name must outlive the
// builder (a string literal).
template <class T>
class TemplateReadFilterBuilder : public ReadFilterBuilder {
 public:
  explicit TemplateReadFilterBuilder(const char* name) : name_(name) {
    ReadFilterRegistry::instance().add(name_, this);
  }

  std::unique_ptr<ReadFilter> create(const char* params) override {
    auto filter = std::make_unique<T>();
    if (params && !filter->setOptions(params))
      return nullptr;
    return filter;
  }

  bool isListed() const override { return name_[0] != '_'; }

 private:
  const char* name_;
};
