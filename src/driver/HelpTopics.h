// HelpTopics.h: the usage text, the registry of "--help <topic>" handlers and
// the version string.
#pragma once
#include <functional>
#include <string>
#include <vector>

class OptionTable;

inline constexpr const char* kVersionString = "kestrova-genomics-201808.07";

// A handler gets the number of words from the topic on and those words.
using HelpTopicHandler = std::function<void(int argc, char** argv)>;

// Creates the entry or replaces its handler. Topics whose name begins with "_"
// work but are never listed.
void registerHelpTopic(const std::string& topic, HelpTopicHandler handler);
// Topic names in name order.
std::vector<std::string> listHelpTopics(bool includeHidden);
// Null when the topic is unknown.
const HelpTopicHandler* findHelpTopic(const std::string& topic);

// The usage line, the option help of `table` and the list of help topics, on stderr.
void printUsage(const char* programPath, const OptionTable& table);
// "\nFor algo or other help information, type\n" and one line per listed topic.
void printHelpTopicList();
