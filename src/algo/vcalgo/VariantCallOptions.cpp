// VariantCallOptions.cpp: the option rows every variant caller shares, the
// model option, the merge mode and the sample split configuration.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "algo/OptionRows.h"
#include "algo/RunPart.h"
#include "algo/model/ModelFile.h"
#include "algo/vcalgo/VariantCallAlgo.h"
#include "base/errors/ErrorFormatCatalog.h"
#include "base/http/HTTPText.h"
#include "base/text/FieldParse.h"
#include "readdata/stream/IOHandle.h"
#include "readdata/vcf/VCFWriter.h"
#include "readdata/vcf/VcfPartLine.h"

// Turns command words into a caller's settings: rows bound to fields, a model file expanded into
// further words, chosen samples, split groups and a deferred merge. applyModelOption swaps argc
// and argv for a longer list, so it affects only parsing done after it. parseReadCallerSegment
// runs the rows, takes the first leftover word as the output, then either opens dbSNP or passes
// the other words to prepareMerge, whose stored action later calls mergeFiles. splitGroups, filled
// by loadSplitConfig, is used by both mergeFiles and noteSplitOutputs.
void VariantCallAlgo::applyModelOption(int& argc, char**& argv) {
  std::string file;
  bool found = false;
  for (int i = 0; i < argc && !found; ++i) {
    if (std::strcmp(argv[i], "--model") == 0) {
      if (i + 1 >= argc)
        throw std::invalid_argument(
            formatErrorMessage("%s: Missing model file name", name().c_str()));
      file = argv[i + 1];
      found = true;
    } else if (std::strncmp(argv[i], "--model=", 8) == 0) {
      // The prefix "--model=" is 8 characters long, so "--model=a.bin" gives "a.bin".
      file = argv[i] + 8;
      found = true;
    }
  }
  if (!found) return;
  std::string modelHeader, payload;
  noteInput("model", file);
  if (!loadModelFile(file, modelHeader, payload))
    throw std::invalid_argument(formatErrorMessage("%s: Failed to load from model file %s",
                                                   name().c_str(), file.c_str()));
  applyModelPayload(payload, file, argc, argv);
}

// Puts the words of algo_param where the first --model option stood. With algo_param "--x 1", the
// words "A --model m --merge out" become "A --x 1 --merge out" and argc stays 5. The new argv
// points into modelArgv and modelParams, so neither may change while argv is in use.
void VariantCallAlgo::applyModelPayload(const std::string& payload, const std::string& file,
                                        int& argc, char**& argv) {
  modelPath = file;
  // A payload that opens but is not a bundle of texts is refused like an
  // unreadable file, naming it, rather than with the JSON library's words.
  nlohmann::json model = nlohmann::json::parse(payload, nullptr, false);
  // An absent key passes, but one that is present must hold a string, so the get<std::string>()
  // calls below cannot throw. Testing contains() first also keeps operator[] from inserting a null
  // entry.
  const auto textOrAbsent = [&model](const char* key) {
    return !model.contains(key) || model[key].is_string();
  };
  // Text that is not JSON parses to a discarded value, which is not an object, so it ends in this
  // error too.
  if (!model.is_object() || !textOrAbsent("algo_name") || !textOrAbsent("model_ID") ||
      !textOrAbsent("algo_param"))
    throw std::invalid_argument(formatErrorMessage("%s: Failed to load from model file %s",
                                                   name().c_str(), file.c_str()));
  // A model without algo_name is accepted by any caller.
  if (model.contains("algo_name") && model["algo_name"] != nlohmann::json(name()))
    throw std::invalid_argument(formatErrorMessage("%s: Incompatible model file %s",
                                                   name().c_str(), file.c_str()));
  if (model.contains("model_ID")) modelId = model["model_ID"].get<std::string>();
  // The ID becomes a VCF header line: a line end or other control byte in
  // it would break the header every reader of the output parses.
  if (holdsControlByte(modelId))
    throw std::invalid_argument(formatErrorMessage("%s: Failed to load from model file %s", name().c_str(),
                                                   file.c_str()) +
                                std::string(": its model_ID ") + quotedField(modelId) +
                                " holds a control byte, which a VCF header line cannot carry");
  if (!modelId.empty()) header.addLine("KestrovaModelID", modelId);
  if (model.contains("algo_param"))
    modelParams = splitByChar(model["algo_param"].get<std::string>(), ' ');
  std::vector<char*> words;
  words.reserve(modelParams.size() + argc);
  bool replaced = false;
  // Only the first --model is replaced, the same one applyModelOption stopped at; a later one is
  // copied through like any other word.
  for (int i = 0; i < argc; ++i) {
    const bool option = std::strcmp(argv[i], "--model") == 0;
    if (!replaced && (option || std::strncmp(argv[i], "--model=", 8) == 0)) {
      for (std::string& p : modelParams) words.push_back(p.data());
      if (option) ++i;  // the file name
      replaced = true;
      continue;
    }
    words.push_back(argv[i]);
  }
  modelArgv = std::move(words);
  modelArgv.push_back(nullptr);  // getopt-style lists end with a null entry
  // The closing null entry is not counted.
  argc = static_cast<int>(modelArgv.size()) - 1;
  argv = modelArgv.data();
}

