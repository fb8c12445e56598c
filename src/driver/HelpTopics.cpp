// HelpTopics.cpp: the help-topic registry with the driver's own topics, and the
// usage text.
#include "driver/HelpTopics.h"

#include <cstdio>
#include <map>
#include <utility>

#include "algo/AlgoRegistry.h"
#include "algo/OptionTable.h"
#include "readdata/filter/ReadHelp.h"

// A function-local static, so that it exists before any registration made
// during static initialisation.
static std::map<std::string, HelpTopicHandler>& helpTopics() {
  static std::map<std::string, HelpTopicHandler> topics;
  return topics;
}

void registerHelpTopic(const std::string& topic, HelpTopicHandler handler) {
  helpTopics()[topic] = std::move(handler);
}

std::vector<std::string> listHelpTopics(bool includeHidden) {
  std::vector<std::string> names;
  for (const auto& [name, handler] : helpTopics())
    if (includeHidden || name.empty() || name[0] != '_')
      names.push_back(name);
  return names;
}

const HelpTopicHandler* findHelpTopic(const std::string& topic) {
  auto it = helpTopics().find(topic);
  return it == helpTopics().end() ? nullptr : &it->second;
}

// The driver's topics. These registrations live in the same object as
// printUsage, which main always needs, so linking can never drop them.
static const bool kTopicsRegistered = [] {
  registerHelpTopic("algo", printAlgoHelp);
  registerHelpTopic("cram_read_options",
                    [](int argc, char** argv) { printCramOptionsHelp(argc, argv, false); });
  registerHelpTopic("cram_write_options",
                    [](int argc, char** argv) { printCramOptionsHelp(argc, argv, true); });
  registerHelpTopic("read_filter", printReadFilterHelp);
  registerHelpTopic("read_flag_mask", printReadFlagMaskHelp);
  return true;
}();

void printHelpTopicList() {
  std::fprintf(stderr, "\nFor algo or other help information, type\n");
  for (const std::string& topic : listHelpTopics(false))
    std::fprintf(stderr, "  driver --help %s\n", topic.c_str());
}

void printUsage(const char* programPath, const OptionTable& table) {
  std::fprintf(stderr, "Usage: %s [options] --algo <algo_name> [algo_options]\n", programPath);
  table.printHelp(stderr, "\nOptions:\n");
  printHelpTopicList();
}