// Joins the partial files into outputPath in the order of the words.
void VariantCallAlgo::mergeFiles(int argc, char** argv) {
  // Nothing is written until every file is known to be a part of one run and
  // they cover its genome once, in order.
  std::vector<GivenPart> parts;
  for (int i = 0; i < argc; ++i) parts.push_back({argv[i], readVcfPartLine(argv[i])});
  checkRunParts(name(), name(), parts, PartOrder::kGenome);
  GenomeIndex::Param param;
  param.format = "vcf";
  param.coarse = true;
  if (!splitGroups.empty() && argc > 0) {
    // The samples to split come from the first partial file's header, read
    // through a stream of the output's kind.
    bool ok = false;
    // Opening for "w" empties the output, which is why prepareMerge notes the partial files as
    // inputs beforehand. Both handles end with this block, before createVCFWriter is given the
    // same path.
    std::unique_ptr<IOHandle> out = openIOHandleGz(outputPath.c_str(), "w");
    if (out) {
      std::unique_ptr<IOHandle> in = out->open(argv[0], "r");
      if (in) ok = header.read(in.get());
    }
    // Without a readable header the groups are dropped before the writer is made, so the merge
    // goes on unsplit.
    if (!ok) splitGroups.clear();
    header.removeLine(kPartLineKey);
  }
  writer = createVCFWriter(name(), outputPath, splitGroups, header, param);
  writer->enableAsync(context()->pool);
  // Only a split merge has read `header` from a partial file, so only then is it written from
  // here.
  if (!splitGroups.empty()) writer->writeHeader(header);
  for (int i = 0; i < argc; ++i) {
    writer->merge(std::string(argv[i]));
    inputFiles.emplace_back(argv[i]);
  }
  // Moving the writer out first leaves the member null even if close() throws.
  std::unique_ptr<VCFWriter> w = std::move(writer);
  w->close();
}

// Checks the words and stores the work; nothing is merged until mergeAction is called. `last` is
// one past the final partial file.
void VariantCallAlgo::prepareMerge(int mode, char** first, char** last) {
  if (mode != kModePassthru)
    throw std::invalid_argument(name() + ": --merge must not have input reference or bam files");
  if (first == last) throw std::invalid_argument(name() + ": no partial files for merge");
  // The action captures only `this`, so it works from these copies and does not need argv to live
  // on.
  mergeWords_.assign(first, last);
  // The output is opened before the partial files are read: were it one of
  // them, its records would be gone (refused with the run's other clashes).
  for (const std::string& part : mergeWords_) noteInput("partial file", part);
  mergeAction = [this]() {
    std::vector<char*> words;
    for (std::string& w : mergeWords_) words.push_back(w.data());
    mergeFiles(static_cast<int>(words.size()), words.data());
  };
}

// Returns true for a merge, when no further set-up is due, and false for a calling run. `words`
// must be the object that addCallerRows bound to `rows`, since the parse fills its merge flag and
// given path. For "A --merge out p1 p2" the output is "out" and the partial files are p1 and p2.
bool VariantCallAlgo::parseReadCallerSegment(OptionRows& rows, const CallerWords& words, int argc, char** argv) {
  const int first = rows.parse(argc, argv);
  noteInput("dbsnp", dbsnpPath);
  noteInput("given", words.givenPath);
  if (first >= argc) throw std::invalid_argument(name() + ": missing output file");
  if (argc - first > 1 && !words.merge) throw std::invalid_argument(name() + ": extra argument after output");
  outputPath = argv[first];
  noteOutput("output file", outputPath, IndexBeside::kVariants);
  if (!words.merge) {
    openDbsnp();
    return false;
  }
  prepareMerge(context()->mode, argv + first + 1, argv + argc);
  return true;
}

// Binds each option to a member or to a field of `words`; the values arrive when the rows are
// parsed, so `words` must live until then. The bits of `groups` decide which optional rows a
// caller gets.
void VariantCallAlgo::addCallerRows(OptionRows& rows, CallerWords& words, unsigned groups) {
  const bool gvcf = groups & kGvcfRows;
  rows.list("annotation", &words.annotations, "Annotations to include, or exclude using '!' prefix");
  rows.text("dbsnp", &dbsnpPath, "dbSNP file").letter('d');
  // Phred-scaled qualities.
  rows.real("call_conf", &callConf, "Call confidence level (default: 30)").atLeast(0);
  rows.real("emit_conf", &emitConf, "Emit confidence level (default: 30)").atLeast(0);
  // The first three words keep their places in both lists, so a mode's place means the same with
  // or without gvcf.
  if (gvcf)
    rows.word("emit_mode", &emitMode, {"variant", "confident", "all", "gvcf"},
              "Emit mode: variant, confident, all or gvcf\n(default: variant)");
  else
    rows.word("emit_mode", &emitMode, {"variant", "confident", "all"},
              "Emit mode: variant, confident or all (default: variant)");
  // Finding the row again by name lets one message serve both branches.
  rows.row("emit_mode").message("unknown emit mode");
  rows.word("genotype_model", &genotypeModel, {"coalescent", "multinomial"},
            "Genotype model: coalescent or multinomial (default: coalescent)")
      .message("unknown genotype model");
  if (groups & kReadRows) rows.text("given", &words.givenPath, "Call only the variants given in a vcf file");
  if (gvcf)
    rows.action("gq_bands", [this](const char* text) {
      if (!parseGQBands(gqBands, text)) throw std::invalid_argument(name() + ": invalid GQ bands " + text);
    }, "GQ band thresholds (default: 1-60,60-99/10,99)");
  // Heterozygosities are per-base probabilities.
  if (groups & kPriorRows) rows.real("indel_heterozygosity", &priors.indelHeterozygosity).range(0, 1);
  rows.flag("merge", &words.merge);
  if (groups & kPriorRows) rows.real("snp_heterozygosity", &priors.snpHeterozygosity).range(0, 1);
  if (groups & kReadRows) rows.list("sample", &words.samples);
}

void VariantCallAlgo::printReadCallerHelp(const OptionTable& table, const char* n) {
  addSupportedModes(modeBit(kModeHelp));
  std::fprintf(stderr,
               "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
               "         --algo %s [algo_options] output.vcf[.gz]\n\n",
               n, n);
  table.printHelp(stderr, "Options for %s:\n", n);
}

// Reads lines of a group name and its samples, separated by tabs, into splitGroups. An empty first
// field continues the group before it: "a.vcf<tab>S1" followed by "<tab>S2" gives a.vcf the
// samples S1 and S2. A group named again later gains more members.
void VariantCallAlgo::loadSplitConfig(const char* path) {
  std::FILE* f = std::fopen(path, "r");
  if (f == nullptr)
    throw std::invalid_argument(formatErrorMessage("%s: failed to open split config file %s, %s",
                                                   name().c_str(), path, std::strerror(errno)));
  std::string group;
  int lineNumber = 0;
  char* line = nullptr;
  std::size_t cap = 0;
  ssize_t got;
  while ((got = getline(&line, &cap, f)) != -1) {
    // Counts comment and blank lines too, so the number in the message matches the file.
    ++lineNumber;
    std::string text(line, static_cast<std::size_t>(got));
    if (!text.empty() && text[0] == '#') continue;
    while (!text.empty() && (text.back() == '\t' || text.back() == '\n')) text.pop_back();
    // A line of nothing but tabs has been trimmed to nothing and is skipped; leading tabs before a
    // sample stay, as they mark a continuation.
    if (text.empty()) continue;
    std::size_t tab = text.find('\t');
    std::string first = text.substr(0, tab);
    if (!first.empty()) group = first;
    if (group.empty()) {
      std::fprintf(stderr, "%s: Missing split group name at line %d in file %s\n",
                   name().c_str(), lineNumber, path);
      // The throw bypasses the clean-up at the end, so the getline buffer and the file are
      // released here.
      std::free(line);
      std::fclose(f);
      throw std::invalid_argument(formatErrorMessage("%s: failed to load split config file %s",
                                                     name().c_str(), path));
    }
    // The lookup creates the group, so a line with only a name still leaves a group with no
    // members.
    std::vector<std::string>& members = splitGroups[group];
    if (tab == std::string::npos) continue;
    for (const std::string& field : splitByChar(text.substr(tab + 1), '\t'))
      if (!field.empty()) members.push_back(field);
  }
  std::free(line);
  std::fclose(f);
}

// Each group name is itself an output path. A sharded run notes none of them; mergeFiles passes
// the groups to the writer when partial files are joined.
void VariantCallAlgo::noteSplitOutputs() {
  if (context()->mode == kModeSharded) return;
  for (const auto& [group, members] : splitGroups) noteOutput("split_by_sample", group, IndexBeside::kVariants);
}

// Adds to what `out` holds, so a repeated option accumulates: "a,b" and then "c" gives a, b, c.
void appendCommaPieces(const char* text, std::vector<std::string>& out) {
  std::vector<std::string> pieces = splitByChar(text, ',');
  out.insert(out.end(), pieces.begin(), pieces.end());
}

// Narrows and reorders the samples to `names`, keeping three lists in step. From A, B, C at inputs
// 0, 1, 2, the names C, A give inputIndexOfSample {2, 0} and sampleOfInputIndex {1, -1, 0}. The
// sample lists must be filled before the call.
void VariantCallAlgo::selectSamples(const std::vector<std::string>& names) {
  std::vector<std::string> oldSamples = std::move(samples);
  std::vector<std::int32_t> oldInputIndex = std::move(inputIndexOfSample);
  samples.clear();
  inputIndexOfSample.clear();
  sampleOfInputIndex.assign(sampleOfInputIndex.size(), -1);
  // Errors are counted rather than thrown at once, so every bad name is reported in one run.
  int errors = 0;
  for (const std::string& s : names) {
    if (std::find(samples.begin(), samples.end(), s) != samples.end()) {
      std::fprintf(stderr, "%s: sample name %s is already specified\n", name().c_str(), s.c_str());
      ++errors;
      continue;
    }
    auto old = std::find(oldSamples.begin(), oldSamples.end(), s);
    if (old == oldSamples.end()) {
      std::fprintf(stderr, "%s: sample name %s is not in input\n", name().c_str(), s.c_str());
      ++errors;
      continue;
    }
    const std::int32_t input = oldInputIndex[static_cast<std::size_t>(old - oldSamples.begin())];
    // The size before push_back is the new sample's index, so this must come before the next line.
    sampleOfInputIndex[static_cast<std::size_t>(input)] = static_cast<std::int32_t>(samples.size());
    samples.push_back(s);
    inputIndexOfSample.push_back(input);
  }
  if (errors > 0) throw std::invalid_argument(name() + ": invalid sample list");
}
